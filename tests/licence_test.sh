#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Every file of the source says its licence and copyright where licensecheck (and reuse)
# read them: in the file itself, or, for a file that cannot carry them (a licence text, NEWS,
# AUTHORS, the Windows read-me), in .reuse/dep5, which names each such file. The files are
# git's in a checkout, else all but build folders (an unpacked source archive); a
# distribution's own debian/ and quilt's .pc/ are not upstream's.
# usage: licence_test.sh SOURCE_DIR
set -euo pipefail
command -v licensecheck >/dev/null || { echo "skipped: licensecheck is missing (apt-get install licensecheck)"; exit 77; }
cd "$1"
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  checkout=true
  mapfile -t files < <(git ls-files)
else
  checkout=false
  mapfile -t files < <(find . \( -path ./.git -o -path './build*' -o -path './obj-*' -o -path ./debian \
    -o -path ./.pc \) -prune -o -type f -printf '%P\n' | sort)
fi
# The names after "Files:" in .reuse/dep5, its continuation lines included.
mapfile -t named < <(awk '/^Files:/ {files=1; sub(/^Files:/, ""); print; next}
                          files && /^[ \t]/ {print; next}
                          {files=0}' .reuse/dep5 | tr ' \t' '\n\n' | grep -v '^$')
checked=()
for file in "${files[@]}"; do
  case $file in .reuse/* | LICENSES/* | debian/* | .pc/*) continue ;; esac
  for name in "${named[@]}"; do
    [ "$file" != "$name" ] || continue 2
  done
  checked+=("$file")
done
[ ${#checked[@]} -gt 0 ] || { echo "FAIL: no file to check in $1"; exit 1; }
# Every file named, whatever its name: licensecheck alone would pick source-like names.
found=$(licensecheck --check . --ignore "^$" --machine --copyright -- "${checked[@]}")
wrong=$(awk -F'\t' '$2 != "BSD 0-Clause License" || $3 !~ /2026 the Crossrun project authors/' <<<"$found")
[ -z "$wrong" ] || { printf 'FAIL: licensecheck finds no 0BSD licence or copyright line in:\n%s\n' "$wrong"; exit 1; }
[ "$(wc -l <<<"$found")" -eq ${#checked[@]} ] || { echo "FAIL: licensecheck did not read every file: $found"; exit 1; }
# A distribution's packaging branch, with a debian/ of its own, is not upstream's to lint.
if $checkout && [ ! -d debian ] && command -v reuse >/dev/null; then
  reuse lint >/dev/null || { reuse lint; echo "FAIL: reuse lint"; exit 1; }
fi
echo "licence and copyright found in ${#checked[@]} files, and in .reuse/dep5 for ${#named[@]}"
