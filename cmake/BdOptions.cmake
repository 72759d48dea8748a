# SPDX-License-Identifier: MIT
# Project-wide compile settings: warnings and sanitizers.
add_library(bd_options INTERFACE)
target_compile_options(bd_options INTERFACE -Wall -Wextra -Wpedantic)
if(BD_WERROR)
  target_compile_options(bd_options INTERFACE -Werror)
endif()

if(BD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BD_BUILD_FUZZ)
  # Every library the fuzz targets reach gets coverage feedback and the address checks; the
  # targets themselves add the fuzzer's entry at link time (fuzz/CMakeLists.txt).
  # Undefined behaviour ends the run as a crash does, so that the fuzzer keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BD_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# bd_library(name SOURCES ... DEPS ...): one static library per folder of src/.
function(bd_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  # Headers stay in the target's sources: AUTOMOC reads them.
  add_library(${name} STATIC ${ARG_SOURCES})
  # Internal headers by their path below src/, the installed ones as <brindel/...>.
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE bd_options ${ARG_PRIVATE_DEPS})
endfunction()
