# orvex_add_test(<name> LABEL <unit|integration|e2e> [PREFIX <text>] SOURCES ... LIBS ...)
# Builds one GoogleTest program and registers each of its tests with CTest, their names
# starting with PREFIX when one is given (so `ctest -R <prefix>` picks the suite).
function(orvex_add_test name)
  cmake_parse_arguments(T "" "LABEL;PREFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} TEST_PREFIX "${T_PREFIX}" PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()
