#!/usr/bin/env bash
# Builds the Debian package, checks what it says and holds, installs it into a scratch root
# and runs the installed binary once through a short scripted run.
# usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install dpkg-dev)"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/crossrun_2.0_*.deb)
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
fail() { echo "FAIL: $*"; echo "$info"; echo "$contents"; exit 1; }

grep -q '^ Package: crossrun$' <<<"$info" || fail "package name"
grep -q '^ Version: 2.0$' <<<"$info" || fail "version"
grep -q '^ Maintainer: The Crossrun project$' <<<"$info" || fail "maintainer"
grep -q '^ Depends: .*libc6' <<<"$info" || fail "dependencies computed from the binary"
grep -q '^ Description: ' <<<"$info" || fail "description"
grep -q ' ./usr/bin/crossrun$' <<<"$contents" || fail "the program in usr/bin"
grep -q ' ./usr/share/man/man1/crossrun.1.gz$' <<<"$contents" || fail "the manual page"

dpkg-deb -x "$deb" "$scratch/root"
mkdir "$scratch/disk"
status=0
output=$(cd "$scratch/disk" && printf '   y  ' | "$scratch/root/usr/bin/crossrun" C:) || status=$?
[ "$status" -eq 0 ] || fail "the installed binary's run ended with $status"
grep -q 'Crossrun passed.  No flaws found.' <<<"$output" || fail "the installed binary's verdict"
[ -z "$(ls -A "$scratch/disk")" ] || fail "the installed binary left files behind"
echo "package installs and runs: $(basename "$deb")"
