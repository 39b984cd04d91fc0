#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# The source built as debhelper builds it (dh_auto_configure and dh_auto_build of the cmake
# build system, with dpkg-buildflags' flags), in a copy with a debian/ folder of its own, made
# from a tree that has a distribution's debian/ and .pc/ already:
# - dh_auto_test runs the package test as dpkg-buildpackage would, through "make -j4 test"
#   with the build's jobserver and flags in the environment and TMPDIR on a tmpfs: it passes;
# - an arm64 build configured as "dpkg-buildpackage -a arm64" configures it (CMAKE_SYSTEM_NAME
#   and the cross compilers, no toolchain file) is linked dynamically, as a native one is.
# usage: debhelper_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1
build=$2
for tool in "dh_auto_configure debhelper" "dpkg-buildflags dpkg-dev" "file file"; do
  read -r command package <<<"$tool"
  command -v "$command" >/dev/null || { echo "skipped: $command is missing (apt-get install $package)"; exit 77; }
done
# This test's own settings, not those of a package build it may run in.
source "$(dirname "$0")/scratch.sh"
clear_build_settings
scratch=$(disk_scratch debhelper "$build")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A copy of tree $2 (the source) with a debian/ folder of this test's own: never the
# distribution's debian/ or quilt's .pc/ that the source may hold, as it does when this test
# runs inside that distribution's own package build.
copy() {
  mkdir "$1"
  (cd "${2:-$source}" && tar --exclude='./build*' --exclude='./obj-*' --exclude=./.git --exclude=./release \
     --exclude=./debian --exclude=./.pc -cf - .) | tar -xf - -C "$1"
  bash "$(dirname "$0")/debian_dir.sh" "$1"
}

# The source as a distribution holds it, with its own debian/ and quilt's .pc/.
copy "$scratch/distribution"
mkdir "$scratch/distribution/.pc"
echo 3 > "$scratch/distribution/.pc/.version"
copy "$scratch/native" "$scratch/distribution"
tmpfs=
for dir in /dev/shm /run/user/"$(id -u)"; do
  [ -d "$dir" ] && [ -w "$dir" ] && [ "$(stat -f -c %T "$dir")" = tmpfs ] && { tmpfs=$dir; break; }
done
(
  cd "$scratch/native"
  export DEB_BUILD_OPTIONS=parallel=4
  dh_auto_configure --buildsystem=cmake >/dev/null
  dh_auto_build --buildsystem=cmake -- crossrun >/dev/null
  if [ -n "$tmpfs" ]; then
    export TMPDIR=$tmpfs
  else
    echo "note: no tmpfs to name in TMPDIR here (/dev/shm); the package test runs with TMPDIR unset"
  fi
  dh_auto_test --buildsystem=cmake -- 'ARGS+=-R' 'ARGS+=^DebianPackageAndArchiveInstallAndRun$' \
    > "$scratch/test.log" 2>&1
) > "$scratch/native.log" 2>&1 || { cat "$scratch/native.log" "$scratch/test.log"; fail "dh_auto_test of the package test"; }
cat "$scratch/test.log" >> "$scratch/native.log"
grep -q 'make -j4 test' "$scratch/native.log" || { cat "$scratch/native.log"; fail "dh_auto_test did not run make -j4 test"; }
grep -q '100% tests passed, 0 tests failed out of 1' "$scratch/native.log" ||
  { cat "$scratch/native.log"; fail "the package test did not run and pass under dh_auto_test"; }
! grep -qi 'warning' "$scratch/test.log" || { cat "$scratch/test.log"; fail "a warning under dh_auto_test"; }

if command -v aarch64-linux-gnu-g++ >/dev/null; then
  copy "$scratch/arm64"
  (
    cd "$scratch/arm64"
    eval "$(dpkg-architecture -a arm64 -s 2>/dev/null)"
    export DEB_BUILD_OPTIONS=parallel=4
    dh_auto_configure --buildsystem=cmake >/dev/null
    dh_auto_build --buildsystem=cmake -- crossrun >/dev/null
  ) > "$scratch/arm64.log" 2>&1 || { cat "$scratch/arm64.log"; fail "the arm64 build the debhelper way"; }
  program=$(ls "$scratch"/arm64/obj-aarch64-linux-gnu/crossrun)
  kind=$(file -b "$program")
  grep -q 'ARM aarch64' <<<"$kind" || fail "the arm64 build made no aarch64 program: $kind"
  grep -q 'dynamically linked' <<<"$kind" || fail "the arm64 build the debhelper way is not linked dynamically: $kind"
else
  echo "note: aarch64-linux-gnu-g++ is missing (apt-get install g++-aarch64-linux-gnu): no arm64 build"
fi
echo "built the debhelper way: the package test passes under dh_auto_test${tmpfs:+ with TMPDIR=$tmpfs}; the arm64 program is dynamic"
