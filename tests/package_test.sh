#!/usr/bin/env bash
# Builds the Debian package and the Linux archive, checks what they say and hold (lintian
# --pedantic too, where it is installed: no error, no warning, no hardening tag), installs the package into a scratch
# root and runs the installed binary once through a short scripted run.
# A release build's program must be hardened (hardening-check, from devscripts), with the
# distribution's own flags where it gives them.
# usage: package_test.sh BUILD_DIR VERSION SOURCE_DIR BUILD_TYPE SANITIZE
set -euo pipefail
build=$1
version=$2
source=$3
build_type=${4:-Release}
sanitize=${5:-OFF}
grep -Eq "^${version//./\\.} \([0-9]{4}-[0-9]{2}-[0-9]{2}\)\$" "$source/NEWS" ||
  { echo "FAIL: NEWS has no entry for version $version, the version in CMakeLists.txt's project()"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install dpkg-dev)"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null && cpack -G TGZ -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/crossrun_"$version"_*.deb)
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
fail() { echo "FAIL: $*"; echo "$info"; echo "$contents"; exit 1; }

grep -q '^ Package: crossrun$' <<<"$info" || fail "package name"
grep -q "^ Version: $version\$" <<<"$info" || fail "version"
grep -Eq '^ Maintainer: .+ <[^ >]+@[^ >]+>$' <<<"$info" || fail "a maintainer with an address"
grep -q '^ Depends: .*libc6' <<<"$info" || fail "dependencies computed from the binary"
grep -q '^ Description: ' <<<"$info" || fail "description"
grep -q ' ./usr/bin/crossrun$' <<<"$contents" || fail "the program in usr/bin"
grep -q ' ./usr/share/man/man1/crossrun.1.gz$' <<<"$contents" || fail "the manual page, compressed"
grep -q ' ./usr/share/doc/crossrun/copyright$' <<<"$contents" || fail "the copyright file"
grep -q ' ./usr/share/doc/crossrun/changelog.gz$' <<<"$contents" || fail "the changelog"
# The read-me and, beside it, every document its links name.
for document in README.md $(cd "$source" && ls docs/*.md); do
  grep -q " ./usr/share/doc/crossrun/$document\$" <<<"$contents" || fail "the package lacks $document"
done

dpkg-deb -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/crossrun
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: 0BSD$' "$doc/copyright" || fail "the copyright file names the licence"
grep -q 'Permission to use, copy, modify' "$doc/copyright" || fail "the copyright file holds its terms"
newest=$(grep -m1 -Eo '^[0-9][0-9.]* \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$' "$source/NEWS" | cut -d' ' -f1)
# Each read whole before it is searched: grep -q ending early would cut the pipe (pipefail).
[[ "$(zcat "$doc/changelog.gz")" == "crossrun ($newest) "* ]] || fail "the changelog's newest entry"
[ "$(gzip -l "$scratch/root/usr/share/man/man1/crossrun.1.gz" | awk 'NR==2 {print $2}')" -gt 0 ] ||
  fail "the manual page is empty"
grep -q "\"Crossrun $version\"" <<<"$(zcat "$scratch/root/usr/share/man/man1/crossrun.1.gz")" ||
  fail "the manual page names the version"

if command -v lintian >/dev/null; then
  all=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 || true)
  tags=$(grep -E '^[EW]: |hardening|unneeded-section' <<<"$all" || true)
  [ -z "$tags" ] || fail "lintian: $tags"
else
  echo "note: lintian is not installed here (apt-get install lintian); the package is not linted"
fi
if [ "$sanitize" = ON ]; then
  echo "note: a sanitizer build is not hardened, so the hardening check is skipped"
elif [ "$build_type" = Debug ]; then
  echo "note: a Debug build is not optimised, so not fortified: the hardening check is skipped"
elif command -v hardening-check >/dev/null; then
  dpkg-deb -x "$deb" "$scratch/hardened"
  report=$(hardening-check "$scratch/hardened/usr/bin/crossrun" || true)
  for property in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
                  "Read-only relocations" "Immediate binding"; do
    grep -q "^ $property: yes" <<<"$report" || fail "hardening-check: $property: $report"
  done
else
  echo "note: hardening-check is not installed here (apt-get install devscripts); not checked"
fi
if [ "$sanitize" != ON ] && [ "$build_type" != Debug ]; then
  # A distribution's flags win: its -D_FORTIFY_SOURCE=3 and -fstack-protector-all stand,
  # without a "redefined" warning, and CROSSRUN_HARDENING=OFF adds no flag of upstream's.
  CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3 -fstack-protector-all" \
    cmake -S "$source" -B "$scratch/distribution" -DBUILD_TESTING=OFF >/dev/null
  built=$(cmake --build "$scratch/distribution" --target crossrun -j "$(nproc)" 2>&1) ||
    fail "the build with a distribution's flags: $built"
  flags=$(cat "$scratch/distribution/CMakeFiles/crossrun.dir/flags.make")
  grep -qi 'redefined\|warning' <<<"$built" && fail "the build with a distribution's flags warns: $built"
  grep -q -- '-D_FORTIFY_SOURCE=3' <<<"$flags" && ! grep -q -- '-D_FORTIFY_SOURCE=2\|-fstack-protector-strong' <<<"$flags" ||
    fail "upstream's hardening overrode the distribution's: $flags"
  cmake -S "$source" -B "$scratch/unhardened" -DBUILD_TESTING=OFF -DCROSSRUN_HARDENING=OFF >/dev/null
  flags=$(cat "$scratch/unhardened/CMakeFiles/crossrun.dir/"{flags.make,link.txt})
  grep -q -- '_FORTIFY_SOURCE\|-fstack-protector\|-z,relro\|-z,now\|-pie' <<<"$flags" &&
    fail "CROSSRUN_HARDENING=OFF still hardens: $flags"
fi

mkdir "$scratch/disk"
status=0
# The space goes once passes have been read: one typed ahead would end the test before any.
output=$(cd "$scratch/disk" && { printf '   y'; sleep 2; printf '  '; } | "$scratch/root/usr/bin/crossrun" C:) || status=$?
[ "$status" -eq 0 ] || fail "the installed binary's run ended with $status"
grep -q 'Crossrun passed.  No flaws found.' <<<"$output" || fail "the installed binary's verdict"
grep -q "Crossrun $version" <<<"$output" || fail "the banner names the version"
[ -z "$(ls -A "$scratch/disk")" ] || fail "the installed binary left files behind"

archive=$scratch/out/crossrun-$version-linux-$(uname -m).tar.gz
[ -f "$archive" ] || fail "no $(basename "$archive")"
listing=$(tar tzf "$archive")
top=crossrun-$version-linux-$(uname -m)
for member in bin/crossrun share/man/man1/crossrun.1 share/doc/crossrun/README.md share/doc/crossrun/LICENSE; do
  grep -qx "$top/$member" <<<"$listing" || fail "the archive lacks $member: $listing"
done
mkdir "$scratch/unpacked"
tar xzf "$archive" -C "$scratch/unpacked"
cmp -s "$scratch/unpacked/$top/share/doc/crossrun/LICENSE" "$source/LICENSE" || fail "the archive's licence"
for document in README.md $(cd "$source" && ls docs/*.md); do
  cmp -s "$scratch/unpacked/$top/share/doc/crossrun/$document" "$source/$document" ||
    fail "the archive's $document is not the source's"
done
# As installed, the read-me's links find the documents beside it.
links=$(bash "$source/tests/doc_links_test.sh" "$scratch/unpacked/$top/share/doc/crossrun") ||
  fail "the installed documents' links: $links"
echo "package and archive install and run: $(basename "$deb"), $(basename "$archive")"
