# SPDX-License-Identifier: MIT
# Project-wide compile settings: warnings and sanitizers. They live on bd_options, which every
# library, test, tool, benchmark and fuzz target of the project links, so that imported targets
# and the compiler checks of find_package stay as they are.
add_library(bd_options INTERFACE)
target_compile_options(bd_options INTERFACE -Wall -Wextra -Wpedantic)
if(BD_WERROR)
  target_compile_options(bd_options INTERFACE -Werror)
endif()

if(BD_SANITIZE)
  target_compile_options(bd_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(bd_options INTERFACE -fsanitize=address,undefined)
endif()
if(BD_BUILD_FUZZ)
  # Every library the fuzz targets reach gets coverage feedback and the address checks; the
  # targets themselves add the fuzzer's entry at link time (fuzz/CMakeLists.txt).
  # Undefined behaviour ends the run as a crash does, so that the fuzzer keeps the input.
  target_compile_options(bd_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(bd_options INTERFACE -fsanitize=address,undefined)
endif()
if(BD_TSAN)
  target_compile_options(bd_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(bd_options INTERFACE -fsanitize=thread)
endif()

# Internal headers are included by their path below src/ ("sfs/storage/HugeFile.h"), but no
# target sees the whole of src/: each gets include folders in the build tree that link only the
# headers it may use. A library sees its own folder; the layers above see the headers it exposes;
# a test, fuzz target or benchmark names the libraries whose internals it examines.
set(BD_HEADER_LINKS ${PROJECT_BINARY_DIR}/header-links)

# Links the given headers of the current source folder into <root>/<folder below src>/.
function(bd_link_headers root)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${ARGN})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
endfunction()

# bd_internal_headers(target): the target sees every header of its own folder; tests and the like
# reach the same folder through bd_see_internals.
function(bd_internal_headers target)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(root ${BD_HEADER_LINKS}/${target}/internal)
  bd_link_headers(${root} ${headers})
  target_include_directories(${target} PRIVATE ${root})
  set_target_properties(${target} PROPERTIES BD_INTERNAL_HEADERS ${root})
endfunction()

# bd_expose_headers(target PUBLIC|INTERFACE headers...): the internal headers the layers above
# include (the whole of what they may use of this layer beside include/brindel).
function(bd_expose_headers target scope)
  set(root ${BD_HEADER_LINKS}/${target}/exposed)
  bd_link_headers(${root} ${ARGN})
  target_include_directories(${target} ${scope} ${root})
endfunction()

# bd_see_internals(target libraries...): a test, fuzz target or benchmark that examines the
# internals of these libraries.
function(bd_see_internals target)
  foreach(library ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},BD_INTERNAL_HEADERS>)
  endforeach()
endfunction()

# bd_library(name SOURCES ... DEPS ... [PRIVATE_DEPS ...] [EXPOSES headers...]): one static
# library per folder of src/. EXPOSES lists the internal headers that the layers above include.
function(bd_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;EXPOSES" ${ARGN})
  # Headers stay in the target's sources: AUTOMOC reads them.
  add_library(${name} STATIC ${ARG_SOURCES})
  bd_internal_headers(${name})
  if(ARG_EXPOSES)
    bd_expose_headers(${name} PUBLIC ${ARG_EXPOSES})
  endif()
  # The installed headers, as <brindel/...>.
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE bd_options ${ARG_PRIVATE_DEPS})
endfunction()
