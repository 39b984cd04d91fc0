// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// A loop device's image, found by what the loop device says it is (the device and inode
// numbers of its file, or the number of the block device beneath it), never by a name alone:
// a name /sys gives is the one the image had where the loop was set up, which another mount
// may hide, a chroot may not reach and a rename may have changed.

#include "mount_table.h"
#include "pass_rules.h"
#include "place.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/loop.h>
#include <sys/sysmacros.h>
#endif

#if defined(__linux__)
// Opens the file at Path where it is the image Info names; -1 where it is not. It is looked
// at before it is opened, so that no FIFO's writer wakes, and again once it is open.
static int open_if_image(const char *Path, const struct loop_info64 &Info)
{
    dev_t Device = static_cast<dev_t>(Info.lo_device);
    ino_t Inode = static_cast<ino_t>(Info.lo_inode);
    struct stat Status;
    if (stat(Path, &Status) != 0 ||
        !is_the_file(Device, Inode, S_ISREG(Status.st_mode), Status.st_dev, Status.st_ino))
        return -1;
    int Fd = open(Path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd >= 0 && (fstat(Fd, &Status) != 0 || !is_the_file(Device, Inode, S_ISREG(Status.st_mode),
                                                            Status.st_dev, Status.st_ino))) {
        close(Fd);
        Fd = -1;
    }
    return Fd;
}

// Opens the image Info names from the name Named it had where the loop was set up: that
// name, each tail of it (a chroot, whose root was somewhere up that name), and each tail
// beneath each mount of the image's file system here (a mount namespace, a bind mount of
// one of its folders: the image's name within the folder mounted is one of the tails);
// -1 where none of them is that file.
static int find_image(const char *Named, const struct loop_info64 &Info)
{
    dev_t Device = static_cast<dev_t>(Info.lo_device);
    char Point[4096], Path[8200];
    for (const char *Tail = Named; Tail != nullptr; Tail = std::strchr(Tail + 1, '/')) {
        int Fd = open_if_image(Tail, Info);
        for (unsigned Nth = 0;
             Fd < 0 && Nth < 64 && mount_of_device(Device, Nth, Point, sizeof Point); ++Nth) {
            std::snprintf(Path, sizeof Path, "%s%s", std::strcmp(Point, "/") == 0 ? "" : Point,
                          Tail);
            Fd = open_if_image(Path, Info);
        }
        if (Fd >= 0)
            return Fd;
    }
    return -1;
}
#endif

bool loop_image(dev_t Loop, int *Image, dev_t *Device, long long *Start)
{
    *Image = -1;
    *Device = 0;
#if defined(__linux__)
    char Sys[128], Folder[4096], Node[4200], Named[4096];
    std::snprintf(Sys, sizeof Sys, "/sys/dev/block/%u:%u", major(Loop), minor(Loop));
    if (realpath(Sys, Folder) == nullptr)
        return false;
    // The loop device is asked itself: looked at before it is opened, as any node in /dev.
    std::snprintf(Node, sizeof Node, "/dev/%s", std::strrchr(Folder, '/') + 1);
    struct stat Status;
    if (stat(Node, &Status) != 0 || !S_ISBLK(Status.st_mode) || Status.st_rdev != Loop)
        return false;
    int Fd = open(Node, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct loop_info64 Info;
    bool Asked = Fd >= 0 && fstat(Fd, &Status) == 0 && S_ISBLK(Status.st_mode) &&
                 Status.st_rdev == Loop && ioctl(Fd, LOOP_GET_STATUS64, &Info) == 0;
    if (Fd >= 0)
        close(Fd);
    if (!Asked)
        return false;
    if (Start != nullptr)
        *Start = static_cast<long long>(Info.lo_offset);
    // A loop over a block device: the kernel gives that device's number.
    if (Info.lo_rdevice != 0) {
        *Device = static_cast<dev_t>(Info.lo_rdevice);
        return true;
    }
    std::snprintf(Node, sizeof Node, "%s/loop/backing_file", Folder);
    int Text = open(Node, O_RDONLY | O_CLOEXEC);
    ssize_t Got = Text >= 0 ? read(Text, Named, sizeof Named - 1) : -1;
    if (Text >= 0)
        close(Text);
    if (Got <= 0)
        return false;
    Named[Got] = '\0';
    Named[std::strcspn(Named, "\n")] = '\0';
    if (Named[0] != '/')
        return false;
    *Image = find_image(Named, Info);
    return *Image >= 0;
#else
    (void)Loop;
    return false;
#endif
}
