# cmake -DNM=<nm> -DOBJECTS=<object file> -DPLUGINS=<comma-separated names> -P CheckStaticPlugins.cmake
# Fails unless the object built from StaticPlugins.cpp imports exactly the named plugins: each
# import leaves an undefined reference to qt_static_plugin_<name>().
execute_process(COMMAND ${NM} -C --undefined-only ${OBJECTS}
    RESULT_VARIABLE result OUTPUT_VARIABLE symbols)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
string(REGEX MATCHALL "qt_static_plugin_[A-Za-z0-9_]+" imported "${symbols}")
list(TRANSFORM imported REPLACE "^qt_static_plugin_" "")
list(REMOVE_DUPLICATES imported)
list(SORT imported)
string(REPLACE "," ";" expected "${PLUGINS}")
list(SORT expected)
if(NOT imported STREQUAL expected)
    message(FATAL_ERROR "StaticPlugins.cpp imports\n  ${imported}\nbut the build links\n  ${expected}")
endif()
list(LENGTH imported count)
message(STATUS "StaticPlugins.cpp imports the ${count} plugins the build links")
