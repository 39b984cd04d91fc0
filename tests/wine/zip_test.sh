#!/usr/bin/env bash
# Builds the Windows download, checks what it holds, and runs the crossrun.exe in it under
# Wine through a whole passing run on a drive letter mapped to a scratch directory.
# usage: zip_test.sh BUILD_DIR   (WINEPREFIX set)
set -euo pipefail
build=$1
: "${WINEPREFIX:?}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
[ -d "$WINEPREFIX/dosdevices" ] || wineboot -i >/dev/null 2>&1 || true
scratch=$(mktemp -d)
trap 'rm -f "$WINEPREFIX/dosdevices/u:"; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null)
zip="$scratch/out/crossrun-2.0-win64.zip"
[ -f "$zip" ] || fail "no crossrun-2.0-win64.zip"
mkdir "$scratch/unpacked" "$scratch/disk"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
exe=$(find "$scratch/unpacked" -name crossrun.exe)
readme=$(find "$scratch/unpacked" -name README.txt)
[ -n "$exe" ] || fail "crossrun.exe is not in the archive"
[ -n "$readme" ] || fail "README.txt is not in the archive"
grep -q 'crossrun.exe D:' "$readme" || fail "the read-me does not say how to run it"
grep -q 'Crossrun could not be run.' "$readme" || fail "the read-me does not give the verdicts"
[ "$(find "$scratch/unpacked" -type f | wc -l)" -eq 2 ] || fail "the archive holds more than the two files"

ln -sfn "$scratch/disk" "$WINEPREFIX/dosdevices/u:"
printf '   y  ' > "$scratch/keys"
status=0
wine "$exe" U: < "$scratch/keys" > "$scratch/screen" 2>/dev/null || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q 'Crossrun passed.  No flaws found.' "$scratch/screen" || fail "no pass on the screen"
[ -z "$(ls -A "$scratch/disk")" ] || fail "left behind: $(ls -A "$scratch/disk")"
echo "crossrun-2.0-win64.zip holds crossrun.exe and README.txt; its run passed"
