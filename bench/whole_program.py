#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
"""Whole-program benchmark: crossrun's verify phase beside fio on one directory.

Runs the built binary through a real run as an operator would, holds the verify phase for
a while, ends it with space, and prints what it measured. It asserts nothing.

    bench/whole_program.py [--binary build/crossrun] [--dir DIR] [--seconds 10] [--pairs 3]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILE_BYTES = 7618560
CHUNK_BYTES = 31744
TICKS = os.sysconf("SC_CLK_TCK")


def proc_io(pid):
    fields = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            key, value = line.split(":")
            fields[key] = int(value)
    return fields


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return int(parts[11]) / TICKS, int(parts[12]) / TICKS  # utime, stime


def peak_rss_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmHWM", "VmRSS")):
                key, value = line.split(":")
                values[key] = int(value.split()[0])
    return values


def wait_for(stream, text, seconds=120):
    seen = b""
    deadline = time.monotonic() + seconds
    while text not in seen:
        if time.monotonic() > deadline:
            raise RuntimeError(f"crossrun never showed {text!r}")
        byte = stream.read(1)
        if not byte:
            raise RuntimeError(f"crossrun ended before {text!r}")
        seen += byte
    return seen


HOLDER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_long]
fd = os.open(sys.argv[1], os.O_RDONLY)
size = int(sys.argv[2])
address = libc.mmap(None, size, 1, 1, fd, 0)  # PROT_READ, MAP_SHARED
if address in (None, ctypes.c_void_p(-1).value) or libc.mlock(ctypes.c_void_p(address), size) != 0:
    sys.exit(1)
print("held", flush=True)
time.sleep(3600)
"""


def hold_start(path, size):
    """Another process maps and locks the first SIZE bytes of PATH, as an indexer might."""
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, path, str(size)],
                              stdout=subprocess.PIPE)
    if holder.stdout.readline().strip() != b"held":
        raise RuntimeError("the other process could not map and lock the file")
    return holder


def run_crossrun(binary, directory, seconds, hold=0):
    proc = subprocess.Popen([binary, "C:"], cwd=directory, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, bufsize=0)
    holder = None
    if hold:
        proc.stdin.write(b"   ")
        wait_for(proc.stdout, b"UNIX.")
        holder = hold_start(os.path.join(directory, "CROSSRUN.TMP"), hold)
        proc.stdin.write(b"y")
    else:
        proc.stdin.write(b"   y")
    wait_for(proc.stdout, b"Phase 2 in progress...\n")
    # The first pass reads what the write phase left; measure from one second in.
    time.sleep(1.0)
    io0, cpu0, t0 = proc_io(proc.pid), cpu_seconds(proc.pid), time.monotonic()
    rss_start = peak_rss_kib(proc.pid)["VmRSS"]
    time.sleep(seconds)
    io1, cpu1, t1 = proc_io(proc.pid), cpu_seconds(proc.pid), time.monotonic()
    memory = peak_rss_kib(proc.pid)
    proc.stdin.write(b"  ")
    proc.stdin.close()
    output = proc.stdout.read()
    status = proc.wait()
    if holder:
        holder.kill()
        holder.wait()
    passes = (io1["rchar"] - io0["rchar"]) / FILE_BYTES  # every pass reads the whole file
    elapsed = t1 - t0
    return {
        "status": status,
        "passed": b"Crossrun passed." in output,
        "passes_per_s": passes / elapsed,
        "mb_per_s": passes * FILE_BYTES / elapsed / 1e6,
        "device_bytes_per_pass": (io1["read_bytes"] - io0["read_bytes"]) / passes if passes else 0,
        "user_s_per_pass": (cpu1[0] - cpu0[0]) / passes if passes else 0,
        "sys_s_per_pass": (cpu1[1] - cpu0[1]) / passes if passes else 0,
        "rss_start_kib": rss_start,
        "rss_end_kib": memory["VmRSS"],
        "peak_rss_kib": memory["VmHWM"],
    }


def ensure_fio():
    if shutil.which("fio"):
        return True
    print("fio is missing: installing it (Debian package fio)")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], env=env, check=False)
    subprocess.run(["apt-get", "install", "-y", "-qq", "fio"], env=env, check=False)
    return shutil.which("fio") is not None


def run_fio(directory, seconds):
    path = os.path.join(directory, "fio-seq.dat")
    result = subprocess.run(
        ["fio", "--name=seqread", f"--filename={path}", f"--size={FILE_BYTES}", "--bs=1M",
         "--direct=1", "--ioengine=libaio", "--iodepth=16", "--rw=read", "--time_based",
         f"--runtime={max(1, int(seconds))}", "--output-format=json"],
        capture_output=True, text=True, check=True)
    os.unlink(path)
    return json.loads(result.stdout)["jobs"][0]["read"]["bw_bytes"] / 1e6


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "crossrun"))
    parser.add_argument("--dir", default=None, help="directory on the disk to measure")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--pairs", type=int, default=3, help="interleaved crossrun/fio pairs")
    parser.add_argument("--hold", type=int, default=0,
                        help="another process maps and locks this many bytes of the file's start")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    directory = args.dir or tempfile.mkdtemp(prefix="crossrun-bench-")
    have_fio = ensure_fio()
    print(f"directory {directory}, {args.seconds:g} s verify per run, {args.pairs} pairs"
          + (f", {args.hold} bytes of the file held by another process" if args.hold else ""))

    runs, fios = [], []
    for pair in range(args.pairs):
        runs.append(run_crossrun(binary, directory, args.seconds, args.hold))
        r = runs[-1]
        line = (f"pair {pair + 1}: crossrun {r['mb_per_s']:8.1f} MB/s "
                f"({r['passes_per_s']:.1f} passes/s, exit {r['status']})")
        if have_fio:
            fios.append(run_fio(directory, args.seconds))
            line += f"   fio {fios[-1]:8.1f} MB/s   ratio {r['mb_per_s'] / fios[-1]:.3f}"
        print(line)

    med = lambda key: statistics.median(r[key] for r in runs)
    print()
    print(f"passes per second          {med('passes_per_s'):10.2f}")
    print(f"MB/s verified              {med('mb_per_s'):10.1f}")
    print(f"device bytes read per pass {med('device_bytes_per_pass'):10.0f}"
          f"   ({med('device_bytes_per_pass') / FILE_BYTES:.3f} x file size)")
    print(f"user CPU s per pass        {med('user_s_per_pass'):10.5f}")
    print(f"system CPU s per pass      {med('sys_s_per_pass'):10.5f}")
    print(f"resident KiB start/end     {runs[-1]['rss_start_kib']:6d} / {runs[-1]['rss_end_kib']}")
    print(f"peak resident memory       {max(r['peak_rss_kib'] for r in runs):6d} KiB")
    print(f"verdicts                   {sum(r['passed'] for r in runs)} of {len(runs)} passed")
    if fios:
        ratios = [r["mb_per_s"] / f for r, f in zip(runs, fios)]
        print(f"fio sequential read        {statistics.median(fios):10.1f} MB/s"
              f"   crossrun/fio median ratio {statistics.median(ratios):.3f}")
    if not args.dir:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
