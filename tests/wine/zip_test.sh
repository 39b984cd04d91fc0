#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Builds the Windows download, checks what it holds, and runs the crossrun.exe in it under
# Wine through a whole passing run on a drive letter mapped to a scratch directory.
# usage: zip_test.sh BUILD_DIR VERSION   (WINEPREFIX set)
set -euo pipefail
source "$(dirname "$0")/../scratch.sh"
build=$1
version=$2
: "${WINEPREFIX:?}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
[ -d "$WINEPREFIX/dosdevices" ] || wineboot -i >/dev/null 2>&1 || true
scratch=$(mktemp -d)
trap 'rm -f "$WINEPREFIX/dosdevices/u:"; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null)
zip="$scratch/out/crossrun-$version-win64.zip"
[ -f "$zip" ] || fail "no crossrun-$version-win64.zip"
mkdir "$scratch/unpacked" "$scratch/disk"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
exe=$(find "$scratch/unpacked" -name crossrun.exe)
readme=$(find "$scratch/unpacked" -name README.txt)
license=$(find "$scratch/unpacked" -name LICENSE.txt)
[ -n "$exe" ] || fail "crossrun.exe is not in the archive"
[ -n "$readme" ] || fail "README.txt is not in the archive"
[ -n "$license" ] || fail "LICENSE.txt is not in the archive"
grep -q 'Permission to use, copy, modify' "$license" || fail "the licence's terms"
head -1 "$readme" | grep -q "^Crossrun $version for Windows" || fail "the read-me names the version"
grep -q 'crossrun.exe D:' "$readme" || fail "the read-me does not say how to run it"
grep -q 'Crossrun could not be run.' "$readme" || fail "the read-me does not give the verdicts"
[ "$(find "$scratch/unpacked" -type f | wc -l)" -eq 3 ] || fail "the archive holds other than the three files"

ln -sfn "$scratch/disk" "$WINEPREFIX/dosdevices/u:"
# Keys typed ahead would end the verify phase before its first pass, which is not run: the
# space comes once the file is there and passes are read; a file of keys may still grow.
printf '   y' > "$scratch/keys"
status=0
wine "$exe" U: < "$scratch/keys" > "$scratch/screen" 2>/dev/null &
run=$!
wait_for_a_pass "$run" "$scratch/screen" ||
  { kill "$run" 2>/dev/null || true; wait "$run" || true; fail "no pass to end the run on; its screen: $(cat "$scratch/screen")"; }
printf '  ' >> "$scratch/keys"
wait "$run" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q 'Crossrun passed.  No flaws found.' "$scratch/screen" || fail "no pass on the screen"
[ -z "$(ls -A "$scratch/disk")" ] || fail "left behind: $(ls -A "$scratch/disk")"
echo "crossrun-$version-win64.zip holds crossrun.exe, README.txt and LICENSE.txt; its run passed"
