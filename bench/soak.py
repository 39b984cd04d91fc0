#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
"""Soak benchmark: a long verify phase while fio drives random writes beside it.

Runs the built binary through a real run in DIR, holds the verify phase for a given time
(default 10 minutes) while fio writes randomly to another file on the same disk, and
prints the passes completed, any verdict other than passed, and resident memory at the
start and at the end. It asserts nothing and is not run in CI.

    bench/soak.py [--binary build/crossrun] [--dir DIR] [--minutes 10]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_program import FILE_BYTES, ensure_fio, peak_rss_kib, proc_io, wait_for  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "crossrun"))
    parser.add_argument("--dir", default=None, help="directory on the disk to soak")
    parser.add_argument("--minutes", type=float, default=10)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    directory = args.dir or tempfile.mkdtemp(prefix="crossrun-soak-")
    seconds = args.minutes * 60
    if not ensure_fio():
        print("fio is needed for the soak and could not be installed")
        return 1

    proc = subprocess.Popen([binary, "C:"], cwd=directory, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, bufsize=0)
    proc.stdin.write(b"   y")
    wait_for(proc.stdout, b"Phase 2 in progress...\n")
    start_io = proc_io(proc.pid)
    rss_start = peak_rss_kib(proc.pid)["VmRSS"]
    fio = subprocess.Popen(
        ["fio", "--name=randwrite", f"--filename={os.path.join(directory, 'fio-soak.dat')}",
         "--size=256M", "--bs=4k", "--rw=randwrite", "--ioengine=libaio", "--iodepth=16",
         "--direct=1", "--time_based", f"--runtime={int(seconds)}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"soaking {args.minutes:g} min in {directory} beside fio random writes")
    deadline = time.monotonic() + seconds
    ended_early = False
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            ended_early = True
            break
        time.sleep(1)
    end_io = proc_io(proc.pid) if not ended_early else start_io
    memory = peak_rss_kib(proc.pid) if not ended_early else {"VmRSS": 0, "VmHWM": 0}
    fio.terminate()
    fio.wait()
    if not ended_early:
        proc.stdin.write(b"  ")
    proc.stdin.close()
    output = proc.stdout.read()
    status = proc.wait()

    passes = (end_io["rchar"] - start_io["rchar"]) // FILE_BYTES
    print(f"passes completed           {passes}")
    if status == 0 and b"Crossrun passed." in output:
        print("verdict                    passed")
    else:
        verdict = "failed" if b"Crossrun failed." in output else "not run or ended early"
        print(f"VERDICT OTHER THAN PASSED  {verdict} (exit status {status})")
    print(f"resident KiB at start      {rss_start}")
    print(f"resident KiB at end        {memory['VmRSS']} (peak {memory['VmHWM']})")
    if not args.dir:
        shutil.rmtree(directory, ignore_errors=True)
    else:
        try:
            os.unlink(os.path.join(directory, "fio-soak.dat"))
        except FileNotFoundError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
