# SPDX-License-Identifier: MIT
# Read by cpack as it packs: file times in the .deb come from the last commit (SOURCE_DATE_EPOCH),
# so that packing the same commit twice gives the same bytes. A time given by the caller stays;
# outside a git checkout the release date of the version is taken.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch)
    if(CPACK_TALVEX_GIT)
        execute_process(COMMAND ${CPACK_TALVEX_GIT} -C ${CPACK_TALVEX_SOURCE_DIR} log -1 --format=%ct
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        set(epoch ${CPACK_TALVEX_RELEASE_EPOCH})
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
