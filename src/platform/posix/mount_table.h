// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The mount table as the run reads it (/proc/self/mountinfo): which mount holds a file.
#pragma once

#include <cstddef>

#include <sys/types.h>

// The mount that holds files of device Device, as the mount table tells it: its file system
// type, its source and where it is mounted, unescaped, an overlay's upper layer as its options
// name it ("" for none), and whether its options journal files' data or compress them.
struct Mount {
    char Type[256];
    char Source[4096];
    char Point[4096];
    char Upper[4096];
    bool JournalsData;
    bool Compresses;
};

// Finds the mount of Device, or where the table names none (btrfs gives a subvolume's files a
// device number of their own), the mount that holds the open file Fd or the file at Path, by
// its id; false if the table cannot be read or has no such mount.
bool mount_of(dev_t Device, Mount &Found, int Fd = -1, const char *Path = nullptr);

// The Nth mount (from 0) of device Device in the mount table: where it is mounted (Point),
// unescaped; false where there is none or the table cannot be read.
bool mount_of_device(dev_t Device, unsigned Nth, char *Point, std::size_t PointBytes);
