# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Run by "cmake --install" after every other install rule: writes to CROSSRUN_RECORD the
# prefix and each file as this install wrote it (under DESTDIR where one was given), which
# BUILD/uninstall.cmake removes. cpack's installs into its staging tree are not recorded.
set(Prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(Prefix MATCHES "/_CPack_Packages/")
  return()
endif()
set(Lines "prefix=${Prefix}\n")
foreach(File IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(APPEND Lines "$ENV{DESTDIR}${File}\n")
endforeach()
file(WRITE "${CROSSRUN_RECORD}" "${Lines}")
