# Fails unless the dynamic symbol table of LIBRARY defines exactly the two MEX entry points.
# Run as: cmake -DNM=<nm> -DLIBRARY=<file> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
    list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "mexFunction;mexfilerequiredapiversion")
    message(FATAL_ERROR "${LIBRARY} exports [${names}], expected only mexFunction and "
                        "mexfilerequiredapiversion")
endif()
