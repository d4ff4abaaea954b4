# SPDX-License-Identifier: MIT
# Run by CPack after it has written the ZIP download. CPack stores the
# members in the order the folder lists them, with DOS times in the local
# time zone; strip-nondeterminism rewrites the archive with its members
# sorted by name, one time stamp (EQTAIL_SOURCE_DATE_EPOCH, from
# source_date.cmake) and the modes 0644 and 0755, so that two builds of one
# commit give the same bytes.
find_program(EQTAIL_STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT EQTAIL_STRIP_NONDETERMINISM)
  message(WARNING "strip-nondeterminism is not installed: the ZIP is left as CPack wrote it, "
                  "which depends on the folder's order and the time zone")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${EQTAIL_STRIP_NONDETERMINISM} --type zip
                          --timestamp ${CPACK_EQTAIL_SOURCE_DATE_EPOCH} ${package}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
