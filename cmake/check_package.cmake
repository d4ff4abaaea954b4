# SPDX-License-Identifier: MIT
# Run by CPack before it builds a package: Debian's policy is dynamic
# linking, so a Debian package is made from a dynamically linked build only.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_EQTAIL_LINKED_STATICALLY)
  message(FATAL_ERROR "A Debian package is linked dynamically: configure the build with "
                      "-DEQTAIL_STATIC=OFF and package that build.")
endif()
