// What the test file needs to know of where it lives: its name here, and where its reads
// come from.
#pragma once

#include <sys/types.h>

#include "platform/platform.h"

// The name of the test file here, from its "C:\CROSSRUN.TMP" form, or nullptr for none.
const char *native_name(const char *Name);

// Where reads of the open file Fd come from. On a FUSE file system that keeps a disk, the
// block device it reads is opened into *Device, else *Device is -1.
Place open_file_place(int Fd, int *Device);

// True when the open file Fd is on a stacked file system (overlay), whose pages are those of
// the file below it.
bool stacked(int Fd);
