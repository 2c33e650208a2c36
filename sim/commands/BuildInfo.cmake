# Writes BuildInfo.h with the tool's version and the source tree's commit (with "+changes" when
# the tree differs from it), rewriting it only when that changed so that nothing rebuilds for
# nothing. Run at every build: -DSOURCE=dir -DOUT=file -DVERSION=x.y.z
execute_process(COMMAND git -C "${SOURCE}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR commit STREQUAL "")
    set(commit "unknown")
else()
    execute_process(COMMAND git -C "${SOURCE}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
        string(APPEND commit "+changes")
    endif()
endif()
set(text "#pragma once\n// Generated at build time: the tool's version and the commit it was built from.\n#define VELTRAX_VERSION \"${VERSION}\"\n#define VELTRAX_COMMIT \"${commit}\"\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
endif()
