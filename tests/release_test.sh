#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# The same commit, released from two clones in two different folders, the second checked out
# with CRLF line endings (core.autocrlf=true, NEWS with CRLF even so) and released with gzip's,
# tar's and zip's options set (GZIP, TAR_OPTIONS, ZIPOPT), gives byte-identical files, checked
# by their SHA256SUMS; each holds the licence. A checkout with a change not committed is refused before any build. The
# arm64 archive's program passes a whole run under qemu-user. The source archive, unpacked
# where there is no git and released there, by an ordinary user and with the caller's own
# compiler settings, and inside another git checkout, gives the same binary downloads; this test
# skips there, as it does wherever the source is not the top of a git checkout. Every archive is owned by 0/0 and has a
# member for each folder; a version without its NEWS entry is refused.
# Its builds get none of the caller's make or compiler settings (a package build's), and
# the programs it runs run on a disk (/var/tmp, else BUILD_DIR), never in a tmpfs TMPDIR names.
# usage: release_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$(cd "$1" && pwd -P)
build=${2:-$source}
source "$(dirname "$0")/scratch.sh"
clear_build_settings
for tool in "git git" "dpkg-shlibdeps dpkg-dev" "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix" \
            "aarch64-linux-gnu-g++ g++-aarch64-linux-gnu" "unzip unzip" "zip zip" "zipinfo unzip"; do
  read -r command package <<<"$tool"
  command -v "$command" >/dev/null || { echo "skipped: $command is missing (apt-get install $package)"; exit 77; }
done
# Its own checkout, not one it sits in: an unpacked source archive inside another checkout
# is released by its own packaging/release, which this test runs from the checkout's.
if ! top=$(git -C "$source" rev-parse --show-toplevel 2>&1); then
  echo "skipped: $source is not a git checkout that git will read (git: ${top%%$'\n'*})"
  exit 77
fi
[ "$top" = "$source" ] || { echo "skipped: $source is not the top of a git checkout (it lies in $top)"; exit 77; }
scratch=$(disk_scratch release "$build")
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

git clone -q "$source" "$scratch/first"
# A release is of the commit: its version is the commit's, which a bump not yet committed in
# the build's tree does not change.
version=$(sed -n 's/^project(crossrun VERSION \([0-9.]*\) .*/\1/p' "$scratch/first/CMakeLists.txt")
mkdir "$scratch/elsewhere"
git clone -q -c core.autocrlf=true "$source" "$scratch/elsewhere/second clone"
# NEWS with CRLF whatever .gitattributes says, and the tree still clean: what the release
# checks is the commit's NEWS.
second="$scratch/elsewhere/second clone"
echo 'NEWS text eol=crlf' > "$second/.git/info/attributes"
rm "$second/NEWS" && git -C "$second" checkout -q NEWS
grep -q $'\r$' "$second/NEWS" || fail "the second clone's NEWS was not checked out with CRLF"
! grep -q $'\r' "$second/packaging/release" || fail "packaging/release was checked out with CRLF"
[ -z "$(git -C "$second" status --porcelain)" ] || fail "the second clone is not clean: $(git -C "$second" status --porcelain)"

# A change not committed is refused, named, before anything is built (cmake is never run).
git clone -q "$source" "$scratch/dirty"
sed -i 's/Oops!/Oops?/' "$scratch/dirty/src/crossrun.cpp"
mkdir "$scratch/spy"
printf '#!/bin/sh\ntouch "%s/spy/ran"\n' "$scratch" > "$scratch/spy/cmake"
chmod +x "$scratch/spy/cmake"
if message=$(PATH="$scratch/spy:$PATH" "$scratch/dirty/packaging/release" "$scratch/dirty-out" 2>&1); then
  fail "a checkout with a change not committed was released"
fi
grep -q 'src/crossrun.cpp' <<<"$message" || fail "the refusal does not name the changed file: $message"
[ ! -e "$scratch/spy/ran" ] && [ ! -e "$scratch/dirty-out" ] || fail "something was built before the refusal"

"$scratch/first/packaging/release" "$scratch/one" >/dev/null
(cd "$scratch/elsewhere/second clone" &&
  GZIP=--rsyncable ZIPOPT=-D TAR_OPTIONS=--format=posix packaging/release >/dev/null)
two="$scratch/elsewhere/second clone/release"

cmp "$scratch/one/SHA256SUMS" "$two/SHA256SUMS" || { diff "$scratch/one/SHA256SUMS" "$two/SHA256SUMS"; fail "the two releases differ"; }
(cd "$scratch/one" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
[ "$(wc -l < "$scratch/one/SHA256SUMS")" -eq 6 ] || fail "SHA256SUMS lists other than six files"
arch=$(uname -m)
deb=crossrun_${version}_$(dpkg --print-architecture).deb
binaries=("$deb" "crossrun-$version-linux-$arch.tar.gz" "crossrun_${version}_arm64.deb"
          "crossrun-$version-linux-aarch64.tar.gz" "crossrun-$version-win64.zip")
for name in "${binaries[@]}" "crossrun-$version.tar.gz"; do
  grep -q "  $name\$" "$scratch/one/SHA256SUMS" || fail "$name is not in SHA256SUMS"
done

# Each read whole before it is searched: grep -q ending early would cut the pipe (pipefail).
grep -q '^License: 0BSD$' <<<"$(dpkg-deb --fsys-tarfile "$scratch/one/$deb" |
  tar xO ./usr/share/doc/crossrun/copyright)" || fail "the package's copyright file"
for system in "linux-$arch" linux-aarch64; do
  grep -q 'Permission to use' <<<"$(tar xzOf "$scratch/one/crossrun-$version-$system.tar.gz" \
    "crossrun-$version-$system/share/doc/crossrun/LICENSE")" || fail "the $system archive's licence"
done
grep -q 'Permission to use' <<<"$(unzip -p "$scratch/one/crossrun-$version-win64.zip" \
  "crossrun-$version-win64/LICENSE.txt")" || fail "the ZIP's licence"
# The read-me and the documents beside it, in the source archive and every Linux download.
documents=$(cd "$scratch/first" && ls README.md docs/*.md)
listings=("crossrun-$version.tar.gz crossrun-$version/" "$deb ./usr/share/doc/crossrun/"
          "crossrun_${version}_arm64.deb ./usr/share/doc/crossrun/")
for system in "linux-$arch" linux-aarch64; do
  listings+=("crossrun-$version-$system.tar.gz crossrun-$version-$system/share/doc/crossrun/")
done
for entry in "${listings[@]}"; do
  read -r download folder <<<"$entry"
  case $download in
    *.deb) listing=$(dpkg-deb --fsys-tarfile "$scratch/one/$download" | tar t) ;;
    *) listing=$(tar tzf "$scratch/one/$download") ;;
  esac
  for document in $documents; do
    grep -qxF "$folder$document" <<<"$listing" || fail "$download lacks $document"
  done
done

# Owners, and a member for every folder, the top one first.
for archive in "crossrun-$version-linux-$arch.tar.gz" "crossrun-$version-linux-aarch64.tar.gz" \
               "crossrun-$version.tar.gz"; do
  listing=$(tar tvzf "$scratch/one/$archive")
  owners=$(awk '{print $2}' <<<"$listing" | sort -u)
  [ "$owners" = "0/0" ] || fail "$archive: owners $owners"
  top=${archive%.tar.gz}/
  [ "$(head -1 <<<"$listing" | awk '{print $1, $NF}')" = "drwxr-xr-x $top" ] || fail "$archive: no folder $top first"
  names=$(tar tzf "$scratch/one/$archive")
  for folder in $(sed 's|/[^/]*$|/|' <<<"$names" | sort -u); do
    grep -qxF "$folder" <<<"$names" || fail "$archive: no member for $folder"
  done
done
for package in "$deb" "crossrun_${version}_arm64.deb"; do
  owners=$(dpkg-deb --fsys-tarfile "$scratch/one/$package" | tar tv | awk '{print $2}' | sort -u)
  [ "$owners" = "root/root" ] || fail "$package: owners $owners"
done
[ "$(dpkg-deb -f "$scratch/one/crossrun_${version}_arm64.deb" Architecture)" = arm64 ] ||
  fail "the arm64 package names another architecture"
# The arm64 package, its program static: no dependency, and lintian finds nothing.
[ -z "$(dpkg-deb -f "$scratch/one/crossrun_${version}_arm64.deb" Depends)" ] ||
  fail "the arm64 package has dependencies"
if command -v lintian >/dev/null; then
  tags=$(lintian --pedantic --tag-display-limit 0 "$scratch/one/crossrun_${version}_arm64.deb" 2>&1 |
    grep -E '^[EW]: |hardening|unneeded-section' || true)
  [ -z "$tags" ] || fail "lintian on the arm64 package: $tags"
fi
details=$(zipinfo -v "$scratch/one/crossrun-$version-win64.zip")
grep -q 'Unix UID/GID\|ux extra field' <<<"$details" && fail "the ZIP records an owner"
grep -qx "crossrun-$version-win64/" <<<"$(zipinfo -1 "$scratch/one/crossrun-$version-win64.zip")" ||
  fail "the ZIP has no member for its folder"

# The source archive: one top folder, no .git, the commit's time inside.
names=$(tar tzf "$scratch/one/crossrun-$version.tar.gz")
grep -v "^crossrun-$version/" <<<"$names" && fail "the source archive has more than one top folder"
grep -q '/\.git/' <<<"$names" && fail "the source archive holds .git"
# Unpacked inside another checkout, whose git the release must not take for its own.
git init -q "$scratch/unpacked"
tar xzf "$scratch/one/crossrun-$version.tar.gz" -C "$scratch/unpacked"
tree="$scratch/unpacked/crossrun-$version"
status=0
message=$(bash "$0" "$tree" "$build" 2>&1) || status=$?
[ "$status" -eq 77 ] && grep -q "^skipped: .*not the top of a git checkout" <<<"$message" ||
  fail "the release test, run on the source archive inside another checkout, ended $status: $message"
[ "$(cat "$tree/SOURCE_DATE_EPOCH")" = "$(git -C "$scratch/first" log -1 --format=%ct)" ] ||
  fail "the source archive does not hold the commit's time"

same_binaries() {
  for name in "${binaries[@]}"; do
    cmp -s "$scratch/one/$name" "$1/$name" || fail "$2: $name differs"
  done
}
# Without git of its own, and with the caller's compiler settings, which the release clears.
(cd "$tree" && CXX=clang++ CXXFLAGS=-O0 \
  LDFLAGS=-Wl,-z,now packaging/release "$scratch/from-source" >/dev/null) ||
  fail "the release from the unpacked source archive failed"
same_binaries "$scratch/from-source" "from the source archive with other CXX, CXXFLAGS, LDFLAGS"

# By an ordinary user, where root runs the tests.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  cp -a "$tree" "$scratch/theirs"
  chown -R nobody:nogroup "$scratch/theirs"
  mkdir "$scratch/by-nobody" && chown nobody:nogroup "$scratch/by-nobody"
  (cd "$scratch/theirs" && setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$scratch/by-nobody" \
    TMPDIR="$scratch/by-nobody" packaging/release "$scratch/by-nobody/out" >/dev/null) ||
    fail "the release by nobody failed"
  same_binaries "$scratch/by-nobody/out" "released by nobody"
fi

# A version without its NEWS entry, or whose entry has no date, is refused, naming NEWS.
cp -a "$tree" "$scratch/bumped"
sed -i 's/^project(crossrun VERSION [0-9.]*/project(crossrun VERSION 99.1/' "$scratch/bumped/CMakeLists.txt"
for entry in "" "99.1 (next week)"; do
  [ -z "$entry" ] || sed -i "1i $entry" "$scratch/bumped/NEWS"
  if message=$(cd "$scratch/bumped" && packaging/release "$scratch/refused" 2>&1); then
    fail "version 99.1 was released with NEWS entry \"$entry\""
  fi
  grep -q NEWS <<<"$message" || fail "the refusal does not name NEWS: $message"
done

# The arm64 archive's program, under qemu-user: a whole run passes (the final space only once
# a whole pass of the verify phase has been read).
if command -v qemu-aarch64-static >/dev/null; then
  mkdir "$scratch/arm64" "$scratch/arm64-disk"
  tar xzf "$scratch/one/crossrun-$version-linux-aarch64.tar.gz" -C "$scratch/arm64"
  status=0
  output=$(run_through_a_pass "$scratch/arm64-disk" \
    qemu-aarch64-static "$scratch/arm64/crossrun-$version-linux-aarch64/bin/crossrun" C:) || status=$?
  [ "$status" -eq 0 ] && grep -q 'Crossrun passed.  No flaws found.' <<<"$output" ||
    fail "the arm64 archive's run under qemu ended with $status: $output"
else
  echo "note: qemu-aarch64-static is missing (apt-get install qemu-user-static): the arm64 program is not run"
fi

echo "two releases of one commit from two folders, and one from its source archive, are identical:"
cat "$scratch/one/SHA256SUMS"
