# The static Windows libraries that tools/windows/build-deps.sh cross-builds from Debian's
# sources (FFTW, libpng, libjpeg-turbo), and zlib from Debian's mingw-w64 package.
set(VORN_WINDOWS_LIBRARIES "" CACHE PATH "Prefix that tools/windows/build-deps.sh filled")

if(NOT EXISTS "${VORN_WINDOWS_LIBRARIES}/.complete")
    message(FATAL_ERROR "VORN_WINDOWS_LIBRARIES does not name a folder built by tools/windows/build-deps.sh")
endif()

# The stamp names the script and the Debian source versions the libraries were built from;
# when build-deps.sh rebuilds them, the project configures again.
file(STRINGS "${VORN_WINDOWS_LIBRARIES}/.complete" vorn_windows_libraries_key LIMIT_COUNT 1)
message(STATUS "Windows libraries: ${vorn_windows_libraries_key}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VORN_WINDOWS_LIBRARIES}/.complete")

foreach(library fftw3f png16 jpeg)
    add_library(Vorn::${library} STATIC IMPORTED)
    set_target_properties(Vorn::${library} PROPERTIES
        IMPORTED_LOCATION "${VORN_WINDOWS_LIBRARIES}/lib/lib${library}.a"
        INTERFACE_INCLUDE_DIRECTORIES "${VORN_WINDOWS_LIBRARIES}/include")
endforeach()

find_library(VORN_MINGW_ZLIB libz.a REQUIRED)
set_property(TARGET Vorn::png16 PROPERTY INTERFACE_LINK_LIBRARIES "${VORN_MINGW_ZLIB}")
