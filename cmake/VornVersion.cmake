# The version every build reports, beside the plain number the formats' binary fields take.
# A release is the commit tagged v<version>, and reports just that version. Any other build
# says which release it follows and which commit it is: 1.6.5+12.gabc1234 is twelve commits
# after the tag v1.6.5, with ".dirty" when the tree had uncommitted changes; without a release
# tag in its history it is 1.6.5+gabc1234. So no build can pass for a release.
#
# Also runs as a script, which prints the version of the checkout it is pointed at:
#   cmake -DSOURCE_DIR=<checkout> -DPROJECT_VERSION=<x.y.z> -P cmake/VornVersion.cmake

function(vorn_describe_version source_dir project_version out_var)
    find_program(VORN_GIT git)
    set(version "${project_version}+nogit")

    if(VORN_GIT)
        # The distance from this version's own release tag when there is one, else from the
        # latest release before it.
        foreach(pattern IN ITEMS "v${project_version}" "v[0-9]*")
            execute_process(COMMAND "${VORN_GIT}" -C "${source_dir}" describe --tags --match "${pattern}" --long --abbrev=7 --dirty=.dirty
                OUTPUT_VARIABLE described RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

            if(NOT failed)
                break()
            endif()
        endforeach()

        if(NOT failed AND described MATCHES "^v(.+)-([0-9]+)-g([0-9a-f]+)(\\.dirty)?$")
            if(CMAKE_MATCH_1 STREQUAL project_version AND CMAKE_MATCH_2 EQUAL 0 AND NOT CMAKE_MATCH_4)
                set(version "${project_version}")
            else()
                set(version "${CMAKE_MATCH_1}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
            endif()
        else()
            execute_process(COMMAND "${VORN_GIT}" -C "${source_dir}" describe --always --abbrev=7 --dirty=.dirty
                OUTPUT_VARIABLE described RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

            if(NOT failed)
                set(version "${project_version}+g${described}")
            endif()
        endif()
    endif()

    set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vorn_describe_version("${SOURCE_DIR}" "${PROJECT_VERSION}" version)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
    return()
endif()

vorn_describe_version("${PROJECT_SOURCE_DIR}" "${PROJECT_VERSION}" VORN_VERSION_STRING)
set(VORN_VERSION_STRING "${VORN_VERSION_STRING}" CACHE INTERNAL "The version this build reports")
message(STATUS "Vorn version: ${VORN_VERSION_STRING}")

# A header of its own, so that a new commit rebuilds only the few files that show the version.
set(VORN_VERSION_INCLUDE_DIR "${PROJECT_BINARY_DIR}/version")
configure_file("${CMAKE_CURRENT_LIST_DIR}/VornVersion.h.in" "${VORN_VERSION_INCLUDE_DIR}/VornVersion.h" @ONLY)

# A commit or a checkout configures again, so the version follows HEAD.
if(VORN_GIT)
    execute_process(COMMAND "${VORN_GIT}" -C "${PROJECT_SOURCE_DIR}" rev-parse --absolute-git-dir
        OUTPUT_VARIABLE vorn_git_dir RESULT_VARIABLE vorn_no_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

    if(NOT vorn_no_git_dir AND EXISTS "${vorn_git_dir}/logs/HEAD")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vorn_git_dir}/logs/HEAD")
    endif()
endif()
