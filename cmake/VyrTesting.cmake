# Headers that the tests of every piece share (tests/support).
add_library(vyr_test_support INTERFACE)
target_include_directories(vyr_test_support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)

# vyr_add_qtest(<name> SOURCES <files...> [LIBS <targets...>] [LOCK <resource>] [TIMEOUT <s>])
# One QtTest executable per unit, registered with CTest. LOCK serialises the tests that share a
# fixed resource, such as the service port.
function(vyr_add_qtest name)
    cmake_parse_arguments(T "" "LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test vyr_test_support ${T_LIBS})
    target_compile_options(${name} PRIVATE ${VYR_WARNINGS})
    add_test(NAME ${name} COMMAND ${name})
    if(T_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_LOCK})
    endif()
    if(T_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
endfunction()
