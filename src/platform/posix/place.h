// What the test file needs to know of where it lives: its name here, and its mount.
#pragma once

#include <sys/types.h>

// The name of the test file here, from its "C:\CROSSRUN.TMP" form, or nullptr for none.
const char *native_name(const char *Name);

// The mount that holds files of device Device, as the mount table tells it: its file system
// type and its source, unescaped.
struct Mount {
    char Type[256];
    char Source[4096];
};

// Finds the mount of Device; false if the table cannot be read or has no such mount.
bool mount_of(dev_t Device, Mount &Found);

// The block device a FUSE file system that keeps a disk reads, opened for reading, or -1.
int fuse_disk(const Mount &Found);
