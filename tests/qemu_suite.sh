#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
# A cross-built crossrun under qemu-user: one whole run with keys from a pipe (the final
# space once a whole pass of the verify phase has been read) must pass, then the end-to-end cases
# of the POSIX suite run against it, with the native test binary driving it.
# usage: qemu_suite.sh NATIVE_TEST_BINARY CROSS_BUILT_CROSSRUN QEMU
set -euo pipefail
source "$(dirname "$0")/scratch.sh"
tests=$(realpath "$1")
binary=$(realpath "$2")
qemu=$(command -v "$3") || { echo "$3 is missing (apt-get install qemu-user-static)" >&2; exit 1; }
scratch=$(mktemp -d "/var/tmp/crossrun-qemu-$CROSSRUN_TEST_OWNER-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir "$scratch/disk"

status=0
output=$(run_through_a_pass "$scratch/disk" "$qemu" "$binary" C:) || status=$?
if [ "$status" -ne 0 ] || ! grep -q 'Crossrun passed.  No flaws found.' <<<"$output"; then
  echo "FAIL: a whole run under $3 ended with status $status:"
  echo "$output"
  exit 1
fi
echo "a whole run under $3 passed"

# The harness runs this in the built binary's place. Left out: what needs the native
# binary's own place or preloaded library, root or namespaces; what qemu-user itself cannot
# give the guest: the real-time signal it keeps for itself (SIGRTMIN), a PID 1 of a
# namespace, direct reads (qemu 7.2's statx passes on the host's STATX_DIOALIGN bit but
# leaves stx_dio_offset_align and stx_dio_mem_align 0, so a run never reads past the cache
# and passes of a file another process holds do not count); and the
# shells' job control and Ctrl-C at the terminal, whose signals qemu-user delivers late
# under load (a Ctrl-C in the verify phase went unanswered for 120 s). Also the delete's
# moments held up with strace, which sees the emulator's own calls, not the guest's.
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$qemu" "$binary" > "$scratch/crossrun"
chmod 755 "$scratch/crossrun"
left_out='InMemory.*:FileSystem/*:User/*:SomePassesFromMemory.*:Evidence/*:OnFuseOverlayfs.*:AsPidOne.*'
left_out+=':Signal/*RTMIN*:Holder/EveryPass.*/Another*:WineConsole.*'
left_out+=':Shell/*:AtTheTerminal*:NoJobControl/*:Dash/*:NestedShell.*:OnAFuseDisk/*'
left_out+=':Hindrance/*:AStoppedFuseDaemonElsewhere.*'
left_out+=':NamesTakenWhileTheUnlinkWaits.*:AFileMovedOntoTheNameWhileTheUnlinkFails.*'
left_out+=':Delete/KilledMidDelete.*:ADeleteThatWaits.*'
# The suite's own clean-up of what killed tests left is the host's, not the guest's.
left_out+=':Leftovers.*'
# The loop cases that count passes by direct reads, and the btrfs one whose mount is found
# by the mount id statx gives, which qemu 7.2 passes on to no guest.
left_out+=':ALoopOverALoop.*:AHolderWhereNoDirectReadIsTaken.*:AReaderThatDropsPages.*'
left_out+=':Stacked/OnAStack.*/BtrfsLoopImageInShm'
# In shards side by side, as ctest -j would run them; each shard's output is shown if it fails.
shards=8
pids=()
for ((shard = 0; shard < shards; shard++)); do
  CROSSRUN_BINARY=$scratch/crossrun GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    "$tests" --gtest_filter="-$left_out" --gtest_brief=1 > "$scratch/shard-$shard.log" 2>&1 &
  pids+=($!)
done
failed=0
for ((shard = 0; shard < shards; shard++)); do
  if ! wait "${pids[$shard]}"; then
    cat "$scratch/shard-$shard.log"
    failed=1
  fi
done
passed=$(cat "$scratch"/shard-*.log | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' | paste -sd+ | bc)
echo "the end-to-end cases under $3: $passed passed in $shards shards$([ "$failed" -eq 0 ] || echo ', some failed')"
exit "$failed"
