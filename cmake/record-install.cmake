# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Run by "cmake --install" after every other install rule: writes to CROSSRUN_RECORD the
# prefix and each file as this install wrote it (under DESTDIR where one was given), which
# BUILD/uninstall.cmake removes. cpack's installs into its staging tree are not recorded.
set(Prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(Prefix MATCHES "/_CPack_Packages/")
  return()
endif()
# The record holds one install: another into a different prefix, the first not uninstalled,
# leaves that one's files out of reach of the uninstall.
if(EXISTS "${CROSSRUN_RECORD}")
  file(STRINGS "${CROSSRUN_RECORD}" Earlier LIMIT_COUNT 1)
  string(REGEX REPLACE "^prefix=" "" Earlier "${Earlier}")
  if(NOT Earlier STREQUAL Prefix)
    message(WARNING "This build folder's install into ${Earlier} was not uninstalled: this "
                    "install into ${Prefix} takes the place of its record, so uninstall.cmake "
                    "will remove this one's files only. To remove both, uninstall this one, "
                    "install into ${Earlier} again and uninstall that.")
  endif()
endif()
set(Lines "prefix=${Prefix}\n")
foreach(File IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(APPEND Lines "$ENV{DESTDIR}${File}\n")
endforeach()
file(WRITE "${CROSSRUN_RECORD}" "${Lines}")
