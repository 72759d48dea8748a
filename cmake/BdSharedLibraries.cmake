# SPDX-License-Identifier: MIT
# The installed libraries, built from the objects of the layer libraries:
#   libbrindel-crypto  the cipher and hash framework with the platform parts it needs
#   libbrindel-sfs     the container library (codecs, storage, streams, facade)
# each shared (what sfs and other programs load) and static (libbrindel-dev). The project's
# tests keep linking the layer libraries.
include(GNUInstallDirs)

set(BD_PACKAGE brindel)

set(BD_CRYPTO_OBJECTS $<TARGET_OBJECTS:bd_crypto> $<TARGET_OBJECTS:bd_platform>)
set(BD_SFS_OBJECTS
  $<TARGET_OBJECTS:bd_sfs_codecs> $<TARGET_OBJECTS:bd_sfs_storage>
  $<TARGET_OBJECTS:bd_sfs_streams> $<TARGET_OBJECTS:bd_sfs_facade>)

# The layer libraries' objects export only what the installed headers mark (brindel/Export.h);
# the project's tests link the layer libraries themselves and reach everything.
set_target_properties(bd_platform bd_crypto bd_sfs_codecs bd_sfs_storage bd_sfs_streams bd_sfs_facade
  PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
add_library(brindel_crypto SHARED ${BD_CRYPTO_OBJECTS})
add_library(brindel_crypto_static STATIC ${BD_CRYPTO_OBJECTS})
add_library(brindel_sfs SHARED ${BD_SFS_OBJECTS})
add_library(brindel_sfs_static STATIC ${BD_SFS_OBJECTS})
target_link_libraries(brindel_sfs PUBLIC brindel_crypto PRIVATE ZLIB::ZLIB BZip2::BZip2)
target_link_libraries(brindel_sfs_static PUBLIC brindel_crypto_static PRIVATE ZLIB::ZLIB BZip2::BZip2)

foreach(kind "" _static)
  foreach(lib crypto sfs)
    set(target brindel_${lib}${kind})
    target_include_directories(${target} INTERFACE
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_compile_features(${target} INTERFACE cxx_std_20)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME brindel-${lib} EXPORT_NAME ${lib}${kind})
  endforeach()
endforeach()
foreach(target brindel_crypto brindel_sfs)
  # Linked as the objects were compiled (the sanitizers' runtimes in an instrumented build).
  target_link_libraries(${target} PRIVATE bd_options)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/BdExports.map)
  target_link_options(${target} PRIVATE LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/BdExports.map)
  # Every symbol the objects need is resolved now, not by the program that loads the library
  # (the sanitizer runtimes are linked into executables only).
  if(NOT BD_SANITIZE AND NOT BD_TSAN)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endforeach()


# Installed below a prefix of the system's, programs find the libraries on the loader's path;
# below another prefix (/usr/local, ~/.local, /opt/...) they look beside themselves.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  file(RELATIVE_PATH BD_LIB_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(CMAKE_INSTALL_RPATH "$ORIGIN/${BD_LIB_FROM_BIN}")
endif()
