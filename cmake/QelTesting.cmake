# The tests' debug information: line tables by default, enough for a failure's backtrace and a
# quarter of their compile time less than full information; -g for a debugger's view of locals.
set(QEL_TEST_DEBUG_INFO "-g1" CACHE STRING "Debug information level of the test executables")

# qel_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ONE_TEST])
# One test executable; every test case is its own ctest entry. With ONE_TEST the executable is
# one ctest entry that runs all its cases in one process (gtest still names each failing case):
# for large data-driven tables, where a process per case costs more than the cases.

function(qel_add_gtest name)
  cmake_parse_arguments(ARG "ONE_TEST" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main qel_warnings)
  target_compile_definitions(${name} PRIVATE
    QEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # -pthread everywhere, as the GTK tests get it from pkg-config: one PCH fits all.
  target_compile_options(${name} PRIVATE -pthread "$<$<CONFIG:Debug>:${QEL_TEST_DEBUG_INFO}>")
  target_precompile_headers(${name} REUSE_FROM qel_test_pch)
  if(ARG_ONE_TEST)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  # Discovered tests cannot take a list-valued property; the folder's labels
  # apply to every test in it.
  if(ARG_LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  endif()
endfunction()
