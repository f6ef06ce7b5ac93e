# Rebuilds of the framework's modules dominate build time; ccache makes them nearly free.
# Paths inside the checkout are hashed relative to it, so every clone shares the cache.
find_program(VORN_CCACHE ccache)

if(VORN_CCACHE)
    set(vorn_launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" "${VORN_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${vorn_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${vorn_launcher})
endif()
