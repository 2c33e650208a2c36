# add_sfunction(NAME SOURCE...)
#
# Builds an S-function source as a MEX shared library NAME.so in build/lib: MATLAB_MEX_FILE
# defined, the platform headers on the include path, the version entry point added, and only
# mexFunction and mexfilerequiredapiversion exported (hidden visibility plus a version script,
# so no symbol of the block leaks even when it asks for default visibility). The library
# carries the same compile and sanitizer flags as the rest of the build, and must resolve every
# symbol at link time: the host provides nothing but its calls through the SimStruct.
function(add_sfunction name)
    if(ARGC LESS 2)
        message(FATAL_ERROR "add_sfunction(${name}) needs at least one source")
    endif()
    set(platform_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    add_library(${name} MODULE ${ARGN} ${platform_dir}/mex_api_version.cpp)
    target_compile_definitions(${name} PRIVATE MATLAB_MEX_FILE)
    target_link_libraries(${name} PRIVATE sfunction_platform)
    target_link_options(${name} PRIVATE
        "LINKER:--version-script=${platform_dir}/sfunction.map"
        "LINKER:--no-undefined")
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
        LINK_DEPENDS ${platform_dir}/sfunction.map)
endfunction()
