#!/usr/bin/env bash
# The manual page renders without warnings.
# usage: manpage_test.sh PAGE
set -euo pipefail
page=$1
command -v groff >/dev/null || { echo "skipped: groff is missing (apt-get install groff-base)"; exit 77; }
warnings=$(groff -ww -man -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
if command -v mandoc >/dev/null; then
  mandoc -Tlint -W warning "$page"
fi
if command -v man >/dev/null; then
  errors=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  [ -z "$errors" ] || { echo "man -l: $errors"; exit 1; }
fi
echo "manual page is clean"
