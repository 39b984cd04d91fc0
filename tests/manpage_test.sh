#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# The manual page renders without warnings and names the version.
# usage: manpage_test.sh PAGE VERSION
set -euo pipefail
page=$1
version=$2
command -v groff >/dev/null || { echo "skipped: groff is missing (apt-get install groff-base)"; exit 77; }
grep -q "^\.TH CROSSRUN 1 [0-9-]* \"Crossrun $version\"" "$page" || { echo "the header does not name Crossrun $version"; exit 1; }
warnings=$(groff -t -ww -man -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
if command -v mandoc >/dev/null; then
  # Style too: a line over 80 bytes is one the reader of the source must scroll.
  mandoc -Tlint -W style "$page"
fi
if command -v man >/dev/null; then
  errors=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  [ -z "$errors" ] || { echo "man -l: $errors"; exit 1; }
fi
echo "manual page is clean"
