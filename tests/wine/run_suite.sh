#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Runs the end-to-end cases of the POSIX suite against crossrun.exe under Wine: the same
# test binary, the same screens, with crossrun.exe in place of crossrun.
# usage: run_suite.sh NATIVE_TEST_BINARY CROSSRUN_EXE
set -euo pipefail
tests=$(realpath "$1")
exe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wineprefix}
export WINEDEBUG=-all
# Wine writes console text in the locale's character set: the heading's glyphs need UTF-8.
unset LANGUAGE LC_CTYPE
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer in a test run
[ -d "$WINEPREFIX/dosdevices" ] || wineboot -i >/dev/null 2>&1 || true
# Drives that Windows types as a network drive (N:) and a RAM disk (R:). Wine's mount manager
# reads their types, and finds their letters, only as it starts: both are there before the
# server starts, and each test points its letter at its own directory.
for letter in n r; do
  [ -e "$WINEPREFIX/dosdevices/$letter:" ] || ln -sfn /var/tmp "$WINEPREFIX/dosdevices/$letter:"
done
wine reg add 'HKLM\Software\Wine\Drives' /v n: /d network /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Drives' /v r: /d ramdisk /f >/dev/null 2>&1
# One server for the whole suite: a server timing out between two runs can drop the next
# run's connection ("recvmsg: Connection reset by peer") before crossrun.exe starts.
# A server left by wineboot would refuse the persistent one: end it first.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

# Wine cannot peek a pipe made on the Linux side, so keys come from a file that grows as
# the test sends them. Drive T: is mapped to each test's directory by the wrapper.
export CROSSRUN_EXE=$exe
export CROSSRUN_BINARY=$here/crossrun-wine.sh
export CROSSRUN_KEYS_FROM_FILE=1
export CROSSRUN_TEST_DRIVE=T:

cases='Report.*:Report/*:Second/*:Next/*:Keys/*:Usage.*:Key/*:Verify.*:Damage/*:WritePhase.*:Unwritable.Immutable*:Planted/*:WineConsole.*:WineExit.*:WineDrive.*:WineDrive/*'
"$tests" --gtest_filter="$cases" --gtest_brief=1
