# SPDX-License-Identifier: MIT
# bd_test(name SOURCES ... DEPS ... [INTERNALS libraries...] [ENV VAR=VALUE ...] [LABELS ...]
#         [TIMEOUT s]):
# one GoogleTest executable, its tests discovered by ctest when it runs. Every test is labelled
# with its area, the folder below tests/ (tests/sfs/storage: "sfs-storage"), so that
# `ctest -L storage` runs one area; LABELS adds more (tsan, x11). INTERNALS names the libraries
# whose internal headers the test examines (bd_see_internals).
find_package(GTest REQUIRED)
include(GoogleTest)

set(BD_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_QPA_PLATFORM=offscreen")

function(bd_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;INTERNALS;ENV;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} bd_test_support GTest::gtest GTest::gmock GTest::gtest_main
                                        bd_options)
  bd_see_internals(${name} ${ARG_INTERNALS})
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "-" area "${area}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # The discovery flattens a list-valued property (a second label or variable would become a
  # property name of its own), so the labels and the environment are set by a script that ctest
  # reads after the discovered tests, from the list of their names that the discovery leaves.
  set(labels ${area} ${ARG_LABELS})
  set(environment ${BD_TEST_ENV} ${ARG_ENV})
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${properties_file}" "
foreach(test IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${test}\" PROPERTIES
    LABELS [==[${labels}]==]
    ENVIRONMENT [==[${environment}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
endfunction()
