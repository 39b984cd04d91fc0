// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The delete of the test file on POSIX systems: the file goes while the run still holds it,
// through a folder of the run's own, so the name taken off is the very file the run judged,
// and no step of it ever replaces a name.

#include "platform/platform.h"
#include "delete_rules.h"
#include "held_file.h"
#include "place.h"
#include "report.h"
#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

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

// EPERM where the folder of the file takes no unlink at all (append-only or immutable): then
// nothing may be made in it for the delete either, which could not be removed again.
static int removal_refused()
{
#if defined(FS_IOC_GETFLAGS) && defined(FS_APPEND_FL) && defined(FS_IMMUTABLE_FL)
    int Here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int Attributes = 0;
    bool Refused = Here >= 0 && ioctl(Here, FS_IOC_GETFLAGS, &Attributes) == 0 &&
                   (Attributes & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    if (Here >= 0)
        close(Here);
    return Refused ? EPERM : 0;
#else
    return 0;
#endif
}

// Makes the run's own folder beside the file, mode 0700 with a name no one can guess, and holds
// it, so that no other run takes it for a leftover; its descriptor and Name, or -1.
static int make_folder(char (&Name)[32])
{
    std::snprintf(Name, sizeof Name, "%sXXXXXX", FolderPrefix);
    if (mkdtemp(Name) == nullptr)
        return -1;
    chmod(Name, 0700);  // a umask may have taken bits off
    int Folder = open(Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Folder < 0) {
        rmdir(Name);
        return -1;
    }
    flock(Folder, LOCK_EX | LOCK_NB);  // where the file system has no locks, it goes on without
    return Folder;
}

// Removes the folder made for the delete, if it is empty, and lets it go.
static void remove_folder(const char *Name, int Folder)
{
    unlinkat(AT_FDCWD, Name, AT_REMOVEDIR);
    close(Folder);
}

// Moves the name Path into Folder, never replacing: 0, or the error that stops it.
static int move_in(const char *Path, int Folder)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, Path, Folder, NameInFolder, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A file system without a rename that refuses to replace: a plain one, into the folder just
    // made, where nothing stands. A hard link and the unlink of Path would leave a moment in
    // which a file moved onto Path meanwhile were unlinked.
    struct stat There;
    if (fstatat(Folder, NameInFolder, &There, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return renameat(AT_FDCWD, Path, Folder, NameInFolder) == 0 ? 0 : errno;
}

// Moves the file in Folder back to Path, unless something has that name: true once it is there.
// Without a rename that refuses to replace it stays where it is.
static bool move_out(int Folder, const char *Path)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    return renameat2(Folder, NameInFolder, AT_FDCWD, Path, RENAME_NOREPLACE) == 0;
#else
    (void)Folder, (void)Path;
    return false;
#endif
}

// The full path of the file in the folder Name, for the line that says where it stays.
static void path_in_folder(const char *Name, char *Into, std::size_t Bytes)
{
    char Here[4096];
    if (getcwd(Here, sizeof Here) == nullptr)
        std::snprintf(Into, Bytes, "%s/%s", Name, NameInFolder);
    else
        std::snprintf(Into, Bytes, "%s%s%s/%s", Here, Here[1] == '\0' ? "" : "/", Name,
                      NameInFolder);
}

// Takes the name Path off the held file Held: the file moves into a folder of the run's own,
// where it is unlinked once the folder shows it as the file held; a file found there that is
// not goes back. 0 when the file has gone or another one has the name now, else the error that
// leaves it on the disk.
static int remove_name(const char *Path, const struct stat &Held)
{
    if (int Refused = removal_refused())
        return Refused;
    char Name[32];
    int Folder = make_folder(Name);
    if (Folder < 0) {
        // No folder can be made (a full disk, a name it refuses): the name itself goes right
        // after a look, while the lock keeps every other run off the file.
        int Result = unlink_if_held(Path, Held);
        return Result > 0 ? Result : 0;
    }
    int Error = move_in(Path, Folder);
    if (Error == ENOENT) {
        // Gone already, or the folder was taken away at once (another run's clean-up): the name
        // goes as above, if it still shows the file.
        remove_folder(Name, Folder);
        int Result = unlink_if_held(Path, Held);
        return Result > 0 ? Result : 0;
    }
    if (Error == EEXIST) {
        // Something was put in the folder, by one who found its name: it is not the run's alone.
        // It loses its marks and stays as it is; the name goes as where no folder can be made.
        fchmod(Folder, 0755);
        remove_folder(Name, Folder);
        int Result = unlink_if_held(Path, Held);
        return Result > 0 ? Result : 0;
    }
    if (Error != 0) {
        remove_folder(Name, Folder);
        return Error;  // out of reach where it is
    }
    struct stat Found;
    if (fstatat(Folder, NameInFolder, &Found, AT_SYMLINK_NOFOLLOW) != 0) {
        remove_folder(Name, Folder);
        return 0;
    }
    if (!same_file(Found, Held)) {
        // Another file, moved onto the name between the look and the move: back under its own
        // name. Where that cannot be, the folder loses its marks, so no run takes it for one of
        // its own.
        if (!move_out(Folder, Path))
            fchmod(Folder, 0755);
        remove_folder(Name, Folder);
        return 0;
    }
    if (unlinkat(Folder, NameInFolder, 0) == 0) {
        remove_folder(Name, Folder);
        return 0;
    }
    Error = errno;
    // Left on the disk: under the name the operator knows, unless another file has taken it
    // meanwhile. Then it stays in the folder, whose marks let the next run remove it, and the
    // line says where.
    if (move_out(Folder, Path)) {
        remove_folder(Name, Folder);
        return Error;
    }
    char Where[4200];
    path_in_folder(Name, Where, sizeof Where);
    report_left(Where, Error);
    close(Folder);
    return 0;
}

// Removes the folder Name if it is one an earlier run left in the middle of its delete (killed
// there), with the test file it still holds; anything else is left as it is.
static void remove_if_leftover(const char *Name)
{
    int Folder = open(Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Folder < 0)
        return;
    FolderSeen Seen;
    struct stat Status, File = {};
    int FileFd = -1;
    if (fstat(Folder, &Status) == 0) {
        Seen.Directory = S_ISDIR(Status.st_mode);
        Seen.UsersOwn = Status.st_uid == geteuid();
        Seen.Mode = Status.st_mode & 07777;
        Seen.Held = flock(Folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    int Listed = dup(Folder);
    DIR *Entries = Listed >= 0 ? fdopendir(Listed) : nullptr;
    if (Entries == nullptr) {
        if (Listed >= 0)
            close(Listed);
        Seen.Entries = -1;
    }
    while (Entries != nullptr) {
        struct dirent *Entry = readdir(Entries);
        if (Entry == nullptr)
            break;
        if (std::strcmp(Entry->d_name, ".") == 0 || std::strcmp(Entry->d_name, "..") == 0)
            continue;
        ++Seen.Entries;
        Seen.OnlyTestName = std::strcmp(Entry->d_name, NameInFolder) == 0;
    }
    if (Entries != nullptr)
        closedir(Entries);
    struct stat ByName;
    if (Seen.Entries == 1 && Seen.OnlyTestName &&
        fstatat(Folder, NameInFolder, &ByName, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ByName.st_mode))
        FileFd =
            openat(Folder, NameInFolder, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (FileFd >= 0 && fstat(FileFd, &File) == 0 && same_file(File, ByName)) {
        Seen.FilePlain = S_ISREG(File.st_mode) && File.st_nlink == 1;
        Seen.FileUsersOwn = users_own(File);
        Seen.FileHeld = !hold(FileFd);
    }
    if (runs_leftover(Seen)) {
        struct stat Now;
        if (FileFd >= 0 && fstatat(Folder, NameInFolder, &Now, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(Now, File))
            unlinkat(Folder, NameInFolder, 0);
        if (lstat(Name, &Now) == 0 && same_file(Now, Status))
            unlinkat(AT_FDCWD, Name, AT_REMOVEDIR);  // only an empty folder goes
    }
    if (FileFd >= 0)
        close(FileFd);
    close(Folder);
}

// Removes what earlier runs left in the middle of their delete, in the folder of the file.
static void remove_leftovers()
{
    DIR *Here = opendir(".");
    if (Here == nullptr)
        return;
    while (struct dirent *Entry = readdir(Here))
        if (folder_name(Entry->d_name))
            remove_if_leftover(Entry->d_name);
    closedir(Here);
}

// Holds the leftover named Path, where this run could have used it: a plain file with one name,
// the user's own, opened for writing, that no live run holds. Its descriptor, or -1.
static int hold_leftover(const char *Path)
{
    struct stat ByName, Held;
    if (lstat(Path, &ByName) != 0 || !S_ISREG(ByName.st_mode) || ByName.st_nlink != 1)
        return -1;
    int Fd = open(Path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0)
        return -1;
    if (fstat(Fd, &Held) != 0 || !same_file(Held, ByName) || !users_own(Held) || !hold(Fd)) {
        close(Fd);
        return -1;
    }
    return Fd;
}

int delete_file(const char *Name)
{
    // The delete may wait on a file system that stops answering: the terminal is the
    // operator's again before it starts.
    give_terminal_back();
    const char *Path = native_name(Name);
    if (Path == nullptr)
        return 0;
    remove_leftovers();
    // The run's own file is still held, its lock kept since the close, so nothing that waits for
    // the lock comes between; a leftover is held here first.
    int Fd = Opened ? KeptFd : hold_leftover(Path);
    KeptFd = -1;
    if (Fd < 0)
        return 0;
    int Error = 0;
    struct stat Held, ByName;
    // Gone already (no name left, or another file has the name now), or out of reach.
    if (fstat(Fd, &Held) != 0)
        Error = errno;
    else if (Held.st_nlink == 0)
        Error = 0;
    else if (lstat(Path, &ByName) != 0)
        Error = errno == ENOENT ? 0 : errno;
    else if (same_file(ByName, Held))
        Error = remove_name(Path, Held);
    close(Fd);
    return Error;
}

void delete_open_file_now()
{
    // The look and the unlink alone, the fewest calls that take the name off: a move aside
    // first would leave the file in the run's folder if a SIGKILL came between them. The lock
    // of the open file keeps other runs off it meanwhile.
    int Saved = errno;
    struct stat Held;
    const char *Path = TheFile.Path;
    if (TheFile.Fd >= 0 && Path != nullptr && fstat(TheFile.Fd, &Held) == 0)
        unlink_if_held(Path, Held);
    errno = Saved;
}
