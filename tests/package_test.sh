#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Builds the Debian package and the Linux archive, checks what they say and hold (lintian
# --pedantic too, where it is installed: no error, no warning, no hardening tag), installs the package into a scratch
# root and runs the installed binary once through a short scripted run.
# A release build's program must be hardened (hardening-check, from devscripts), with the
# distribution's own flags where it gives them.
# Its own builds get none of the package build's settings: under dpkg-buildpackage, the
# jobserver of "make -j test" (MAKEFLAGS) would make their make warn, and the flags would
# decide what the checks of upstream's hardening see. Every program it runs runs on a disk
# (/var/tmp, else the build folder), never in a tmpfs that TMPDIR may name. Installed into a
# prefix and uninstalled by the README's line, nothing of Crossrun is left there.
# usage: package_test.sh BUILD_DIR VERSION SOURCE_DIR BUILD_TYPE SANITIZE INSTALL_LICENSE
set -euo pipefail
source "$(dirname "$0")/scratch.sh"
clear_build_settings
build=$1
version=$2
source=$3
build_type=${4:-Release}
sanitize=${5:-OFF}
install_licence=${6:-ON}
grep -Eq "^${version//./\\.} \([0-9]{4}-[0-9]{2}-[0-9]{2}\)\$" "$source/NEWS" ||
  { echo "FAIL: NEWS has no entry for version $version, the version in CMakeLists.txt's project()"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt-get install dpkg-dev)"; exit 77; }
done
scratch=$(disk_scratch package "$build")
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
  # lintian's own temporary files stay in this test's folder, whatever TMPDIR says.
  mkdir "$scratch/lintian-tmp"
  all=$(TMPDIR=$scratch/lintian-tmp lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 || true)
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
cmake -S "$source" -B "$scratch/unhardened" -DBUILD_TESTING=OFF -DCROSSRUN_HARDENING=OFF \
  -DCROSSRUN_INSTALL_LICENSE=OFF >/dev/null
flags=$(cat "$scratch/unhardened/CMakeFiles/crossrun.dir/"{flags.make,link.txt})
grep -q -- '_FORTIFY_SOURCE\|-fstack-protector\|-z,relro\|-z,now\|-pie' <<<"$flags" &&
  fail "CROSSRUN_HARDENING=OFF still hardens: $flags"

# A distribution's build without LICENSE in the doc folder (its copyright file has it): the
# install leaves it out, and the Debian package still has its copyright file.
built=$(cmake --build "$scratch/unhardened" --target crossrun -j "$(nproc)" 2>&1) ||
  fail "the build with CROSSRUN_INSTALL_LICENSE=OFF: $built"
DESTDIR=$scratch/no-licence cmake --install "$scratch/unhardened" --prefix /usr >/dev/null
[ -f "$scratch/no-licence/usr/share/doc/crossrun/README.md" ] && [ -x "$scratch/no-licence/usr/bin/crossrun" ] ||
  fail "CROSSRUN_INSTALL_LICENSE=OFF: the install lacks the program or README.md"
[ ! -e "$scratch/no-licence/usr/share/doc/crossrun/LICENSE" ] || fail "CROSSRUN_INSTALL_LICENSE=OFF installed LICENSE"
(cd "$scratch/unhardened" && cpack -G DEB -B "$scratch/no-licence-out" >/dev/null) ||
  fail "cpack with CROSSRUN_INSTALL_LICENSE=OFF"
grep -q '^License: 0BSD$' <<<"$(dpkg-deb --fsys-tarfile "$scratch"/no-licence-out/crossrun_*.deb |
  tar xO ./usr/share/doc/crossrun/copyright)" || fail "CROSSRUN_INSTALL_LICENSE=OFF: the package's copyright file"

# Installed beside other programs' files and uninstalled by the README's line (run in a
# folder where build/ is the build used here): nothing of Crossrun is left, nothing of theirs
# is gone, share/doc/crossrun included.
documents=("$source/README.md")
[ ! -d "$source/docs" ] || documents+=("$source"/docs/*.md)
documentation=$(cat "${documents[@]}")
uninstall=$(awk '/<!-- the uninstall command/ {marked=1; next}
       marked && /^```/ {if (inblock) exit; inblock=1; next}
       inblock {print; exit}' <<<"$documentation")
[ -n "$uninstall" ] || fail "no uninstall command marked in README.md"
prefix=$scratch/prefix
mkdir -p "$prefix/bin" "$prefix/share/man/man1" "$prefix/share/doc/other" "$scratch/uninstaller"
touch "$prefix/bin/other" "$prefix/share/man/man1/other.1" "$prefix/share/doc/other/README"
ln -s "$scratch/distribution" "$scratch/uninstaller/build"
before=$(cd "$prefix" && find . | sort)
# A second install into another prefix, the first not uninstalled, is warned of.
cmake --install "$scratch/distribution" --prefix "$scratch/first-prefix" >/dev/null 2>&1
warned=$(cmake --install "$scratch/distribution" --prefix "$prefix" 2>&1 >/dev/null)
grep -qF "install into $scratch/first-prefix was not uninstalled" <<<"$(tr -s ' \n' '  ' <<<"$warned")" ||
  fail "a second install into another prefix was not warned of: $warned"
rm -rf "$scratch/first-prefix"
[ -x "$prefix/bin/crossrun" ] && [ -f "$prefix/share/doc/crossrun/LICENSE" ] ||
  fail "cmake --install put no program or licence in $prefix"
cmp -s "$prefix/share/doc/crossrun/changelog" "$source/NEWS" ||
  fail "cmake --install did not install NEWS as the upstream changelog"
removed=$(cd "$scratch/uninstaller" && bash -c "$uninstall" 2>&1) || fail "the uninstall ($uninstall): $removed"
after=$(cd "$prefix" && find . | sort)
[ "$after" = "$before" ] || fail "the uninstall ($uninstall) left or removed: $(diff <(echo "$before") <(echo "$after"))"
# Installed under DESTDIR, it is removed from there; the live prefix is never touched.
DESTDIR=$scratch/staged cmake --install "$scratch/distribution" --prefix "$prefix" >/dev/null
[ -x "$scratch/staged$prefix/bin/crossrun" ] || fail "the DESTDIR install put no program in $scratch/staged$prefix"
removed=$(cd "$scratch/uninstaller" && bash -c "$uninstall" 2>&1) || fail "the uninstall after a DESTDIR install: $removed"
[ "$(cd "$prefix" && find . | sort)" = "$before" ] || fail "the uninstall after a DESTDIR install changed the live prefix"
leftover=$(cd "$scratch/staged$prefix" && find . -name "*crossrun*")
[ -z "$leftover" ] || fail "the uninstall after a DESTDIR install left $leftover"

mkdir "$scratch/disk"
status=0
output=$(run_through_a_pass "$scratch/disk" "$scratch/root/usr/bin/crossrun" C:) || status=$?
[ "$status" -eq 0 ] || fail "the installed binary's run ended with $status: $output"
grep -q 'Crossrun passed.  No flaws found.' <<<"$output" || fail "the installed binary's verdict"
grep -q "Crossrun $version" <<<"$output" || fail "the banner names the version"
[ -z "$(ls -A "$scratch/disk")" ] || fail "the installed binary left files behind"

archive=$scratch/out/crossrun-$version-linux-$(uname -m).tar.gz
[ -f "$archive" ] || fail "no $(basename "$archive")"
listing=$(tar tzf "$archive")
top=crossrun-$version-linux-$(uname -m)
for member in bin/crossrun share/man/man1/crossrun.1 share/doc/crossrun/README.md; do
  grep -qx "$top/$member" <<<"$listing" || fail "the archive lacks $member: $listing"
done
mkdir "$scratch/unpacked"
tar xzf "$archive" -C "$scratch/unpacked"
# The licence beside README.md, unless this build was configured to leave it out.
if [ "$install_licence" = OFF ]; then
  ! grep -qx "$top/share/doc/crossrun/LICENSE" <<<"$listing" ||
    fail "the archive of a build with CROSSRUN_INSTALL_LICENSE=OFF holds LICENSE"
else
  cmp -s "$scratch/unpacked/$top/share/doc/crossrun/LICENSE" "$source/LICENSE" || fail "the archive's licence"
fi
for document in README.md $(cd "$source" && ls docs/*.md); do
  cmp -s "$scratch/unpacked/$top/share/doc/crossrun/$document" "$source/$document" ||
    fail "the archive's $document is not the source's"
done
# As installed, the read-me's links find the documents beside it.
links=$(bash "$source/tests/doc_links_test.sh" "$scratch/unpacked/$top/share/doc/crossrun") ||
  fail "the installed documents' links: $links"
echo "package and archive install and run: $(basename "$deb"), $(basename "$archive")"
