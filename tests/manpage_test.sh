#!/usr/bin/env bash
# The manual page renders without warnings.
# usage: manpage_test.sh PAGE
set -euo pipefail
page=$1
warnings=$(groff -ww -man -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
if command -v mandoc >/dev/null; then
  mandoc -Tlint -W warning "$page"
fi
MANWIDTH=80 man -l "$page" >/dev/null 2>"${TMPDIR:-/tmp}/crossrun-man.err" || true
if [ -s "${TMPDIR:-/tmp}/crossrun-man.err" ]; then cat "${TMPDIR:-/tmp}/crossrun-man.err"; exit 1; fi
echo "manual page is clean"
