// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What the test file needs to know of where it lives: its name here, and where its reads
// come from.
#pragma once

#include <cstddef>

#include <sys/types.h>

#include "platform/platform.h"

// The name of the test file here, from its "C:\CROSSRUN.TMP" form, or nullptr for none.
const char *native_name(const char *Name);

// Where reads of the open file Fd come from, seen through every layer and device under it,
// and what beneath its file system made them memory or a cache into *Under. On a FUSE disk
// whose reads can be counted, the block device it reads is opened into *Device, else
// *Device is -1.
Place open_file_place(int Fd, int *Device, Beneath *Under);

// The daemon that serves the FUSE disk on block device Device, found by the processes' open
// files without asking any file system about them; -1 where it cannot be told.
pid_t fuse_daemon(dev_t Device);

// True when the open file Fd is on a stacked file system (overlay), whose pages are those of
// the file below it.
bool stacked(int Fd);

// The loop device Loop's image, found by the device and inode numbers the loop device gives
// for it (LOOP_GET_STATUS64), never by a name alone: opened read-only into *Image, or, for a
// loop over a block device, that device's number in *Device (*Image then -1); false where the
// loop device cannot be asked or no file of that identity is found here. Where Start is given,
// the byte of the image or device at which the loop device begins goes there.
bool loop_image(dev_t Loop, int *Image, dev_t *Device, long long *Start = nullptr);
