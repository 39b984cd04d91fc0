# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Run by cpack in the package's staging tree before it is packed. The program loses its
# .comment section in both Linux downloads. The Debian package gets
# its copyright file, its changelog made from NEWS, and its manual page compressed
# (gzip -9n, as Debian's tools do); the archives keep the tree as installed.
file(GLOB_RECURSE Staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

# The compiler's name and version in .comment is of no use to the program.
set(Programs ${Staged})
list(FILTER Programs INCLUDE REGEX "/bin/crossrun$")
foreach(Program IN LISTS Programs)
  execute_process(COMMAND "${CROSSRUN_OBJCOPY}" --remove-section=.comment "${Program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(Pages ${Staged})
list(FILTER Pages INCLUDE REGEX "/man1/crossrun\\.1$")
set(Doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CROSSRUN_DOCDIR}")
if(NOT IS_DIRECTORY "${Doc}")
  message(FATAL_ERROR "no documentation folder ${Doc} in the package's staging tree")
endif()
set(Source "${CROSSRUN_SOURCE_DIR}")

# The licence goes in as the machine-readable copyright file, not beside it (installed
# there or not: -DCROSSRUN_INSTALL_LICENSE=OFF).
file(READ "${Source}/LICENSE" License)
string(REGEX REPLACE "^Copyright[^\n]*\n\n" "" Terms "${License}")
string(REGEX REPLACE "\n\n" "\n.\n" Terms "${Terms}")
string(REGEX REPLACE "\n([^.\n])" "\n \\1" Terms "${Terms}")
string(REGEX REPLACE "\n\\.\n" "\n .\n" Terms "${Terms}")
file(WRITE "${Doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: crossrun
Source: the Crossrun project

Files: *
Copyright: 2026 the Crossrun project authors
License: 0BSD

License: 0BSD
 ${Terms}")
file(REMOVE "${Doc}/LICENSE")

# NEWS, newest first: "VERSION (YYYY-MM-DD)" and its "- " items, in the Debian form.
# Two releases of one day follow each other by a second, so that each entry is newer than
# the one below it.
# The rule CMakeLists.txt and packaging/release follow: a version and a YYYY-MM-DD date.
set(Entry "^([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
file(STRINGS "${Source}/NEWS" Lines)
file(STRINGS "${Source}/NEWS" Entries REGEX "${Entry}")
list(LENGTH Entries Later)
set(Changelog "")
set(Open FALSE)
foreach(Line IN LISTS Lines)
  if(Line MATCHES "${Entry}")
    if(Open)
      string(APPEND Changelog "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${Date}\n\n")
    endif()
    math(EXPR Later "${Later} - 1")
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 00:00:00 UTC + ${Later} seconds"
                    OUTPUT_VARIABLE Date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND Changelog "crossrun (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    set(Open TRUE)
  elseif(Open AND Line MATCHES "^- (.*)$")
    string(APPEND Changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(Open AND Line MATCHES "^  (.*)$")
    string(APPEND Changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(Open)
  string(APPEND Changelog "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${Date}\n")
endif()
file(WRITE "${Doc}/changelog" "${Changelog}")

# A static-pie program is a shared object that needs no library, which lintian takes for a
# shared library that lacks its prerequisites.
if(CROSSRUN_STATIC_PIE)
  file(WRITE "${Doc}/../../lintian/overrides/crossrun"
       "crossrun: shared-library-lacks-prerequisites [usr/bin/crossrun]\n")
endif()

foreach(File IN LISTS Pages ITEMS "${Doc}/changelog")
  execute_process(COMMAND gzip -9nf "${File}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
