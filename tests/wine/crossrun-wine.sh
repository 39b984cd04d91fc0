#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Runs crossrun.exe under Wine as the tests run crossrun: the drive letter of the first
# argument is mapped to the current directory, so the test file lands where the test looks.
# usage: CROSSRUN_EXE=path/crossrun.exe crossrun-wine.sh [ARGS...]   (WINEPREFIX set)
set -u
: "${WINEPREFIX:?}" "${CROSSRUN_EXE:?}"
first=${1:-}
letter=${first:0:1}
letter=${letter,,}
if [ $# -ge 1 ] && [[ "$letter" =~ ^[a-y]$ ]] && [ "$letter" != c ]; then
  ln -sfn "$PWD" "$WINEPREFIX/dosdevices/$letter:"
fi
exec wine "$CROSSRUN_EXE" "$@"
