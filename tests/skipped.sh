#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Lists each test that the last ctest run in BUILD_DIR skipped, with the reason it gave: the
# line after GoogleTest's "Skipped", or a script's own "skipped: ..." line.
# usage: tests/skipped.sh [BUILD_DIR]
set -euo pipefail
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "no $log: run ctest in ${1:-build} first" >&2; exit 1; }
awk '/^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
                                  sub(/  # GetParam.*/, "", name); next }
     reason_follows { print name ": " $0; reason_follows = 0; next }
     /: Skipped$/ { reason_follows = 1 }
     /^skipped: / { print name ": " substr($0, 10) }' "$log"
