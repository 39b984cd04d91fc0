#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# The chunk check must be vectorized in Release builds: compile the program as Release
# does and look for the compiler's report on the check's loop, which the pattern header holds.
# usage: check_vectorized.sh COMPILER "RELEASE FLAGS" SOURCE PATTERN_HEADER INCLUDE_DIR
set -u
compiler=$1 flags=$2 source=$3 header=$4 include=$5
line=$(grep -n 'Difference |=' "$header" | head -n 1 | cut -d: -f1)
[ -n "$line" ] || { echo "the chunk check's loop was not found in $header"; exit 1; }
loop=$((line - 1))
# shellcheck disable=SC2086
report=$("$compiler" -std=c++20 $flags -I"$include" -fopt-info-vec-optimized -c "$source" -o /dev/null 2>&1)
if grep -q "$(basename "$header"):$loop:.*loop vectorized" <<<"$report"; then
  grep "$(basename "$header"):$loop:" <<<"$report"
  exit 0
fi
echo "the chunk check's loop ($(basename "$header") line $loop) was not vectorized; the compiler said:"
echo "$report"
exit 1
