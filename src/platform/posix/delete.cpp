// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The delete of the test file on POSIX systems: the name is taken off the very file the run
// judged and no other, and no step of it ever replaces a name.

#include "platform/platform.h"
#include "held_file.h"
#include "place.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static bool same_file(const struct stat &A, const struct stat &B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Unlinks Name if it still shows the file Held: 0 once it is unlinked, -1 where another file
// or none has the name now (left alone), else the error of the unlink. The look and the unlink
// are two calls in a row; no call of the system unlinks a name only if it shows a given file.
static int unlink_if_held(const char *Name, const struct stat &Held)
{
    struct stat Now;
    if (lstat(Name, &Now) != 0 || !same_file(Now, Held))
        return -1;
    return unlink(Name) == 0 ? 0 : errno;
}

enum class Moved { Yes, Taken, No };

// Moves the name From to To unless something has the name To (Taken); No, with errno, where it
// cannot. Where the file system has no rename that refuses to replace, a hard link makes the
// new name (link refuses one that exists) and the old name goes after a look that it still
// shows the same file. The window left lies between that look and the unlink, two calls in a
// row, and only a file moved onto the run's own name within it would go; a rename that
// replaces would destroy whatever anyone had put at To, at any time before, past recovery.
static Moved move_name(const char *From, const char *To)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0)
        return Moved::Yes;
    if (errno == EEXIST)
        return Moved::Taken;
    if (errno != EINVAL && errno != ENOSYS)
        return Moved::No;
#endif
    if (link(From, To) != 0)
        return errno == EEXIST ? Moved::Taken : Moved::No;
    struct stat Made;
    if (lstat(To, &Made) != 0)
        return Moved::No;
    int Result = unlink_if_held(From, Made);
    if (Result > 0) {
        unlink_if_held(To, Made);  // the file keeps the one name it had
        errno = Result;
        return Moved::No;
    }
    return Moved::Yes;  // what From showed is at To; a file put at From meanwhile stays there
}

// The names the file is moved to for a moment, in an 8.3 form every file system takes: CR and
// the process id in six hex digits, then, where something has that name, CR and six random
// ones.
static const int AsideNames = 4;

static void aside_name(char (&Name)[16], int Try)
{
    unsigned long Part = static_cast<unsigned long>(getpid());
    if (Try > 0) {
        struct timespec Now;
        clock_gettime(CLOCK_MONOTONIC, &Now);
        Part = (Part * 2654435761UL) ^ (static_cast<unsigned long>(Now.tv_nsec) * 40503UL) ^
               (static_cast<unsigned long>(Now.tv_sec) << 7) ^ static_cast<unsigned long>(Try);
        Part ^= Part >> 24;
    }
    std::snprintf(Name, sizeof Name, "CR%06lX.TMP", Part & 0xFFFFFF);
}

// Takes the name Path off the held file Held, open as Fd, which is closed here where a file
// system cannot remove a name that is open; 0 when the file has gone or another one has the
// name now, else the error that leaves it on the disk.
static int remove_name(const char *Path, const struct stat &Held, int &Fd)
{
    // The name goes first to one of this run's own: the file found under it then is the one
    // judged, so a file moved onto the name meanwhile is never deleted, and once the lock goes
    // with the close no other run can find the held file to use it. Where every aside name is
    // taken, or no move can be made, the name itself goes right after the look: the same
    // window as a hard link's, on the run's own name, and no other name is touched.
    char Aside[16];
    Moved How = Moved::No;
    for (int Try = 0; Try < AsideNames && (Try == 0 || How == Moved::Taken); ++Try) {
        aside_name(Aside, Try);
        How = move_name(Path, Aside);
    }
    const char *Name = Path;
    if (How == Moved::Yes) {
        struct stat Found;
        if (lstat(Aside, &Found) != 0 || !same_file(Found, Held)) {
            move_name(Aside, Path);  // another file, moved onto the name meanwhile: put back
            return 0;
        }
        Name = Aside;
    }
    int Result = unlink_if_held(Name, Held);
    if (Result > 0 && Fd >= 0) {
        close(Fd);  // some file systems can remove a name once it is no longer open
        Fd = -1;
        Result = unlink_if_held(Name, Held);
    }
    if (Result > 0 && Name == Aside)
        move_name(Aside, Path);  // left on the disk: under the name the operator knows
    return Result > 0 ? Result : 0;
}

int delete_file(const char *Name)
{
    const char *Path = native_name(Name);
    struct stat ByName;
    if (Path == nullptr || lstat(Path, &ByName) != 0 || !S_ISREG(ByName.st_mode))
        return 0;
    if (Opened ? ByName.st_dev != OpenedDevice || ByName.st_ino != OpenedInode
               : ByName.st_nlink != 1)
        return 0;
    // A leftover is deleted only if this run could have used it: opened for writing, the very
    // file the name showed, and the user's own. Holding it keeps other runs off it.
    int Fd =
        open(Path, (Opened ? O_RDONLY : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0)
        return Opened && errno != ENOENT ? errno : 0;  // the run's own file, out of its reach
    struct stat Held;
    if (fstat(Fd, &Held) != 0 || !same_file(Held, ByName) || !(Opened || users_own(Held)) ||
        !hold(Fd)) {
        close(Fd);
        return 0;
    }
    int Error = remove_name(Path, Held, Fd);
    if (Fd >= 0)
        close(Fd);
    return Error;
}

void delete_open_file_now()
{
    // The look and the unlink alone, the fewest calls that take the name off: a move aside
    // first would leave the file under the aside name if a SIGKILL came between them. The lock
    // of the open file keeps other runs off it meanwhile.
    int Saved = errno;
    struct stat Held;
    const char *Path = TheFile.Path;
    if (TheFile.Fd >= 0 && Path != nullptr && fstat(TheFile.Fd, &Held) == 0)
        unlink_if_held(Path, Held);
    errno = Saved;
}
