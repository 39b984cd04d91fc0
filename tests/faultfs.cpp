// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// faultfs: a small in-memory FUSE file system whose data path goes wrong on command.
//
//   faultfs MOUNTPOINT        (runs in the foreground, single-threaded)
//
// Writing to MOUNTPOINT/.fault arms a fault or sets a delay:
//   "word N"   the Nth data read from now returns one word changed
//   "bit N"    the Nth data read from now returns one bit flipped
//   "short N"  the Nth data read from now returns half the bytes asked for
//   "eio N"    the Nth data read from now fails with EIO
//   "flaky N"  the Nth data read from now and every second one after it return one word changed
//   "stall N"  the Nth data read from now returns one word changed, and every data read after
//              it is never answered, as a disk that stops answering: the daemon, single-
//              threaded, answers nothing more until it is told to end (SIGTERM)
//   "stalleio N"  the same, the Nth data read failing with EIO
//   "none"     disarms
//   "slow US"  every data read and write first sleeps US microseconds
//   "sync E"   every fsync and fdatasync fails with E: EIO, ENOSPC or EDQUOT ("sync 0": none)
// Reading it tells "idle", "armed" or "fired", then the count of data reads so far.
// Files are opened for direct I/O, so every read(2) of a program is one read here.

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string Control = "/.fault";

struct Node {
    std::vector<char> Data;
    mode_t Mode;
};

std::map<std::string, Node> Files;

enum class Fault { None, Word, Bit, Short, Eio, Stall, StallEio, Flaky };
Fault Armed = Fault::None;
long Countdown = 0;
bool Fired = false;
bool Stalled = false;  // no data read is answered any more
long DataReads = 0;
long DelayUs = 0;
int SyncError = 0;

std::string control_text()
{
    const char *State = Fired ? "fired" : Armed != Fault::None ? "armed" : "idle";
    return std::string(State) + " " + std::to_string(DataReads) + "\n";
}

void command(const std::string &Text)
{
    char Word[16] = {0};
    long Number = 0;
    if (std::sscanf(Text.c_str(), "%15s %ld", Word, &Number) < 1)
        return;
    std::string Name = Word;
    if (Name == "slow") {
        DelayUs = Number;
        return;
    }
    if (Name == "sync") {
        char Error[16] = {0};
        std::sscanf(Text.c_str(), "%*s %15s", Error);
        std::string Code = Error;
        SyncError = Code == "EIO" ? EIO : Code == "ENOSPC" ? ENOSPC : Code == "EDQUOT" ? EDQUOT : 0;
        return;
    }
    Fired = false;
    Countdown = Number;
    Armed = Name == "word"    ? Fault::Word
            : Name == "bit"   ? Fault::Bit
            : Name == "short" ? Fault::Short
            : Name == "eio"   ? Fault::Eio
            : Name == "stall" ? Fault::Stall
            : Name == "stalleio" ? Fault::StallEio
            : Name == "flaky" ? Fault::Flaky
                              : Fault::None;
}

int fs_getattr(const char *Path, struct stat *St, struct fuse_file_info *)
{
    std::memset(St, 0, sizeof *St);
    St->st_uid = getuid();
    St->st_gid = getgid();
    if (std::strcmp(Path, "/") == 0) {
        St->st_mode = S_IFDIR | 0777;
        St->st_nlink = 2;
        return 0;
    }
    if (Path == Control) {
        St->st_mode = S_IFREG | 0666;
        St->st_nlink = 1;
        return 0;
    }
    auto It = Files.find(Path);
    if (It == Files.end())
        return -ENOENT;
    St->st_mode = It->second.Mode;
    St->st_nlink = 1;
    St->st_size = static_cast<off_t>(It->second.Data.size());
    St->st_blocks = (St->st_size + 511) / 512;
    return 0;
}

int fs_readdir(const char *, void *Buf, fuse_fill_dir_t Fill, off_t, struct fuse_file_info *,
               enum fuse_readdir_flags)
{
    Fill(Buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    Fill(Buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (auto &Entry : Files)
        Fill(Buf, Entry.first.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int fs_create(const char *Path, mode_t Mode, struct fuse_file_info *Fi)
{
    if (Path == Control)
        return -EEXIST;
    Node &File = Files[Path];
    File.Mode = S_IFREG | (Mode & 07777);
    Fi->direct_io = 1;
    return 0;
}

int fs_open(const char *Path, struct fuse_file_info *Fi)
{
    Fi->direct_io = 1;
    if (Path == Control)
        return 0;
    auto It = Files.find(Path);
    if (It == Files.end())
        return -ENOENT;
    if (Fi->flags & O_TRUNC)
        It->second.Data.clear();
    return 0;
}

int fs_read(const char *Path, char *Buf, size_t Size, off_t Offset, struct fuse_file_info *)
{
    if (Path == Control) {
        std::string Text = control_text();
        if (Offset >= static_cast<off_t>(Text.size()))
            return 0;
        size_t Count = std::min(Size, Text.size() - static_cast<size_t>(Offset));
        std::memcpy(Buf, Text.data() + Offset, Count);
        return static_cast<int>(Count);
    }
    auto It = Files.find(Path);
    if (It == Files.end())
        return -ENOENT;
    if (DelayUs > 0)
        usleep(static_cast<useconds_t>(DelayUs));
    // A stalled disk answers nothing until the daemon is told to end.
    while (Stalled && !fuse_session_exited(fuse_get_session(fuse_get_context()->fuse)))
        sleep(1);
    if (Stalled)
        return -EIO;
    ++DataReads;
    const std::vector<char> &Data = It->second.Data;
    if (Offset >= static_cast<off_t>(Data.size()))
        return 0;
    size_t Count = std::min(Size, Data.size() - static_cast<size_t>(Offset));
    std::memcpy(Buf, Data.data() + Offset, Count);

    if (Armed != Fault::None && --Countdown <= 0) {
        Fault Now = Armed;
        Armed = Now == Fault::Flaky ? Fault::Flaky : Fault::None;
        Countdown = 2;
        Fired = true;
        size_t Middle = (Count / 2) & ~static_cast<size_t>(1);
        switch (Now) {
        case Fault::Stall: Stalled = true; [[fallthrough]];
        case Fault::Flaky: [[fallthrough]];
        case Fault::Word: Buf[Middle] = static_cast<char>(Buf[Middle] + 1); break;
        case Fault::Bit: Buf[Middle + 1] = static_cast<char>(Buf[Middle + 1] ^ 0x10); break;
        case Fault::Short: return static_cast<int>(Count / 2);
        case Fault::StallEio: Stalled = true; return -EIO;
        case Fault::Eio: return -EIO;
        case Fault::None: break;
        }
    }
    return static_cast<int>(Count);
}

int fs_write(const char *Path, const char *Buf, size_t Size, off_t Offset, struct fuse_file_info *)
{
    if (Path == Control) {
        command(std::string(Buf, Size));
        return static_cast<int>(Size);
    }
    auto It = Files.find(Path);
    if (It == Files.end())
        return -ENOENT;
    if (DelayUs > 0)
        usleep(static_cast<useconds_t>(DelayUs));
    std::vector<char> &Data = It->second.Data;
    if (Data.size() < static_cast<size_t>(Offset) + Size)
        Data.resize(static_cast<size_t>(Offset) + Size);
    std::memcpy(Data.data() + Offset, Buf, Size);
    return static_cast<int>(Size);
}

int fs_truncate(const char *Path, off_t Size, struct fuse_file_info *)
{
    if (Path == Control)
        return 0;
    auto It = Files.find(Path);
    if (It == Files.end())
        return -ENOENT;
    It->second.Data.resize(static_cast<size_t>(Size));
    return 0;
}

int fs_unlink(const char *Path)
{
    return Files.erase(Path) == 1 ? 0 : -ENOENT;
}

// A name moved, as a run's clean-up moves its file aside before deleting it.
int fs_rename(const char *From, const char *To, unsigned int Flags)
{
    auto It = Files.find(From);
    if (It == Files.end() || From == Control)
        return -ENOENT;
    if ((Flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0)
        return -EINVAL;
    if ((Flags & RENAME_NOREPLACE) != 0 && Files.count(To) != 0)
        return -EEXIST;
    Node Moved = std::move(It->second);
    Files.erase(It);
    Files[To] = std::move(Moved);
    return 0;
}

int fs_ok_mode(const char *, mode_t, struct fuse_file_info *)
{
    return 0;
}
int fs_ok_owner(const char *, uid_t, gid_t, struct fuse_file_info *)
{
    return 0;
}
int fs_ok_times(const char *, const struct timespec *, struct fuse_file_info *)
{
    return 0;
}
int fs_sync(const char *, int, struct fuse_file_info *)
{
    return -SyncError;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: faultfs MOUNTPOINT [SOURCE]\n");
        return 2;
    }
    struct fuse_operations Ops {};
    Ops.getattr = fs_getattr;
    Ops.readdir = fs_readdir;
    Ops.create = fs_create;
    Ops.open = fs_open;
    Ops.read = fs_read;
    Ops.write = fs_write;
    Ops.truncate = fs_truncate;
    Ops.unlink = fs_unlink;
    Ops.rename = fs_rename;
    Ops.chmod = fs_ok_mode;
    Ops.chown = fs_ok_owner;
    Ops.utimens = fs_ok_times;
    Ops.fsync = fs_sync;
    // SOURCE is what the mount table names as the mount's source.
    char Prog[] = "faultfs", Fg[] = "-f", Single[] = "-s", Option[] = "-o";
    std::string Source = argc == 3 ? std::string("subtype=faultfs,fsname=") + argv[2] : "";
    char *Args[] = {Prog, Fg, Single, argv[1], Option, Source.data(), nullptr};
    return fuse_main(argc == 3 ? 6 : 4, Args, &Ops, nullptr);
}
