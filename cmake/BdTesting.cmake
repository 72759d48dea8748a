# SPDX-License-Identifier: MIT
# bd_test(name SOURCES ... DEPS ... [ENV VAR=VALUE ...] [LABELS ...] [TIMEOUT s]):
# one GoogleTest executable, its tests discovered by ctest when it runs. Every test is labelled
# with its area, the folder below tests/ (tests/sfs/storage: "sfs-storage"), so that
# `ctest -L storage` runs one area; LABELS adds more (tsan, x11).
find_package(GTest REQUIRED)
include(GoogleTest)

set(BD_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_QPA_PLATFORM=offscreen")

function(bd_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENV;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} bd_test_support GTest::gtest GTest::gmock GTest::gtest_main
                                        bd_options)
  # The environment is given by running each test through "cmake -E env": a list-valued
  # ENVIRONMENT property does not survive test discovery (only its first entry would arrive, and
  # the properties after it would be lost).
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${BD_TEST_ENV};${ARG_ENV}")
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "-" area "${area}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${area})
  # The discovery flattens a list-valued property (a second label would become a property name
  # of its own), so the labels are set by a script that ctest reads after the discovered tests.
  if(ARG_LABELS)
    set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${name}[1]_tests.cmake")
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}" "
if(EXISTS [==[${tests_file}]==])
  file(STRINGS [==[${tests_file}]==] lines REGEX \"^add_test\")
  foreach(line IN LISTS lines)
    if(line MATCHES \"^add_test\\\\(\\\\[=+\\\\[([^]]+)\\\\]\")
      set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES LABELS [==[${area};${ARG_LABELS}]==])
    endif()
  endforeach()
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()
