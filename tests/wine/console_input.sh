#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Runs console_input_test.exe under Wine on a pseudo-terminal (script), where Wine gives it a
# console, with a drive letter mapped to a scratch directory; checks that nothing is left.
# usage: console_input.sh CONSOLE_INPUT_TEST_EXE CROSSRUN_EXE ABORTING_EXE   (WINEPREFIX set)
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# Wine writes console text in the locale's character set: the heading's glyphs need UTF-8.
unset LANGUAGE LC_CTYPE
export LANG=C.UTF-8 LC_ALL=C.UTF-8
[ -d "$WINEPREFIX/dosdevices" ] || wineboot -i >/dev/null 2>&1 || true
scratch=$(mktemp -d)
trap 'rm -f "$WINEPREFIX/dosdevices/s:"; rm -rf "$scratch"' EXIT
ln -sfn "$scratch" "$WINEPREFIX/dosdevices/s:"
command -v script >/dev/null || { echo "skipped: script (bsdutils) is missing"; exit 77; }
status=0
report="$scratch.report"
# script passes the end of its own input on to the terminal, where Wine would read it as a
# key: its input is a pipe that stays open and quiet instead.
exec 3< <(exec sleep 600 2>/dev/null)
quiet=$!
timeout 300 script -qec "wine '$1' '$2' S: '$3' > '$report' 2>&1" /dev/null >/dev/null <&3 ||
  status=$?
exec 3<&-
kill "$quiet" 2>/dev/null || true
cat "$report"
rm -f "$report"
left=$(ls -A "$scratch")
[ -z "$left" ] || { echo "FAIL left behind: $left"; status=1; }
exit $status
