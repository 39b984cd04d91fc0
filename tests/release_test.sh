#!/usr/bin/env bash
# The same commit, released from two clones in two different folders, gives byte-identical
# files, checked by their SHA256SUMS; each holds the licence.
# usage: release_test.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1
version=$2
for tool in git dpkg-shlibdeps x86_64-w64-mingw32-g++-posix unzip; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: not a git checkout"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

git clone -q "$source" "$scratch/first"
mkdir "$scratch/elsewhere"
git clone -q "$source" "$scratch/elsewhere/second clone"
"$scratch/first/packaging/release" "$scratch/one" >/dev/null
(cd "$scratch/elsewhere/second clone" && packaging/release >/dev/null)
two="$scratch/elsewhere/second clone/release"

cmp "$scratch/one/SHA256SUMS" "$two/SHA256SUMS" || { diff "$scratch/one/SHA256SUMS" "$two/SHA256SUMS"; fail "the two releases differ"; }
(cd "$scratch/one" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
[ "$(wc -l < "$scratch/one/SHA256SUMS")" -eq 3 ] || fail "SHA256SUMS lists other than three files"
arch=$(uname -m)
deb=$(cd "$scratch/one" && ls crossrun_"$version"_*.deb)
for name in "$deb" "crossrun-$version-linux-$arch.tar.gz" "crossrun-$version-win64.zip"; do
  grep -q "  $name\$" "$scratch/one/SHA256SUMS" || fail "$name is not in SHA256SUMS"
done

dpkg-deb --fsys-tarfile "$scratch/one/$deb" | tar xO ./usr/share/doc/crossrun/copyright |
  grep -q '^License: 0BSD$' || fail "the package's copyright file"
tar xzOf "$scratch/one/crossrun-$version-linux-$arch.tar.gz" \
  "crossrun-$version-linux-$arch/share/doc/crossrun/LICENSE" | grep -q 'Permission to use' ||
  fail "the archive's licence"
unzip -p "$scratch/one/crossrun-$version-win64.zip" "crossrun-$version-win64/LICENSE.txt" |
  grep -q 'Permission to use' || fail "the ZIP's licence"
echo "two releases of one commit from two folders are identical:"
cat "$scratch/one/SHA256SUMS"
