#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the Crossrun project authors
# SPDX-License-Identifier: 0BSD
"""Device bytes a pass on 512-byte and 4,096-byte sectors: ext4 in an image on a loop device of
each sector size, the verify phase held for a while with nothing else holding the file and with
64 KiB of it mapped and locked by another process; what the loop device read (its own
/sys/block/loopN/stat) beside the passes the run read. Needs root; prints figures, asserts
nothing.

    bench/sectors.py [--binary build/crossrun] [--seconds 5]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from whole_program import FILE_BYTES, hold_start, proc_io, wait_for


def device_bytes(device):
    with open(f"/sys/block/{os.path.basename(device)}/stat") as f:
        return int(f.read().split()[2]) * 512


def measure(binary, directory, device, seconds, hold):
    proc = subprocess.Popen([binary, "C:"], cwd=directory, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, bufsize=0)
    proc.stdin.write(b"   ")
    wait_for(proc.stdout, b"UNIX.")
    holder = hold_start(os.path.join(directory, "CROSSRUN.TMP"), hold) if hold else None
    proc.stdin.write(b"y")
    wait_for(proc.stdout, b"Phase 2 in progress...\n")
    time.sleep(1.0)
    rchar0, device0 = proc_io(proc.pid)["rchar"], device_bytes(device)
    time.sleep(seconds)
    rchar1, device1 = proc_io(proc.pid)["rchar"], device_bytes(device)
    proc.stdin.write(b"  ")
    proc.stdin.close()
    output = proc.stdout.read()
    proc.wait()
    if holder:
        holder.kill()
        holder.wait()
    passes = (rchar1 - rchar0) / FILE_BYTES
    verdict = "passed" if b"Crossrun passed." in output else "not passed"
    return passes, (device1 - device0) / passes / FILE_BYTES if passes else 0.0, verdict


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "crossrun"))
    parser.add_argument("--seconds", type=float, default=5)
    args = parser.parse_args()
    if os.geteuid() != 0 or not shutil.which("losetup") or not shutil.which("mkfs.ext4"):
        print("needs root, losetup (mount) and mkfs.ext4 (e2fsprogs): not measured")
        return 0
    binary = os.path.abspath(args.binary)
    work = tempfile.mkdtemp(prefix="crossrun-sectors-", dir="/var/tmp")
    try:
        for sector in (512, 4096):
            image, mount = os.path.join(work, f"disk{sector}.img"), os.path.join(work, f"m{sector}")
            os.mkdir(mount)
            subprocess.run(["truncate", "-s", "512M", image], check=True)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "4096", image], check=True)
            # Direct I/O: without it the loop device reads its image through the page cache.
            device = subprocess.run(["losetup", "-f", "--show", "--direct-io=on",
                                     "--sector-size", str(sector), image],
                                    capture_output=True, text=True, check=True).stdout.strip()
            try:
                subprocess.run(["mount", device, mount], check=True)
                try:
                    for hold, what in ((0, "nothing held"), (65536, "64 KiB held")):
                        passes, per_pass, verdict = measure(binary, mount, device, args.seconds,
                                                            hold)
                        print(f"{sector:5d}-byte sectors, {what:12s}: {passes:7.1f} passes, "
                              f"device {per_pass:.3f} x the file a pass, {verdict}")
                finally:
                    subprocess.run(["umount", mount], check=False)
            finally:
                subprocess.run(["losetup", "-d", device], check=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
