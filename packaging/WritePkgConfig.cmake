# SPDX-License-Identifier: MIT
# Writes a pkg-config file for the prefix being installed to (run from the install script, where
# CMAKE_INSTALL_PREFIX is that prefix). In: BD_PC_TEMPLATE, BD_PC_FILE, BD_PC_VERSION,
# BD_PC_LIBDIR, BD_PC_INCLUDEDIR (relative to the prefix unless absolute).
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(var libdir includedir)
  string(TOUPPER ${var} upper)
  set(path "${BD_PC_${upper}}")
  if(IS_ABSOLUTE "${path}")
    set(${var} "${path}")
  else()
    set(${var} "\${prefix}/${path}")
  endif()
endforeach()
set(version "${BD_PC_VERSION}")
configure_file("${BD_PC_TEMPLATE}" "${BD_PC_FILE}" @ONLY)
