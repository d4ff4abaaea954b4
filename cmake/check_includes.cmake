# SPDX-License-Identifier: MIT
# Fails when a source or header under FOLDER includes a path that climbs out
# of its folder with "..": folders reach each other only through their
# include roots, which the build hands out by the folders' lists of uses.
# Touches STAMP when every include is clean.
#   cmake -DFOLDER=src/bytes -DSTAMP=out.stamp -P check_includes.cmake
file(GLOB_RECURSE files "${FOLDER}/*.h" "${FOLDER}/*.cpp")
set(failures "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "[\"<]([^\">]*)[\">]" AND CMAKE_MATCH_1 MATCHES "(^|/)\\.\\.(/|$)")
      string(APPEND failures "${file}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "An include may not climb out of its folder with \"..\"; "
                      "name the folder through its include root instead:\n${failures}")
endif()
get_filename_component(stamp_folder "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${stamp_folder}")
file(TOUCH "${STAMP}")
