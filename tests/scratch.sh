# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Sourced by the package, release and debhelper tests.

# What a package build exports is for its own build, not for the builds a test makes: under
# dpkg-buildpackage, the jobserver of "make -j test" (MAKEFLAGS) makes a nested make warn,
# and its flags would decide what the checks of upstream's own settings see.
clear_build_settings() {
  unset MAKEFLAGS MFLAGS GNUMAKEFLAGS MAKELEVEL MAKEOVERRIDES CC CXX CFLAGS CXXFLAGS CPPFLAGS \
    LDFLAGS OBJCFLAGS OBJCXXFLAGS DESTDIR
  local variable
  for variable in $(compgen -e); do
    case $variable in CMAKE_* | CPACK_* | DEB_* | DPKG_* | DH_*) unset "$variable" ;; esac
  done
}

# A new folder named crossrun-$1-XXXXXX on a disk, where a program's reads reach the device:
# in /var/tmp, else in folder $2 (the build folder), whatever TMPDIR says (a tmpfs, often).
disk_scratch() {
  local parent
  for parent in /var/tmp "$2"; do
    if [ -d "$parent" ] && [ -w "$parent" ] &&
       ! [[ $(stat -f -c %T "$parent") =~ ^(tmpfs|ramfs)$ ]]; then
      break
    fi
  done
  mktemp -d "$parent/crossrun-$1-XXXXXX"
}
