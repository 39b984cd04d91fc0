# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# Sourced by the package, release, debhelper, qemu and Windows zip tests.

# What a package build exports is for its own build, not for the builds a test makes: under
# dpkg-buildpackage, the jobserver of "make -j test" (MAKEFLAGS) makes a nested make warn,
# and its flags would decide what the checks of upstream's own settings see.
clear_build_settings() {
  unset MAKEFLAGS MFLAGS GNUMAKEFLAGS MAKELEVEL MAKEOVERRIDES CC CXX CFLAGS CXXFLAGS CPPFLAGS \
    LDFLAGS OBJCFLAGS OBJCXXFLAGS DESTDIR
  local variable
  for variable in $(compgen -e); do
    case $variable in CMAKE_* | CPACK_* | DEB_* | DPKG_* | DH_*) unset "$variable" ;; esac
  done
}

# This script's mark, as a test process marks what it makes (tests/leftovers.h): its PID
# namespace, PID and start time. Its scratch folders carry it in their names and the processes
# it starts in their environment, so that what a killed run of it left is removed by the next
# test process to start, and nothing of a live one is.
owner_mark() {
  local fields
  fields=$(sed 's/^.*) //' "/proc/$$/stat")
  # shellcheck disable=SC2086 # split into the fields after the command's name, the state first
  set -- $fields
  echo "m$(stat -L -c %i /proc/$$/ns/pid).$$.${20}"
}
CROSSRUN_TEST_OWNER=$(owner_mark)
export CROSSRUN_TEST_OWNER

# A new folder named crossrun-$1-MARK-XXXXXX on a disk, where a program's reads reach the device:
# in /var/tmp, else in folder $2 (the build folder), whatever TMPDIR says (a tmpfs, often).
disk_scratch() {
  local parent
  for parent in /var/tmp "$2"; do
    if [ -d "$parent" ] && [ -w "$parent" ] &&
       ! [[ $(stat -f -c %T "$parent") =~ ^(tmpfs|ramfs)$ ]]; then
      break
    fi
  done
  mktemp -d "$parent/crossrun-$1-$CROSSRUN_TEST_OWNER-XXXXXX"
}

# The bytes read (rchar) by process $1 and every process below it (Wine's loader may run the
# program in a child).
read_by_tree() {
  local pid count total=0
  for pid in $(cat /proc/[0-9]*/stat 2>/dev/null | awk -v top="$1" '
      { line = $0; sub(/^.*\) /, "", line); split(line, field, " "); parent[$1] = field[2] }
      END {
        for (pid in parent) {
          for (up = pid; up != "" && up != top && up > 1; up = parent[up]) {}
          if (up == top) print pid
        }
      }'); do
    count=$(awk '$1 == "rchar:" {print $2}' "/proc/$pid/io" 2>/dev/null) || count=
    total=$((total + ${count:-0}))
  done
  echo "$total"
}

# True while process $1 runs: not gone, and not ended and waiting to be reaped.
still_running() {
  local state
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) && [ "${state:0:1}" != Z ]
}

# Waits until the run of process $1, whose screen file is $2, shows its verify phase and has
# read one whole pass of the test file more: a space before that would end the run before any
# pass, as not run. Fails, saying which, if that does not come within $3 seconds (300).
wait_for_a_pass() {
  local run=$1 screen=$2 limit=${3:-300} start=$SECONDS from
  until grep -q 'Phase 2 in progress\.\.\.' "$screen" 2>/dev/null; do
    still_running "$run" || { echo "FAIL: the run ended before its verify phase" >&2; return 1; }
    [ $((SECONDS - start)) -lt "$limit" ] ||
      { echo "FAIL: no \"Phase 2 in progress...\" on the screen within $limit s" >&2; return 1; }
    sleep 0.1
  done
  from=$(read_by_tree "$run")
  until [ $(($(read_by_tree "$run") - from)) -ge 7618560 ]; do
    still_running "$run" || { echo "FAIL: the run ended in its verify phase before a whole pass" >&2; return 1; }
    [ $((SECONDS - start)) -lt "$limit" ] ||
      { echo "FAIL: no whole pass read in the verify phase within $limit s" >&2; return 1; }
    sleep 0.1
  done
}

# Runs "${@:2}" in folder $1 as an operator ends a short passing run: "   y" at once, then,
# through a FIFO, the space that ends the verify phase once a whole pass has been read and the
# space that leaves the results. Its screen goes to standard output; returns its exit status,
# or 1 if it was still running with no pass read in time and so was ended.
run_through_a_pass() {
  local folder=$1 keys status=0 killed= run writer
  shift
  keys=$(mktemp -d)
  mkfifo "$keys/keys"
  (cd "$folder" && exec "$@") < "$keys/keys" > "$keys/screen" &
  run=$!
  # A run that has ended has no reader left: writing to it must not end this shell.
  exec {writer}> "$keys/keys"
  (trap '' PIPE; printf '   y' >&"$writer") 2>/dev/null || true
  if wait_for_a_pass "$run" "$keys/screen"; then
    (trap '' PIPE; printf '  ' >&"$writer") 2>/dev/null || true
  elif still_running "$run"; then
    kill "$run" 2>/dev/null || true
    killed=yes
  fi
  exec {writer}>&-
  wait "$run" || status=$?
  [ -z "$killed" ] || status=1
  cat "$keys/screen"
  rm -rf "$keys"
  return "$status"
}
