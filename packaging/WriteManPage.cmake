# SPDX-License-Identifier: MIT
# Writes a man page and its gzip copy for the prefix in CMAKE_INSTALL_PREFIX (at configure time
# the configured prefix, at install time the one installed to). In: BD_MAN_TEMPLATE,
# BD_MAN_FILE, PROJECT_VERSION, BD_MAN_DATE, BD_KIT_DIR and BD_DOC_DIR (relative to the prefix).
set(BD_FULL_KIT_DIR "${CMAKE_INSTALL_PREFIX}/${BD_KIT_DIR}")
set(BD_FULL_DOC_DIR "${CMAKE_INSTALL_PREFIX}/${BD_DOC_DIR}")
configure_file("${BD_MAN_TEMPLATE}" "${BD_MAN_FILE}" @ONLY)
# -n: no name or time stamp in the archive, so that the same page gives the same bytes.
execute_process(COMMAND gzip -9 -n -f -k "${BD_MAN_FILE}" COMMAND_ERROR_IS_FATAL ANY)
