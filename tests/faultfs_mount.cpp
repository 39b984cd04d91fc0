// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
#include "faultfs_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Runs the faultfs daemon as a child process on a scratch directory and talks to it through the
// .fault file at the mount's root. The constructor returns once that file shows up on a new
// device, or else leaves the reason in Why. Pid is above zero only while a child is left to reap,
// which the destructor and end_daemon() both rely on.
FaultFs::FaultFs(const std::string &Source)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        struct stat Device;
        if (stat("/dev/fuse", &Device) != 0)
            Why = "/dev/fuse is missing here, so no FUSE file system can be mounted: load the "
                  "fuse module (modprobe fuse), and in a chroot or container bind the host's "
                  "/dev/fuse into it";
        else
            Why = "/dev/fuse may not be opened by this user, so no FUSE file system can be "
                  "mounted: run the tests as root, or give /dev/fuse the mode 0666 that the "
                  "kernel gives it (chmod 0666 /dev/fuse; a container may have made it 0600)";
        return;
    }
    struct stat Before;
    stat(Mount.path().c_str(), &Before);
    Pid = fork();
    if (Pid == 0) {
        int Null = open("/dev/null", O_RDWR);
        dup2(Null, STDIN_FILENO);
        dup2(Null, STDOUT_FILENO);
        if (Source.empty())
            execl(FAULTFS_BINARY, "faultfs", Mount.path().c_str(), static_cast<char *>(nullptr));
        else
            execl(FAULTFS_BINARY, "faultfs", Mount.path().c_str(), Source.c_str(),
                  static_cast<char *>(nullptr));
        // Reached only if execl failed; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // 500 tries 10 ms apart wait about 5 seconds; after that Pid stays set, so the destructor
    // still ends the child.
    for (int Try = 0; Try < 500; ++Try) {
        struct stat Now;
        // A changed st_dev shows that the file belongs to the new mount, not to the directory
        // beneath it.
        if (stat((Mount.path() + "/.fault").c_str(), &Now) == 0 && Now.st_dev != Before.st_dev) {
            Mounted = true;
            return;
        }
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
            // Already reaped, so the destructor must not signal a number the system may reuse.
            Pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Why = "faultfs could not be mounted here (FUSE not permitted?)";
}

FaultFs::~FaultFs()
{
    // MNT_DETACH takes the mount out of the tree even while files on it are open.
    if (Mounted && umount2(Mount.path().c_str(), MNT_DETACH) != 0) {
        // Not root: the FUSE helper may unmount what it mounted; nothing more to do if not.
        std::string Command = "fusermount3 -uz '" + Mount.path() + "' 2>/dev/null";
        [[maybe_unused]] int Unmounted = std::system(Command.c_str());
    }
    if (Pid > 0) {
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
    }
}

void FaultFs::end_daemon()
{
    if (Pid > 0) {
        kill(Pid, SIGTERM);
        waitpid(Pid, nullptr, 0);
        // Keeps the destructor from signalling and reaping again; the mount itself stays until
        // then.
        Pid = -1;
    }
}

void FaultFs::command(const std::string &Text)
{
    write_file(path() + "/.fault", Text + "\n");
}

std::string FaultFs::state()
{
    return read_file(path() + "/.fault");
}
