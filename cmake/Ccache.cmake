# Rebuilds of the framework's modules dominate build time; ccache makes them nearly free.
find_program(VORN_CCACHE ccache)

if(VORN_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${VORN_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${VORN_CCACHE}")
endif()
