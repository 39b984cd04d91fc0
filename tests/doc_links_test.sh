#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Every relative link in README.md and docs/*.md names a file that exists, and a link to a
# heading (#anchor) names a heading that file has, as a Markdown viewer makes its anchors.
# usage: doc_links_test.sh SOURCE_DIR
set -euo pipefail
source=$1
shopt -s nullglob
documents=("$source/README.md" "$source/docs/"*.md)
[ -f "$source/README.md" ] || { echo "no README.md in $source"; exit 1; }

# The anchors of a file's headings: lower case, code marks and punctuation gone, spaces as
# hyphens ("## Windows, under Wine" is #windows-under-wine).
anchors() {
  awk '/^```/ {code = !code; next} !code && /^#+ / {sub(/^#+ +/, ""); print}' "$1" |
    tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# The links of a file, outside code blocks and code spans, one a line.
links() {
  awk '/^```/ {code = !code; next} !code' "$1" | sed 's/`[^`]*`//g' |
    grep -o '\](\([^)]*\))' | sed 's/^](//; s/)$//' || true
}

broken=()
checked=0
for document in "${documents[@]}"; do
  name=${document#"$source/"}
  while IFS= read -r link; do
    case $link in
      '' | *://* | mailto:*) continue ;;
    esac
    checked=$((checked + 1))
    path=${link%%#*}
    anchor=
    [[ $link == *'#'* ]] && anchor=${link#*#}
    if [ -z "$path" ]; then
      target=$document
    else
      target=$(dirname "$document")/$path
    fi
    if [ ! -e "$target" ]; then
      broken+=("$name: $link: no such file")
    elif [ -n "$anchor" ] && ! anchors "$target" | grep -qxF -- "$anchor"; then
      broken+=("$name: $link: no heading of that anchor")
    fi
  done < <(links "$document")
done

if [ ${#broken[@]} -gt 0 ]; then
  printf '%s\n' "${broken[@]}"
  exit 1
fi
[ "$checked" -gt 0 ] || { echo "no relative link found in ${documents[*]}"; exit 1; }
echo "$checked relative links in ${#documents[@]} documents name files and headings that exist"
