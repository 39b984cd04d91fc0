#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
"""After one read by another program: how fast the passes are before it, just after, and later.

A run reads past the page cache only while something keeps the file's pages there; one
`cat CROSSRUN.TMP >/dev/null` should cost a pass or two of direct reads, not the rest of the
run. Prints the verify rate in windows around one such read, and the device bytes per pass
(the process's read_bytes) in each. It asserts nothing.

    bench/after_a_read.py [--binary build/crossrun] [--dir DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from whole_program import FILE_BYTES, proc_io, wait_for


def rate(pid, seconds):
    io0, t0 = proc_io(pid), time.monotonic()
    time.sleep(seconds)
    io1, t1 = proc_io(pid), time.monotonic()
    passes = (io1["rchar"] - io0["rchar"]) / FILE_BYTES
    device = (io1["read_bytes"] - io0["read_bytes"]) / passes / FILE_BYTES if passes else 0
    return passes * FILE_BYTES / (t1 - t0) / 1e6, device


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "crossrun"))
    parser.add_argument("--dir", default=None, help="directory on the disk to measure")
    args = parser.parse_args()
    directory = args.dir or tempfile.mkdtemp(prefix="crossrun-bench-", dir="/var/tmp")
    proc = subprocess.Popen([os.path.abspath(args.binary), "C:"], cwd=directory,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    proc.stdin.write(b"   y")
    wait_for(proc.stdout, b"Phase 2 in progress...\n")
    time.sleep(1.0)
    windows = [("before the read", rate(proc.pid, 3))]
    subprocess.run(["cat", os.path.join(directory, "CROSSRUN.TMP")], stdout=subprocess.DEVNULL,
                   check=True)
    windows.append(("0 to 1 s after", rate(proc.pid, 1)))
    windows.append(("1 to 2 s after", rate(proc.pid, 1)))
    windows.append(("2 to 5 s after", rate(proc.pid, 3)))
    proc.stdin.write(b"  ")
    proc.stdin.close()
    output = proc.stdout.read()
    status = proc.wait()
    print(f"directory {directory}; one cat of the file after 4 s of verify")
    for name, (mb, device) in windows:
        print(f"{name:16s} {mb:8.1f} MB/s   device {device:.3f} x the file a pass")
    print(f"exit {status}, {'passed' if b'Crossrun passed.' in output else 'not passed'}")
    if not args.dir:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
