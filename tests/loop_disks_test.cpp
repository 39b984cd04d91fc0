// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Real file systems in images on loop devices: every pass must reach the device, counted by
// the loop device's own statistics, and a word changed on the disk under every cache must
// end the run as failed. Needs root and the file systems' tools; skips, saying why, without.

#include <fcntl.h>
#include <signal.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "evidence_lines.h"
#include "harness.h"
#include "screens.h"

using namespace screen;

namespace {

const double FileBytes = 7618560;

bool run(const std::string &Command)
{
    return std::system((Command + " >/dev/null 2>&1").c_str()) == 0;
}

bool have(const std::string &Tool)
{
    return run("command -v " + Tool);
}

// Whether a mount namespace of its own can be made private here: not where / is no mount
// point (a chroot, as a package builder's).
bool private_mounts()
{
    return run("unshare --mount --propagation private true >/dev/null 2>&1");
}

enum class Held {
    Nothing,
    Mapped,       // another process maps the file and touches every page
    StartLocked,  // another process maps and locks its first 64 KiB
    MappedNoProc,  // mapped, and the run is made where /proc is hidden
    // Mapped, and the run is made in a chroot without /proc, in the scratch directory that
    // holds the image (found by a tail of the name /sys gives), or apart from it.
    MappedInAChroot,
    MappedInAChrootWithoutTheImage,
    // Mapped, and the run is made in a mount namespace where the image's folder is hidden,
    // and bound elsewhere: found beneath that mount of its file system.
    MappedWhereTheImagesFolderIsBoundElsewhere
};

// What a changed word gives: caught as failed; caught where it lies in the first 64 KiB; or,
// where nothing can read past the cache, never "passed".
enum class Outcome { Failed, FailedInTheLockedStart, NotPassed };

struct FileSystem : Named {
    const char *Make;    // makes the file system in the image named by $1
    const char *Mount;   // mounts device $1 on directory $2
    const char *Within;  // where in the mount the run is made
    const char *Tools;   // what it needs, for the skip message
    unsigned Sector;     // the loop device's logical block size
    Held By;             // what another process does to the file meanwhile
    Outcome Expected;    // once a word is changed on the disk
    // More options for losetup.
    const char *Attach = "";
    // The loop device reads another loop device, with direct I/O, over the image.
    bool OverALoop = false;
};

// How a loop device reads its image: through the image's page cache, with direct I/O, or with
// it where the image's file system takes it (tmpfs only from Linux 6.6 on).
enum class DirectIo { Off, On, WhereTaken };

// A file system in a sparse image on a loop device, mounted in a scratch directory: the
// image there too, or at ImageAt, read as Direct says.
class LoopDisk {
  public:
    LoopDisk(const FileSystem &Fs, const ScratchDir &Dir, const std::string &ImageAt = "",
             DirectIo Direct = DirectIo::On)
        : Image(ImageAt.empty() ? Dir.file("disk.img") : ImageAt)
    {
        Mounted = Dir.file("mnt");
        mkdir(Mounted.c_str(), 0755);
        if (!run("truncate -s 512M '" + Image + "'") || !shell(Fs.Make, Image))
            return;
        std::string Under = Image;
        if (Fs.OverALoop) {
            Lower = attach("--sector-size " + std::to_string(Fs.Sector) + " --direct-io=on", Image);
            if (Lower.empty())
                return;
            Under = Lower;
        }
        Device = attach(std::string(Fs.Attach) + " --sector-size " + std::to_string(Fs.Sector) +
                            (Direct != DirectIo::Off ? " --direct-io=on" : " --direct-io=off"),
                        Under);
        if (Device.empty())
            return;
        // A disk whose blocks are larger than the loop device's sectors takes no direct I/O
        // from it: no disk the run could prove, so no such case here.
        std::ifstream Dio("/sys/block/" + Device.substr(Device.rfind('/') + 1) + "/loop/dio");
        char On = '0';
        if (Direct == DirectIo::On && (!(Dio >> On) || On != '1'))
            return;
        IsMounted = shell(Fs.Mount, Device, Mounted);
        Here = Mounted + Fs.Within;
        if (IsMounted)
            chmod(Mounted.c_str(), 0777);
    }

    // Runs Script (no single quotes in it) with $1 and $2 set.
    static bool shell(const std::string &Script, const std::string &One,
                      const std::string &Two = "")
    {
        return run("sh -c '" + Script + "' sh '" + One + "' '" + Two + "'");
    }

    // Attaches a loop device to Backing with losetup's Options: its name, or "" where none.
    static std::string attach(const std::string &Options, const std::string &Backing)
    {
        std::FILE *Out =
            popen(("losetup -f --show " + Options + " '" + Backing + "'").c_str(), "r");
        char Line[64] = {0};
        bool Attached = Out != nullptr && std::fgets(Line, sizeof Line, Out) != nullptr;
        if (Out != nullptr)
            pclose(Out);
        std::string Name = Attached ? Line : "";
        Name.erase(Name.find_last_not_of('\n') + 1);
        return Name;
    }

    ~LoopDisk()
    {
        if (IsMounted && !run("umount -R '" + Mounted + "'"))
            run("umount -l '" + Mounted + "'");
        if (!Device.empty())
            run("losetup -d " + Device);
        if (!Lower.empty())
            run("losetup -d " + Lower);
    }

    bool ready() const { return IsMounted; }
    const std::string &device() const { return Device; }
    const std::string &path() const { return Here; }
    std::string test_file() const { return Here + "/CROSSRUN.TMP"; }

    // Bytes read from the loop device so far, by its own statistics.
    long long bytes_read() const
    {
        std::ifstream Stat("/sys/block/" + Device.substr(Device.rfind('/') + 1) + "/stat");
        long long Ios, Merges, Sectors;
        return Stat >> Ios >> Merges >> Sectors ? Sectors * 512 : -1;
    }

    // Changes word 1 of every chunk where it lies in the image, with direct I/O, under the
    // loop device and every cache above it: the disk itself returns wrong words from now on.
    // Every copy is changed, since a file system may leave a stray one the file does not use.
    // The image is opened by its name, or At where another mount hides that name.
    bool change_a_word_on_the_disk(const std::string &At = "") const
    {
        // No sync(): the run put its data on the device itself, and a FUSE disk's writes go out
        // before each pass; a direct open of the image writes out what its own cache holds.
        // A sync would write back a FUSE daemon's pages mid-pass, and cost that pass its count.
        const std::string &Name = At.empty() ? Image : At;
        int Fd = open(Name.c_str(), O_RDWR | O_DIRECT);
        // An image in memory (tmpfs before Linux 6.6) has no cache to go past.
        if (Fd < 0 && errno == EINVAL)
            Fd = open(Name.c_str(), O_RDWR);
        if (Fd < 0)
            return false;
        const std::size_t Block = 1 << 20;
        void *Memory = nullptr;
        if (posix_memalign(&Memory, 4096, Block) != 0) {
            close(Fd);
            return false;
        }
        auto *Bytes = static_cast<unsigned char *>(Memory);
        unsigned char Start[64];  // words 0 to 31 of a chunk
        for (unsigned Word = 0; Word < 32; ++Word) {
            Start[2 * Word] = static_cast<unsigned char>(Word);
            Start[2 * Word + 1] = 0;
        }
        int Changed = 0;
        for (off_t At = 0; pread(Fd, Bytes, Block, At) == static_cast<ssize_t>(Block);
             At += Block) {
            bool Found = false;
            // Chunks lie on 512-byte boundaries in every file system's blocks.
            for (std::size_t Offset = 0; Offset < Block; Offset += 512)
                if (std::memcmp(Bytes + Offset, Start, sizeof Start) == 0) {
                    Bytes[Offset + 2] ^= 0x40;
                    Found = true;
                }
            if (Found && pwrite(Fd, Bytes, Block, At) == static_cast<ssize_t>(Block))
                ++Changed;
        }
        std::free(Memory);
        close(Fd);
        return Changed > 0;
    }

    // Changes word 1 of the file's first chunk where it lies in the image, found by the file
    // system's own map of the file: one word, inside the part another program keeps locked.
    bool change_a_word_at_the_start(const std::string &File) const
    {
        sync();
        int Fd = open(File.c_str(), O_RDONLY);
        if (Fd < 0)
            return false;
        alignas(struct fiemap) unsigned char
            Space[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
        auto *Map = reinterpret_cast<struct fiemap *>(Space);
        Map->fm_length = 4096;
        Map->fm_flags = FIEMAP_FLAG_SYNC;
        Map->fm_extent_count = 1;
        const struct fiemap_extent &Extent = Map->fm_extents[0];
        bool Mapped = ioctl(Fd, FS_IOC_FIEMAP, Map) == 0 && Map->fm_mapped_extents == 1 &&
                      (Extent.fe_flags & (FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_UNKNOWN |
                                          FIEMAP_EXTENT_DATA_INLINE)) == 0;
        close(Fd);
        if (!Mapped)
            return false;
        off_t At = static_cast<off_t>(Extent.fe_physical - Extent.fe_logical);
        int Disk = open(Image.c_str(), O_RDWR | O_DIRECT);
        void *Memory = nullptr;
        if (Disk < 0 || posix_memalign(&Memory, 4096, 4096) != 0) {
            if (Disk >= 0)
                close(Disk);
            return false;
        }
        auto *Bytes = static_cast<unsigned char *>(Memory);
        bool Changed = pread(Disk, Bytes, 4096, At) == 4096 && Bytes[2] == 1 && Bytes[3] == 0;
        if (Changed) {
            Bytes[2] ^= 0x40;
            Changed = pwrite(Disk, Bytes, 4096, At) == 4096;
        }
        std::free(Memory);
        close(Disk);
        return Changed;
    }

  private:
    std::string Image;
    std::string Mounted;
    std::string Here;
    std::string Device;
    std::string Lower;  // the loop device between it and the image, where there is one
    bool IsMounted = false;
};

// clang-format off
const char *const MakeExt4 = "mkfs.ext4 -q -F \"$1\"";
const char *const MountPlain = "mount \"$1\" \"$2\"";
const char *const Ext4Tools = "mkfs.ext4 (e2fsprogs)";
const FileSystem FileSystems[] = {
    {"Ext4", MakeExt4, MountPlain, "", Ext4Tools, 512, Held::Nothing, Outcome::Failed},
    {"Ext4Mapped", MakeExt4, MountPlain, "", Ext4Tools, 512, Held::Mapped, Outcome::Failed},
    {"Ext4StartLocked", MakeExt4, MountPlain, "", Ext4Tools, 512, Held::StartLocked,
     Outcome::FailedInTheLockedStart},
    {"Ext4MappedWithoutProc", MakeExt4, MountPlain, "", Ext4Tools, 512, Held::MappedNoProc,
     Outcome::Failed},
    {"Ext4MappedInAChroot", MakeExt4, MountPlain, "", Ext4Tools, 512, Held::MappedInAChroot,
     Outcome::Failed},
    {"Ext4MappedInAChrootWithoutTheImage", MakeExt4, MountPlain, "", Ext4Tools, 512,
     Held::MappedInAChrootWithoutTheImage, Outcome::NotPassed},
    {"Ext4MappedWhereTheImagesFolderIsBoundElsewhere", MakeExt4, MountPlain, "", Ext4Tools, 512,
     Held::MappedWhereTheImagesFolderIsBoundElsewhere, Outcome::Failed},
    {"Ext4On4096ByteSectorsMapped", "mkfs.ext4 -q -F -b 4096 \"$1\"", MountPlain, "",
     Ext4Tools, 4096, Held::Mapped, Outcome::Failed},
    {"Ext4DataJournalMapped", MakeExt4, "mount -o data=journal \"$1\" \"$2\"", "", Ext4Tools,
     512, Held::Mapped, Outcome::NotPassed},
    {"Xfs", "mkfs.xfs -q -f \"$1\"", MountPlain, "", "mkfs.xfs (xfsprogs)", 512, Held::Nothing,
     Outcome::Failed},
    {"XfsMapped", "mkfs.xfs -q -f \"$1\"", MountPlain, "", "mkfs.xfs (xfsprogs)", 512,
     Held::Mapped, Outcome::Failed},
    {"Btrfs", "mkfs.btrfs -q -f \"$1\"", MountPlain, "", "mkfs.btrfs (btrfs-progs)", 512,
     Held::Nothing, Outcome::Failed},
    {"BtrfsCompressZstd", "mkfs.btrfs -q -f \"$1\"", "mount -o compress=zstd \"$1\" \"$2\"", "",
     "mkfs.btrfs (btrfs-progs)", 512, Held::Nothing, Outcome::Failed},
    {"BtrfsCompressForceMapped", "mkfs.btrfs -q -f \"$1\"",
     "mount -o compress-force=zstd \"$1\" \"$2\"", "", "mkfs.btrfs (btrfs-progs)", 512,
     Held::Mapped, Outcome::Failed},
    {"Ntfs3g", "mkntfs -q -Q -F \"$1\"", "ntfs-3g \"$1\" \"$2\"", "", "mkntfs and ntfs-3g (ntfs-3g)",
     512, Held::Nothing, Outcome::Failed},
    {"ExfatFuse", "mkfs.exfat \"$1\"", "mount.exfat-fuse \"$1\" \"$2\"", "",
     "mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse)", 512, Held::Nothing,
     Outcome::Failed},
    {"Ext4OnALoopOverALoop", MakeExt4, MountPlain, "", Ext4Tools, 512, Held::Nothing,
     Outcome::Failed, "", true},
    {"OverlayOnExt4Mapped", MakeExt4,
     "mount \"$1\" \"$2\" && cd \"$2\" && mkdir lower upper work merged && "
     "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged",
     "/merged", "mkfs.ext4 (e2fsprogs) and overlay", 512, Held::Mapped, Outcome::Failed},
};
// clang-format on

// Why ext4 on loop devices cannot be made here, or "" where it can.
std::string no_ext4_loop_disks()
{
    if (geteuid() != 0)
        return "loop devices and mounts need root: run the tests as root";
    if (!have("losetup") || !have("mkfs.ext4"))
        return "needs losetup and mkfs.ext4 (apt-get install mount e2fsprogs)";
    return "";
}

class OnALoopDevice : public testing::TestWithParam<FileSystem> {};

TEST_P(OnALoopDevice, EveryPassReadsTheDeviceAndAChangedWordFails)
{
    const FileSystem &Fs = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!have("losetup") || !have(std::string(Fs.Make).substr(0, std::string(Fs.Make).find(' '))) ||
        !have(std::string(Fs.Mount).substr(0, std::string(Fs.Mount).find(' '))))
        GTEST_SKIP() << "needs losetup (apt-get install mount) and " << Fs.Tools;
    bool Chroot = Fs.By == Held::MappedInAChroot || Fs.By == Held::MappedInAChrootWithoutTheImage;
    bool Elsewhere = Fs.By == Held::MappedWhereTheImagesFolderIsBoundElsewhere;
    ScratchDir Dir(disk_directory()), Apart(disk_directory());
    if (Elsewhere) {
        mkdir(Dir.file("images").c_str(), 0755);
        mkdir(Dir.file("elsewhere").c_str(), 0755);
    }
    LoopDisk Disk(Fs, Dir,
                  Fs.By == Held::MappedInAChrootWithoutTheImage ? Apart.file("disk.img")
                  : Elsewhere                                   ? Dir.file("images/disk.img")
                                                                : "");
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount a " << Fs.Name << " image on a loop device here";

    std::vector<std::string> Wrapper;
    if (Elsewhere) {
        if (!have("unshare"))
            GTEST_SKIP() << "needs unshare (apt-get install util-linux)";
        if (!private_mounts())
            GTEST_SKIP() << "no private mount namespace here (/ is not a mount point, as in a "
                            "chroot): run it where / is mounted";
        // In a private mount namespace of the run's own, so that neither mount is seen outside.
        Wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                   "mount --bind '" + Dir.file("images") + "' '" + Dir.file("elsewhere") +
                       "' && mount -t tmpfs none '" + Dir.file("images") +
                       "' && exec \"$0\" \"$@\""};
    }
    if (Chroot) {
        if (!have("unshare") || !have("chroot"))
            GTEST_SKIP() << "needs unshare and chroot (apt-get install util-linux coreutils)";
        if (!private_mounts())
            GTEST_SKIP() << "no private mount namespace here (/ is not a mount point, as in a "
                            "chroot): run it where / is mounted";
        // The scratch directory is the new root, the system's folders bound into it in a mount
        // namespace of the run's own, private, so that none of them is seen outside it; /proc
        // is left out, the loop disk is its /mnt.
        Wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                   "set -e; R='" + Dir.path() +
                       "'; for d in usr bin sbin lib lib32 lib64 libx32 etc dev sys; do "
                       "if [ -d /$d ]; then mkdir -p \"$R/$d\"; mount --rbind /$d \"$R/$d\"; fi; "
                       "done; "
                       // A runner before the program (an older kernel's) goes in with it.
                       "if [ -x \"$1\" ] && [ \"${1#/}\" != \"$1\" ]; then "
                       "cp \"$0\" \"$R/runner\"; cp \"$1\" \"$R/crossrun\"; shift; "
                       "exec chroot \"$R\" /bin/sh -c 'cd /mnt && exec /runner /crossrun \"$@\"' "
                       "sh \"$@\"; fi; "
                       "cp \"$0\" \"$R/crossrun\"; exec chroot \"$R\" /bin/sh -c "
                       "'cd /mnt && exec /crossrun \"$@\"' sh \"$@\""};
    }
    if (Fs.By == Held::MappedNoProc) {
        if (!have("unshare"))
            GTEST_SKIP() << "needs unshare to hide /proc (apt-get install util-linux)";
        // / need not be a mount point (a chroot): its propagation is left alone, and the
        // tmpfs goes on a /proc made private first, so it never reaches the parent namespace.
        const char *Hide = "mount --make-private /proc && mount -t tmpfs none /proc && "
                           "exec \"$0\" \"$@\"";
        Wrapper = {"unshare", "--mount", "--propagation", "unchanged", "sh", "-c", Hide};
    }
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, Wrapper, "", Crossrun::Captured);
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for(Question));
    std::unique_ptr<FileHolder> Holder;
    if (Fs.By != Held::Nothing) {
        Holder = std::make_unique<FileHolder>(Disk.test_file(), Fs.By == Held::StartLocked
                                                                    ? FileHolder::LocksStart
                                                                    : FileHolder::Maps);
        ASSERT_TRUE(Holder->holding()) << "the other process could not map the file";
    }
    Run.send("y");
    ASSERT_TRUE(Run.wait_for(Experiments));

    // Past the first pass; then the passes of ten seconds, at least twenty and at most two
    // hundred, and what the device read meanwhile. The device is read between two looks at
    // the run, so neither end of the count is skewed.
    auto look = [&](long long &Device) {
        IoCounters First = process_io(Run.pid());
        Device = Disk.bytes_read();
        IoCounters Then = process_io(Run.pid());
        First["rchar"] = (First["rchar"] + Then["rchar"]) / 2;
        return First;
    };
    ASSERT_TRUE(passes_go_on(Run.pid(), 1.5));
    long long DeviceBefore, DeviceAfter;
    IoCounters Before = look(DeviceBefore);
    ASSERT_FALSE(passes_for_a_while(Run.pid(), Before, 20, 200).empty())
        << "the passes did not go on";
    IoCounters After = look(DeviceAfter);
    double Passes = static_cast<double>(After["rchar"] - Before["rchar"]) / FileBytes;
    double DevicePerPass = static_cast<double>(DeviceAfter - DeviceBefore) / Passes / FileBytes;
    std::cout << Fs.Name << ": the device read " << DevicePerPass << " of the file a pass\n";
    if (Fs.Expected == Outcome::NotPassed) {
        // Nothing reads past the cache here; the word is changed, and the verdict must not
        // be "passed", whatever the reads saw.
        ASSERT_TRUE(Disk.change_a_word_on_the_disk()) << "the file's data is not in the image";
        // A few passes more, or a few seconds where the run saw the word and stopped reading.
        after_passes(Run.pid(), process_io(Run.pid()), 3, 5);
        Run.send(" ");
        Run.close_input();
        int Status = Run.finish(60);
        EXPECT_NE(exit_code(Status), 0) << "passes from memory cannot pass the disk";
        EXPECT_EQ(Run.output().find(Passed), std::string::npos);
        return;
    }
    EXPECT_GE(DevicePerPass, 0.98) << "passes did not read the disk";

    if (Fs.Expected == Outcome::FailedInTheLockedStart)
        ASSERT_TRUE(Disk.change_a_word_at_the_start(Disk.test_file()))
            << "the file's first block is not found in the image";
    else
        ASSERT_TRUE(Disk.change_a_word_on_the_disk()) << "the file's data is not in the image";
    Run.close_input();  // the results screen is answered by the end of input
    int Status = Run.finish(60);
    EXPECT_EQ(exit_code(Status), 1) << "a word changed on the disk was never seen";
    // A page the kernel's own reclaim evicts in the middle of a pass costs that pass its count,
    // now and then: the results screen then says so, for a pass or two of hundreds, in the line
    // for passes seen in memory or in the one for passes that only could not be shown.
    std::smatch Counts;
    std::string Output = Run.output();
    std::string Read;
    if (std::regex_search(Output, Counts,
                          std::regex("([0-9]+) of ([0-9]+) passes (read|could be shown to read) "
                                     "the disk"))) {
        unsigned long FromDisk = std::stoul(Counts[1]), Whole = std::stoul(Counts[2]);
        EXPECT_GE(FromDisk + 2, Whole) << "passes did not read the disk";
        Read = Counts[3] == "read" ? some_from_memory(FromDisk, Whole) : some_shown(FromDisk, Whole);
    }
    // A FUSE disk's pass counts only where the kernel tells what its device's cache holds and
    // evicted (cachestat): on an older kernel none does, though the device read the file.
    bool FuseDisk = std::string(Fs.Mount) == "ntfs-3g \"$1\" \"$2\"" ||
                    std::string(Fs.Mount).find("exfat") != std::string::npos;
    if (FuseDisk && !older_kernel_runner().empty())
        Read = NoneShown;
    EXPECT_EQ(Output, up_to_written() + Bells + Question + ManyIO + Experiments + Bells +
                          results(1, Read) + paused());
    // Standard error names the first wrong word: word 1 of a chunk, 0x0001, read with bit 6 set.
    std::smatch Flaw;
    std::string Errors = Run.errors();
    ASSERT_TRUE(std::regex_search(
        Errors, Flaw,
        std::regex("crossrun: " + (Chroot ? "/mnt/CROSSRUN.TMP" : Disk.test_file()) +
                   ": first flaw in pass ([0-9]+), chunk ([0-9]+), at byte offset ([0-9]+): "
                   "expected 0x0001, read 0x0041, bits 0x0040 differ; 1 of the chunk's 15872 "
                   "words differ\ncrossrun: pass \\1 (read the disk|may have come from memory)")))
        << Errors;
    EXPECT_EQ(std::stoll(Flaw[3]), (std::stoll(Flaw[2]) - 1) * 31744 + 2);
    // Storage served the part of the pass read up to the flaw, and the kernel shows it.
    if (Fs.By == Held::Nothing && !FuseDisk) {
        EXPECT_EQ(Flaw[4], "read the disk");
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystem, OnALoopDevice, testing::ValuesIn(FileSystems), case_name);

// The way past the cache is the run's for the whole run: whatever another program does to the
// file's name, its mode or the run's descriptors once passes have begun through the cache, a
// page of the file held in memory by another program and a word changed beneath it on the disk
// are read past the cache, and fail the run.
struct Hindrance : Named {
    const char *Done;     // a shell command run in the run's folder meanwhile, or "" for none
    bool Nobody;          // the run is made as nobody
    bool FewDescriptors;  // the run may hold only four descriptors
    const char *Held;     // the name the file has once it is done
};

const Hindrance Hindrances[] = {
    {"RenamedByAnotherProgram", "mv CROSSRUN.TMP moved", false, false, "moved"},
    {"ModeChangedOnAUsersRun", "chmod 0200 CROSSRUN.TMP", true, false, "CROSSRUN.TMP"},
    {"NoDescriptorLeft", "", false, true, "CROSSRUN.TMP"},
};

class TheWayPastTheCache : public testing::TestWithParam<Hindrance> {};

TEST_P(TheWayPastTheCache, StaysOnceTheRunHasBegun)
{
    const Hindrance &Case = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!have("losetup") || !have("mkfs.ext4") || !have("setpriv"))
        GTEST_SKIP() << "needs losetup, setpriv and mkfs.ext4 (apt-get install mount util-linux "
                        "e2fsprogs)";
    ScratchDir Dir(disk_directory());
    chmod(Dir.path().c_str(), 0755);
    FileSystem Ext4{{"Ext4"},  MakeExt4, MountPlain,    "",
                    Ext4Tools, 512,      Held::Nothing, Outcome::FailedInTheLockedStart};
    LoopDisk Disk(Ext4, Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount an ext4 image on a loop device here";
    std::vector<std::string> Wrapper;
    if (Case.Nobody)
        Wrapper = as_nobody();
    // Descriptors this test's own runner left open are closed first: the run then has one
    // descriptor left, for the test file.
    if (Case.FewDescriptors)
        Wrapper = {"bash", "-c",
                   "for Fd in /proc/$$/fd/*; do Fd=${Fd##*/}; [ \"$Fd\" -gt 2 ] && "
                   "eval \"exec $Fd>&-\"; done; ulimit -n 4 && exec \"$0\" \"$@\""};
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, Wrapper, reachable_binary(),
                 Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    if (Case.Done[0] != '\0') {
        ASSERT_TRUE(run("cd '" + Disk.path() + "' && " + Case.Done)) << Case.Done;
    }
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    std::string File = Disk.path() + "/" + Case.Held;
    FileHolder Holder(File, FileHolder::LocksStart);
    ASSERT_TRUE(Holder.holding()) << "the other process could not lock the file's start";
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    ASSERT_TRUE(Disk.change_a_word_at_the_start(File))
        << "the file's first block is not found in the image";
    Run.close_input();  // the results screen is answered by the end of input
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 1) << "a word changed beneath a held page was never seen";
    EXPECT_NE(Run.output().find("Crossrun failed."), std::string::npos) << Run.output();
    EXPECT_NE(Run.errors().find("expected 0x0001, read 0x0041"), std::string::npos) << Run.errors();
}

INSTANTIATE_TEST_SUITE_P(Hindrance, TheWayPastTheCache, testing::ValuesIn(Hindrances), case_name);

// An ext4 image on a loop device with direct I/O, made for the test; it skips where it cannot be.
class OnPlainExt4 : public testing::Test {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
        if (!have("losetup") || !have("mkfs.ext4"))
            GTEST_SKIP() << "needs losetup and mkfs.ext4 (apt-get install mount e2fsprogs)";
        Dir = std::make_unique<ScratchDir>(disk_directory());
        Ext4Disk = std::make_unique<LoopDisk>(file_system(), *Dir);
        if (!Ext4Disk->ready())
            GTEST_SKIP() << "could not make and mount an ext4 image on a loop device here";
    }
    virtual const FileSystem &file_system() const { return Ext4; }
    const FileSystem Ext4{{"Ext4"},  MakeExt4, MountPlain,    "",
                          Ext4Tools, 512,      Held::Nothing, Outcome::Failed};
    std::unique_ptr<ScratchDir> Dir;
    std::unique_ptr<LoopDisk> Ext4Disk;
};

// The same, mounted with data=journal, which takes no direct reads.
class OnDataJournalExt4 : public OnPlainExt4 {
  protected:
    const FileSystem &file_system() const override
    {
        return *std::find_if(std::begin(FileSystems), std::end(FileSystems), [](const FileSystem &Fs) {
            return Fs.Name == std::string("Ext4DataJournalMapped");
        });
    }
};

class AHolderThatLetsGo : public OnPlainExt4 {};

// Another program maps every page of the file, then lets go: while it holds the file the passes
// read past the cache and nothing is dropped; from the pass after, the pages it left cached are
// dropped again, every pass through the cache reads the device, and a word changed beneath them
// fails the run.
TEST_F(AHolderThatLetsGo, LeavesNoPageToServeThePassesAfter)
{
    LoopDisk &Disk = *Ext4Disk;
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for(Question));
    {
        FileHolder Holder(Disk.test_file(), FileHolder::Maps);
        ASSERT_TRUE(Holder.holding()) << "the other process could not map the file";
        Run.send("y");
        ASSERT_TRUE(Run.wait_for(Experiments));
        ASSERT_TRUE(passes_go_on(Run.pid(), 5));
    }
    // The pass under way as it let go, and the one after, which it held during the last.
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    long long DeviceBefore = Disk.bytes_read();
    IoCounters Before = process_io(Run.pid());
    IoCounters After = passes_for_a_while(Run.pid(), Before, 5, 40);
    ASSERT_FALSE(Before.empty() || After.empty()) << "the passes did not go on";
    long long DeviceAfter = Disk.bytes_read();
    double Passes = static_cast<double>(After["rchar"] - Before["rchar"]) / FileBytes;
    double DevicePerPass = static_cast<double>(DeviceAfter - DeviceBefore) / Passes / FileBytes;
    std::cout << "after the other program let go, the device read " << DevicePerPass
              << " of the file a pass\n";
    EXPECT_GE(DevicePerPass, 0.98) << "passes were served by the pages the other program left";
    ASSERT_TRUE(Disk.change_a_word_on_the_disk()) << "the file's data is not in the image";
    Run.close_input();  // the results screen is answered by the end of input
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 1) << "a word changed beneath the pages left was never seen";
    EXPECT_NE(Run.output().find("Crossrun failed."), std::string::npos) << Run.output();
    EXPECT_NE(Run.errors().find("expected 0x0001, read 0x0041"), std::string::npos) << Run.errors();
}

// Another program reads the whole file again and again, dropping each page it read (dd's
// nocache): a pass it overlaps could read pages twice and make up its count. The passes read
// past the cache while it goes on, and a word changed beneath every cache fails the run.
class AReaderThatDropsPages : public OnPlainExt4 {};

TEST_F(AReaderThatDropsPages, NeverPassesAWordChangedBeneath)
{
    LoopDisk &Disk = *Ext4Disk;
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    pid_t Reader = fork();
    if (Reader == 0) {
        execlp("sh", "sh", "-c",
               "while :; do dd if=\"$0\" of=/dev/null bs=64K iflag=nocache status=none; done",
               Disk.test_file().c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(Reader, 0);
    bool Went = passes_go_on(Run.pid(), 5);
    bool Changed = Went && Disk.change_a_word_on_the_disk();
    Run.close_input();  // the results screen is answered by the end of input
    int Status = Run.finish(60);
    kill(Reader, SIGKILL);
    waitpid(Reader, nullptr, 0);

    ASSERT_TRUE(Went) << "the passes did not go on beside the reader";
    ASSERT_TRUE(Changed) << "the file's data is not in the image";
    EXPECT_EQ(exit_code(Status), 1) << "a word changed beneath the reader's drops was never seen";
    EXPECT_NE(Run.output().find("Crossrun failed."), std::string::npos) << Run.output();
    EXPECT_NE(Run.errors().find("expected 0x0001, read 0x0041"), std::string::npos) << Run.errors();
}

// Where nothing can show that storage served the run's own reads, no pass counts, whatever
// the reads saw: a FUSE file system over a disk (bindfs, fuse-overlayfs: their daemons read
// the file below through its own page cache), a FUSE disk whose device the run may not open,
// and a FUSE disk whose device's pages another program holds while a third reads the device
// past every cache. A word changed on the disk beneath is never "passed".
struct Unprovable : Named {
    const char *Mount;   // mounts device $1 on directory $2, the run's place below it
    const char *Within;  // where in the mount the run is made
    const char *Make;    // makes the file system in image $1
    const char *Tools;   // what it needs, for the skip message
    bool Nobody;         // the run is made as nobody
    bool DeviceHeld;     // another process maps the device, and another reads it direct
};

// clang-format off
const Unprovable Unprovables[] = {
    {"BindfsOverExt4", "mount \"$1\" \"$2\" && mkdir \"$2/below\" \"$2/bound\" && "
     "bindfs \"$2/below\" \"$2/bound\"", "/bound", MakeExt4, "bindfs (bindfs) and mkfs.ext4 (e2fsprogs)",
     false, false},
    {"FuseOverlayfsOverExt4", "mount \"$1\" \"$2\" && cd \"$2\" && mkdir lower upper work merged && "
     "fuse-overlayfs -o lowerdir=lower,upperdir=upper,workdir=work merged", "/merged", MakeExt4,
     "fuse-overlayfs (fuse-overlayfs) and mkfs.ext4 (e2fsprogs)", false, false},
    {"ExfatFuseAsNobody", "mount.exfat-fuse -o allow_other \"$1\" \"$2\"", "", "mkfs.exfat \"$1\"",
     "mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse) and setpriv (util-linux)", true, false},
    {"Ntfs3gWithTheDeviceHeldAndReadDirect", "ntfs-3g \"$1\" \"$2\"", "", "mkntfs -q -Q -F \"$1\"",
     "mkntfs and ntfs-3g (ntfs-3g) and dd (coreutils)", false, true},
};
// clang-format on

class WhereNoPassCanBeShown : public testing::TestWithParam<Unprovable> {};

TEST_P(WhereNoPassCanBeShown, AChangedWordIsNeverPassed)
{
    const Unprovable &Case = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    std::string Daemon = Case.Mount;
    Daemon = Daemon.substr(Daemon.rfind("&& ") == std::string::npos ? 0 : Daemon.rfind("&& ") + 3);
    Daemon = Daemon.substr(0, Daemon.find(' '));
    if (!have("losetup") ||
        !have(std::string(Case.Make).substr(0, std::string(Case.Make).find(' '))) ||
        !have(Daemon) || !have("setpriv") || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs losetup (mount), /dev/fuse and " << Case.Tools;
    ScratchDir Dir(disk_directory());
    chmod(Dir.path().c_str(), 0755);
    FileSystem Fs{{Case.Name}, Case.Make, Case.Mount,    Case.Within,
                  Case.Tools,  512,       Held::Nothing, Outcome::NotPassed};
    LoopDisk Disk(Fs, Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount " << Case.Name << " on a loop device here";
    chmod(Disk.path().c_str(), 0777);

    std::vector<std::string> Wrapper;
    if (Case.Nobody)
        Wrapper = as_nobody();
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, Wrapper, reachable_binary());
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    std::unique_ptr<FileHolder> Holder;
    pid_t Reader = -1;
    if (Case.DeviceHeld) {
        Holder = std::make_unique<FileHolder>(Disk.device(), FileHolder::Maps);
        ASSERT_TRUE(Holder->holding()) << "the other process could not map the device";
        Reader = fork();
        if (Reader == 0) {
            execlp("sh", "sh", "-c",
                   "while :; do dd if=\"$0\" of=/dev/null bs=1M iflag=direct status=none; done",
                   Disk.device().c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    ASSERT_TRUE(Disk.change_a_word_on_the_disk()) << "the file's data is not in the image";
    passes_go_on(Run.pid(), 3);
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish(60);
    if (Reader > 0) {
        kill(-Reader, SIGKILL);
        kill(Reader, SIGKILL);
        waitpid(Reader, nullptr, 0);
    }

    EXPECT_NE(exit_code(Status), 0) << "no pass here can be shown to read the disk";
    EXPECT_EQ(Run.output().find(Passed), std::string::npos);
    EXPECT_FALSE(exists(Disk.test_file()));
}

INSTANTIATE_TEST_SUITE_P(FileSystem, WhereNoPassCanBeShown, testing::ValuesIn(Unprovables),
                         case_name);

// A FUSE disk whose device the run cannot open for reading: it cannot drop the device's
// cache, and the notice says so. Root can, and sees the notice as on any disk.
struct FuseDiskUser : Named {
    bool Nobody;
};

const FuseDiskUser FuseDiskUsers[] = {{"Root", false}, {"NobodyWithoutTheDevice", true}};

class OnAFuseDisk : public testing::TestWithParam<FuseDiskUser> {};

TEST_P(OnAFuseDisk, NoticeSaysWhereACacheMayAnswer)
{
    const FileSystem &Ntfs =
        *std::find_if(std::begin(FileSystems), std::end(FileSystems),
                      [](const FileSystem &Fs) { return Fs.Name == std::string("Ntfs3g"); });
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!have("losetup") || !have("mkntfs") || !have("ntfs-3g") || !have("setpriv"))
        GTEST_SKIP() << "needs losetup (apt-get install mount), setpriv (util-linux) and "
                     << Ntfs.Tools;
    ScratchDir Dir(disk_directory());
    chmod(Dir.path().c_str(), 0755);
    LoopDisk Disk(Ntfs, Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount an NTFS image on a loop device here";
    std::vector<std::string> Wrapper;
    if (GetParam().Nobody)
        Wrapper = as_nobody();
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, Wrapper, reachable_binary());
    Run.send(" \x1b");
    Run.close_input();
    int Status = Run.finish();

    std::string Where =
        GetParam().Nobody ? cache_may_answer(Disk.test_file(), "fuseblk") : std::string();
    EXPECT_EQ(Run.output(), Banner + FirstNotice + paused() +
                                second_notice("C:\\CROSSRUN.TMP", Where) + paused() + Bells +
                                Bells + results(2) + paused());
    EXPECT_EQ(exit_code(Status), 2);
}

INSTANTIATE_TEST_SUITE_P(User, OnAFuseDisk, testing::ValuesIn(FuseDiskUsers), case_name);

// ext4 with data=journal takes no direct reads: while another program only holds the file open,
// reading nothing and mapping nothing, every pass goes through the cache where that program's
// reads could serve it, and none counts. Nothing was seen in memory: the test was not run, and
// the screen says no pass could be shown to read the disk.
class AHolderWhereNoDirectReadIsTaken : public OnDataJournalExt4 {};

TEST_F(AHolderWhereNoDirectReadIsTaken, LeavesNoPassCounted)
{
    LoopDisk &Disk = *Ext4Disk;
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for(Question));
    int Held = open(Disk.test_file().c_str(), O_RDONLY);
    ASSERT_GE(Held, 0);
    Run.send("y");
    bool Went = Run.wait_for(Experiments) && passes_go_on(Run.pid(), 4);
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish(60);
    close(Held);

    ASSERT_TRUE(Went) << "the passes did not go on";
    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_EQ(Run.output(), up_to_written() + Bells + Question + ManyIO + Experiments + Bells +
                                results(2, NoneShown) + paused());
    EXPECT_NE(Run.errors().find("crossrun: pass 1 did not count as read from the disk: another "
                                "program held the file"),
              std::string::npos)
        << Run.errors();
}

// Passes that come from memory for a while: ext4 with data=journal takes no direct reads, so
// while another process maps the file its passes cannot read the disk. Once it lets go the
// passes read the disk again, and a word changed there fails the run; the results screen
// says how many passes read the disk, on a line of its own after the failed text.
class SomePassesFromMemory : public OnDataJournalExt4 {};

TEST_F(SomePassesFromMemory, AreCountedOnTheResultsScreen)
{
    LoopDisk &Disk = *Ext4Disk;
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    {
        FileHolder Holder(Disk.test_file(), FileHolder::Maps);
        ASSERT_TRUE(Holder.holding());
        ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    }
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    ASSERT_TRUE(Disk.change_a_word_on_the_disk()) << "the file's data is not in the image";
    Run.close_input();
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 1);
    // The passes while the pages were held came from them; the one in which the other program
    // began to hold the file may only not be shown to read the disk.
    std::smatch Counts;
    std::string Output = Run.output();
    ASSERT_TRUE(std::regex_search(
        Output, Counts,
        std::regex("([0-9]+) of ([0-9]+) passes (read|could be shown to read) the disk")))
        << Output;
    unsigned long FromDisk = std::stoul(Counts[1]), Whole = std::stoul(Counts[2]);
    EXPECT_GT(FromDisk, 0u);
    EXPECT_LT(FromDisk, Whole);
    EXPECT_EQ(Output, up_to_written() + Bells + Question + ManyIO + Experiments + Bells +
                          results(1, Counts[3] == "read" ? some_from_memory(FromDisk, Whole)
                                                         : some_shown(FromDisk, Whole)) +
                          paused());
    // Standard error says which pass was the first that did not count, once, and why.
    std::string Told = Run.errors();
    std::smatch First;
    ASSERT_TRUE(std::regex_search(Told, First,
                                  std::regex("crossrun: pass ([0-9]+) did not count as read from "
                                             "the disk: ([^\n]+)\n")))
        << Told;
    EXPECT_GE(std::stoul(First[1]), 1u);
    EXPECT_LE(std::stoul(First[1]), Whole);
    EXPECT_EQ(First.suffix().str().find("did not count"), std::string::npos) << "one line only";
}

// A word changed on the disk under a run on ext4 on a loop device, its standard error a file
// of its own: the lines are in the file while the results screen waits for its key, and stay
// when the run is killed there. Read again past the cache the disk holds the same wrong words;
// the loop device and the offset on it are named, and the image holds the wrong word there.
// On a partition of the loop device (one MBR entry from sector 2048), the whole disk and the
// offset there are named too.
struct Partitioning : Named {
    FileSystem Fs;
    long long Start;  // the partition's first 512-byte sector, or -1 for the whole device
    long long ImageStart = 0;  // where in its image the loop device starts
};

// An MBR of one Linux partition from sector 2048 to the end of a 512 MiB image.
const char *const MakeOnePartition =
    "printf \"\\0\\0\\0\\0\\203\\0\\0\\0\\0\\10\\0\\0\\0\\370\\17\\0\" | "
    "dd of=\"$1\" bs=1 seek=446 conv=notrunc status=none && "
    "printf \"\\125\\252\" | dd of=\"$1\" bs=1 seek=510 conv=notrunc status=none";

const Partitioning Partitionings[] = {
    {"OnTheWholeLoopDevice", FileSystems[0], -1},
    {"OnAPartition",
     {{"Ext4OnAPartition"},
      MakeOnePartition,
      "partx -a \"$1\" 2>/dev/null; mkfs.ext4 -q -F \"$1\"p1 && mount \"$1\"p1 \"$2\"",
      "",
      Ext4Tools,
      512,
      Held::Nothing,
      Outcome::Failed,
      "-P"},
     2048},
    // A loop device from 1 MiB into its image: the image's byte is the device's plus 1 MiB.
    {"AtAnOffsetInItsImage",
     {{"Ext4AtAnOffset"},
      "mkfs.ext4 -q -F -E offset=1048576 \"$1\" 500M",
      MountPlain,
      "",
      Ext4Tools,
      512,
      Held::Nothing,
      Outcome::Failed,
      "--offset 1048576"},
     -1,
     1048576},
};

class ALoopDisk : public testing::TestWithParam<Partitioning> {};

TEST_P(ALoopDisk, KeepsTheEvidenceOfAChangedWordWhenTheRunIsKilledAtItsResults)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!have("losetup") || !have("mkfs.ext4"))
        GTEST_SKIP() << "needs losetup and mkfs.ext4 (apt-get install mount e2fsprogs)";
    const Partitioning &Case = GetParam();
    ScratchDir Dir(disk_directory());
    LoopDisk Disk(Case.Fs, Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount an ext4 image on a loop device here";
    std::string Before = now();
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    ASSERT_TRUE(Disk.change_a_word_on_the_disk()) << "the file's data is not in the image";
    ASSERT_TRUE(Run.wait_for(results(1) + Prompt));
    std::string Told = Run.errors();  // the results screen still waits for its key
    kill(Run.pid(), SIGTERM);
    Run.finish();
    std::string After = now();

    EXPECT_EQ(Run.errors(), Told) << "the lines are kept as they were";
    std::vector<std::string> Lines = crossrun_lines(Told);
    std::string File = Disk.test_file();
    char Real[4096];
    if (realpath(Disk.path().c_str(), Real) != nullptr)
        File = std::string(Real) + "/CROSSRUN.TMP";
    // Word 1 of a chunk, 0x0001, changed to 0x0041 on the disk.
    std::smatch Flaw;
    ASSERT_FALSE(Lines.empty()) << "nothing was written before the results screen's key";
    ASSERT_TRUE(std::regex_match(Lines[0], Flaw,
                                 std::regex("crossrun: " + literal(File) +
                                            ": first flaw in pass [0-9]+, chunk [0-9]+, at byte "
                                            "offset ([0-9]+): expected 0x0001, read 0x0041, bits "
                                            "0x0040 differ; 1 of the chunk's 15872 words differ")))
        << Told;
    long long Offset = std::stoll(Flaw[1]);
    EXPECT_EQ(Offset % 31744, 2);
    auto Line = [&](const std::string &Pattern) {
        for (const std::string &Each : Lines)
            if (std::regex_match(Each, std::regex(Pattern)))
                return Each;
        return std::string();
    };
    EXPECT_NE(Line("crossrun: read again past the cache [1-4] times?: the same wrong words, which "
                   "the disk holds"),
              "")
        << Told;
    std::smatch Seen;
    std::string When = Line("crossrun: the flaw was seen at " + Time);
    ASSERT_TRUE(std::regex_match(When, Seen, std::regex(".* at (" + Time + ")"))) << Told;
    EXPECT_TRUE(within(Seen[1], Before, After)) << When;
    DeviceLine Where;
    std::string Placed = Line("crossrun: " + literal(File) + ": byte offset .*");
    ASSERT_TRUE(where_of(Placed, File, Offset, Where)) << Told;
    EXPECT_TRUE(Where.Mapped);
    long long OnTheImage = Where.Offset;
    if (Case.Start < 0) {
        EXPECT_EQ(Where.Device, Disk.device()) << "the loop device, no partition of a disk";
        EXPECT_EQ(Where.Disk, "");
    } else {
        EXPECT_EQ(Where.Device, Disk.device() + "p1");
        EXPECT_EQ(Where.Disk, Disk.device());
        EXPECT_EQ(Where.DiskOffset, Where.Offset + Case.Start * 512);
        OnTheImage = Where.DiskOffset;
    }
    // The loop device is followed to its image, the byte there, and where that lies in turn.
    std::string ImageName = Dir.file("disk.img");
    if (realpath(ImageName.c_str(), Real) != nullptr)
        ImageName = Real;
    EXPECT_EQ(Line("crossrun: " + literal(Disk.device()) + " is a loop device over .*"),
              "crossrun: " + Disk.device() + " is a loop device over " + ImageName +
                  ": its byte offset " + std::to_string(OnTheImage) + " is byte offset " +
                  std::to_string(OnTheImage + Case.ImageStart) + " there")
        << Told;
    OnTheImage += Case.ImageStart;
    DeviceLine Beneath;
    std::string Below = Line("crossrun: " + literal(ImageName) + ": .*");
    EXPECT_TRUE(where_of(Below, ImageName, OnTheImage, Beneath)) << Told;
    if (Beneath.Known) {
        EXPECT_EQ(Beneath.Device, device_of(ImageName)) << Below;
    }
    EXPECT_TRUE(tested_line(Line("crossrun: tested .*"), File, Where.Device)) << Told;
    EXPECT_NE(Line("crossrun: tested .*").find(", a loop device over " + ImageName),
              std::string::npos)
        << Told;
    // The loop device's bytes are the image's: the wrong word is there.
    int Image = open(Dir.file("disk.img").c_str(), O_RDONLY);
    ASSERT_GE(Image, 0);
    unsigned char Word[2] = {0, 0};
    EXPECT_EQ(pread(Image, Word, 2, OnTheImage), 2);
    close(Image);
    EXPECT_EQ(Word[0], 0x41);
    EXPECT_EQ(Word[1], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Evidence, ALoopDisk, testing::ValuesIn(Partitionings), case_name);

// Reads the word at byte Offset of Image with direct I/O, under every cache above it.
unsigned word_at(const std::string &Image, long long Offset)
{
    int Fd = open(Image.c_str(), O_RDONLY | O_DIRECT);
    void *Block = nullptr;
    if (Fd < 0 || posix_memalign(&Block, 4096, 4096) != 0) {
        if (Fd >= 0)
            close(Fd);
        return 0x10000;
    }
    auto *Bytes = static_cast<unsigned char *>(Block);
    unsigned Word = 0x10000;
    if (pread(Fd, Bytes, 4096, Offset / 4096 * 4096) == 4096)
        Word = Bytes[Offset % 4096] | Bytes[Offset % 4096 + 1] << 8;
    std::free(Block);
    close(Fd);
    return Word;
}

// A loop over a loop: ext4 in an image that lies in ext4 on another loop device, a word changed
// in the lowest image. The device line follows both loop devices: the inner image and the byte
// there, the outer loop device and the byte on it, the outer image and the byte there, and the
// changed word is at both places.
TEST(LoopOverLoop, IsFollowedThroughBothImagesDownToTheDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!have("losetup") || !have("mkfs.ext4"))
        GTEST_SKIP() << "needs losetup and mkfs.ext4 (apt-get install mount e2fsprogs)";
    ScratchDir Dir(disk_directory()), InnerDir(disk_directory());
    LoopDisk Outer(FileSystems[0], Dir);
    if (!Outer.ready())
        GTEST_SKIP() << "could not make and mount an ext4 image on a loop device here";
    LoopDisk Inner(FileSystems[0], InnerDir, Outer.path() + "/inner.img");
    if (!Inner.ready())
        GTEST_SKIP() << "could not make and mount an ext4 image on a loop device over a loop "
                        "device here";
    Crossrun Run({"C:"}, Inner.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 2));
    ASSERT_TRUE(Outer.change_a_word_on_the_disk()) << "the file's data is not in the image";
    Run.close_input();
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 1);
    std::string Told = Run.errors();
    std::vector<std::string> Lines = crossrun_lines(Told);
    auto Line = [&](const std::string &Pattern) {
        for (const std::string &Each : Lines)
            if (std::regex_match(Each, std::regex(Pattern)))
                return Each;
        return std::string();
    };
    auto real = [](const std::string &Name) {
        char Real[4096];
        return realpath(Name.c_str(), Real) != nullptr ? std::string(Real) : Name;
    };
    std::string File = real(Inner.path()) + "/CROSSRUN.TMP";
    std::string InnerImage = real(Outer.path() + "/inner.img");
    std::string OuterImage = real(Dir.file("disk.img"));
    std::smatch Flaw;
    ASSERT_TRUE(std::regex_search(Told, Flaw,
                                  std::regex("first flaw in pass [0-9]+, chunk [0-9]+, at byte "
                                             "offset ([0-9]+): expected 0x0001, read 0x0041")))
        << Told;
    long long Offset = std::stoll(Flaw[1]);
    DeviceLine Top, Middle, Bottom;
    ASSERT_TRUE(where_of(Line("crossrun: " + literal(File) + ": byte offset .*"), File, Offset, Top))
        << Told;
    EXPECT_EQ(Top.Device, Inner.device());
    std::smatch Loop;
    std::string InnerLoop = Line("crossrun: " + literal(Inner.device()) + " is a .*");
    ASSERT_TRUE(std::regex_match(InnerLoop, Loop,
                                 std::regex("crossrun: " + literal(Inner.device()) +
                                            " is a loop device over " + literal(InnerImage) +
                                            ": its byte offset " + std::to_string(Top.Offset) +
                                            " is byte offset ([0-9]+) there")))
        << Told;
    long long InInner = std::stoll(Loop[1]);
    EXPECT_EQ(InInner, Top.Offset) << "the inner loop device starts at its image's start";
    ASSERT_TRUE(where_of(Line("crossrun: " + literal(InnerImage) + ": .*"), InnerImage, InInner,
                         Middle))
        << Told;
    EXPECT_EQ(Middle.Device, Outer.device());
    std::string OuterLoop = Line("crossrun: " + literal(Outer.device()) + " is a .*");
    ASSERT_TRUE(std::regex_match(OuterLoop, Loop,
                                 std::regex("crossrun: " + literal(Outer.device()) +
                                            " is a loop device over " + literal(OuterImage) +
                                            ": its byte offset " + std::to_string(Middle.Offset) +
                                            " is byte offset ([0-9]+) there")))
        << Told;
    long long InOuter = std::stoll(Loop[1]);
    EXPECT_TRUE(where_of(Line("crossrun: " + literal(OuterImage) + ": .*"), OuterImage, InOuter,
                         Bottom))
        << Told;
    if (Bottom.Known) {
        EXPECT_EQ(Bottom.Device, device_of(OuterImage));
    }
    // The wrong word is where the lines say, in both images.
    EXPECT_EQ(word_at(OuterImage, InOuter), 0x0041u);
    EXPECT_EQ(word_at(InnerImage, InInner), 0x0041u);
    std::string Tested = Line("crossrun: tested .*");
    EXPECT_TRUE(tested_line(Tested, File, Inner.device())) << Told;
    EXPECT_NE(Tested.find(", a loop device over " + InnerImage + ", on " + Outer.device() +
                          ", a loop device over " + OuterImage),
              std::string::npos)
        << Tested;
}

// fuse-overlayfs, the storage of rootless containers, answers reads from the page cache of
// the file below it, which the run cannot reach: the notice says a cache may answer.
TEST(OnFuseOverlayfs, NoticeSaysACacheMayAnswer)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting fuse-overlayfs here needs root: run the tests as root";
    if (!have("fuse-overlayfs") || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs fuse-overlayfs (apt-get install fuse-overlayfs) and /dev/fuse";
    ScratchDir Dir(disk_directory());
    for (const char *Sub : {"lower", "upper", "work", "merged"})
        mkdir(Dir.file(Sub).c_str(), 0755);
    std::string Merged = Dir.file("merged");
    if (!run("fuse-overlayfs -o lowerdir='" + Dir.file("lower") + "',upperdir='" +
             Dir.file("upper") + "',workdir='" + Dir.file("work") + "' '" + Merged + "'"))
        GTEST_SKIP() << "fuse-overlayfs could not mount here";
    Crossrun Run({"C:"}, Merged);
    Run.send(" \x1b");
    Run.close_input();
    int Status = Run.finish();
    run("umount '" + Merged + "'");

    EXPECT_EQ(Run.output(),
              Banner + FirstNotice + paused() +
                  second_notice("C:\\CROSSRUN.TMP",
                                cache_may_answer(Merged + "/CROSSRUN.TMP", "fuse.fuse-overlayfs")) +
                  paused() + Bells + Bells + results(2) + paused());
    EXPECT_EQ(exit_code(Status), 2);
}

// Stacks where no pass can be shown to read a disk, whatever the kernel counts for the run: a
// loop device whose image is in memory (/dev/shm), one without direct I/O (its image read
// through the image's page cache), an overlay whose upper layer is a tmpfs, and bindfs over
// ext4. The notice says so; passes end not run with the line for what the run knew, and
// standard error says why; a word changed beneath is caught or never passed.
enum class Stack {
    LoopImageInShm,
    LoopWithoutDirectIo,
    OverlayUpperOnTmpfs,
    Bindfs,
    LoopImageOnDataJournal,  // its image on ext4 data=journal, on a loop with direct I/O
    LoopImageFolderBoundOver,  // its image in /dev/shm, a folder on the disk bound over its own
    // The kernel's overlay, its upper layer on a loop device without direct I/O, a folder on
    // the disk bound over that layer's name.
    OverlayUpperBoundOver,
    BtrfsLoopImageInShm  // btrfs, whose files' device is none of its own, over an image in memory
};

struct StackCase : Named {
    Stack Kind;
    bool InMemory;       // the file is in memory; else a cache the run cannot reach may answer
    const char *Type;    // the file system the notice names
    const char *Reason;  // standard error's words after the file's name
    const char *Tools;   // what it needs, for the skip message
    bool Noticed = true;  // the notice says so: it takes a layer found by its name
};

// clang-format off
const StackCase StackCases[] = {
    {"LoopImageInShm", Stack::LoopImageInShm, true, "ext4",
     ", on ext4, is on a loop device whose image is in memory", Ext4Tools},
    {"LoopWithoutDirectIo", Stack::LoopWithoutDirectIo, false, "ext4",
     ", on ext4, is on a loop device without direct I/O, which reads its image through the page "
     "cache", Ext4Tools},
    {"OverlayUpperOnTmpfs", Stack::OverlayUpperOnTmpfs, true, "overlay",
     ", on overlay, is in the upper layer, which keeps files in memory", "overlay"},
    {"Bindfs", Stack::Bindfs, false, "fuse",
     " is on fuse, where a cache the run cannot reach may answer the reads",
     "bindfs (bindfs) and mkfs.ext4 (e2fsprogs)"},
    {"LoopImageOnDataJournal", Stack::LoopImageOnDataJournal, false, "ext4",
     ", on ext4, is on a loop device whose image's file system reads it through the page cache, "
     "direct I/O or not", Ext4Tools},
    {"LoopImageFolderBoundOver", Stack::LoopImageFolderBoundOver, false, "ext4",
     ", on ext4, is on a loop device whose image the run cannot find", Ext4Tools},
    {"BtrfsLoopImageInShm", Stack::BtrfsLoopImageInShm, true, "btrfs",
     ", on btrfs, is on a loop device whose image is in memory", "mkfs.btrfs (btrfs-progs)"},
    {"OverlayUpperBoundOver", Stack::OverlayUpperBoundOver, false, "overlay",
     ", on overlay, is in an upper layer the run cannot find", "overlay and mkfs.ext4 (e2fsprogs)",
     false},
};
// clang-format on

const FileSystem &file_system(const char *Name)
{
    return *std::find_if(std::begin(FileSystems), std::end(FileSystems),
                         [Name](const FileSystem &Fs) { return Fs.Name == std::string(Name); });
}

// The stack of one case, built in a scratch directory on a disk (its image in /dev/shm where
// the case says so), and taken down again.
class StackedPlace {
  public:
    explicit StackedPlace(const StackCase &Case) : Dir(disk_directory())
    {
        switch (Case.Kind) {
        case Stack::LoopImageInShm:
        case Stack::BtrfsLoopImageInShm:
            Shm = std::make_unique<ScratchDir>("/dev/shm");
            Disk = std::make_unique<LoopDisk>(
                file_system(Case.Kind == Stack::LoopImageInShm ? "Ext4" : "Btrfs"), Dir,
                Shm->file("disk.img"), DirectIo::WhereTaken);
            Ready = Disk->ready();
            Here = Disk->path();
            break;
        case Stack::LoopWithoutDirectIo:
            Disk = std::make_unique<LoopDisk>(file_system("Ext4"), Dir, "", DirectIo::Off);
            Ready = Disk->ready();
            Here = Disk->path();
            break;
        case Stack::OverlayUpperOnTmpfs: {
            for (const char *Sub : {"lower", "memory", "merged"})
                mkdir(Dir.file(Sub).c_str(), 0755);
            if (!mount_here("mount -t tmpfs tmpfs '" + Dir.file("memory") + "'",
                            Dir.file("memory")))
                break;
            mkdir(Dir.file("memory/upper").c_str(), 0777);
            mkdir(Dir.file("memory/work").c_str(), 0755);
            Ready = mount_here("mount -t overlay overlay -o lowerdir='" + Dir.file("lower") +
                                   "',upperdir='" + Dir.file("memory/upper") + "',workdir='" +
                                   Dir.file("memory/work") + "' '" + Dir.file("merged") + "'",
                               Dir.file("merged"));
            Here = Dir.file("merged");
            Beneath = Dir.file("memory/upper/CROSSRUN.TMP");
            break;
        }
        case Stack::LoopImageOnDataJournal: {
            // The word is changed in the image beneath both loops, beneath the cache of the
            // inner one's image.
            Lowest = std::make_unique<LoopDisk>(file_system("Ext4DataJournalMapped"), Dir);
            if (!Lowest->ready())
                break;
            Inner = std::make_unique<ScratchDir>(disk_directory());
            Disk = std::make_unique<LoopDisk>(file_system("Ext4"), *Inner,
                                              Lowest->path() + "/disk.img");
            Ready = Disk->ready();
            Here = Disk->path();
            break;
        }
        case Stack::LoopImageFolderBoundOver: {
            // The image stays open here, to change a word in it once its folder is hidden; the
            // folder bound over it holds an image of the same name on the disk.
            Shm = std::make_unique<ScratchDir>("/dev/shm");
            Disk = std::make_unique<LoopDisk>(file_system("Ext4"), Dir, Shm->file("disk.img"),
                                              DirectIo::WhereTaken);
            if (!Disk->ready())
                break;
            Hidden = open(Shm->file("disk.img").c_str(), O_RDWR | O_CLOEXEC);
            std::string Decoy = Dir.file("decoy");
            mkdir(Decoy.c_str(), 0755);
            Ready = Hidden >= 0 && run("truncate -s 512M '" + Decoy + "/disk.img'") &&
                    mount_here("mount --bind '" + Decoy + "' '" + Shm->path() + "'", Shm->path());
            Here = Disk->path();
            break;
        }
        case Stack::OverlayUpperBoundOver: {
            Disk = std::make_unique<LoopDisk>(file_system("Ext4"), Dir, "", DirectIo::Off);
            if (!Disk->ready())
                break;
            std::string On = Disk->path();
            for (const char *Sub : {"/lower", "/upper", "/work"})
                mkdir((On + Sub).c_str(), 0777);
            mkdir(Dir.file("merged").c_str(), 0777);
            mkdir(Dir.file("decoy").c_str(), 0777);
            Ready = mount_here("mount -t overlay overlay -o lowerdir='" + On + "/lower',upperdir='" +
                                   On + "/upper',workdir='" + On + "/work' '" +
                                   Dir.file("merged") + "'",
                               Dir.file("merged")) &&
                    mount_here("mount --bind '" + Dir.file("decoy") + "' '" + On + "/upper'",
                               On + "/upper");
            Here = Dir.file("merged");
            break;
        }
        case Stack::Bindfs: {
            Disk = std::make_unique<LoopDisk>(file_system("Ext4"), Dir);
            if (!Disk->ready())
                break;
            std::string Below = Disk->path() + "/below";
            mkdir(Below.c_str(), 0777);
            mkdir(Dir.file("bound").c_str(), 0755);
            Ready =
                mount_here("bindfs '" + Below + "' '" + Dir.file("bound") + "'", Dir.file("bound"));
            Here = Dir.file("bound");
            break;
        }
        }
    }

    ~StackedPlace()
    {
        for (auto Mount = Mounts.rbegin(); Mount != Mounts.rend(); ++Mount)
            if (!run("umount '" + *Mount + "'"))
                run("umount -l '" + *Mount + "'");
        if (Hidden >= 0)
            close(Hidden);
        Disk.reset();
    }

    bool ready() const { return Ready; }
    const std::string &path() const { return Here; }

    // Changes word 1 of the first chunk beneath every cache the run can reach: in the image
    // under the loop device, or in the overlay's upper layer itself.
    bool change_a_word() const
    {
        if (Lowest != nullptr)
            return Lowest->change_a_word_on_the_disk();
        if (Hidden >= 0)
            return Disk->change_a_word_on_the_disk("/proc/self/fd/" + std::to_string(Hidden));
        if (Disk != nullptr)
            return Disk->change_a_word_on_the_disk();
        int Fd = open(Beneath.c_str(), O_RDWR);
        unsigned char Word[2];
        bool Changed = Fd >= 0 && pread(Fd, Word, 2, 2) == 2;
        Word[0] ^= 0x40;
        Changed = Changed && pwrite(Fd, Word, 2, 2) == 2;
        if (Fd >= 0)
            close(Fd);
        return Changed;
    }

  private:
    bool mount_here(const std::string &Command, const std::string &Point)
    {
        if (!run(Command))
            return false;
        Mounts.push_back(Point);
        return true;
    }

    ScratchDir Dir;
    std::unique_ptr<ScratchDir> Shm, Inner;
    std::unique_ptr<LoopDisk> Lowest;  // the loop disk that holds the image of Disk, if any
    std::unique_ptr<LoopDisk> Disk;
    std::vector<std::string> Mounts;
    std::string Here, Beneath;
    int Hidden = -1;  // the image, held open, where another mount hides its name
    bool Ready = false;
};

class OnAStack : public testing::TestWithParam<StackCase> {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
        const StackCase &Case = GetParam();
        bool Fuse = Case.Kind == Stack::Bindfs;
        bool Btrfs = Case.Kind == Stack::BtrfsLoopImageInShm;
        if (!have("losetup") || !have("mkfs.ext4") || (Fuse && !have("bindfs")) ||
            (Btrfs && !have("mkfs.btrfs")) ||
            (Fuse && access("/dev/fuse", R_OK | W_OK) != 0))
            GTEST_SKIP() << "needs losetup (mount), /dev/fuse and " << Case.Tools;
        Place = std::make_unique<StackedPlace>(Case);
        if (!Place->ready())
            GTEST_SKIP() << "could not build " << Case.Name << " here";
    }

    std::unique_ptr<StackedPlace> Place;
};

TEST_P(OnAStack, TheNoticeTheResultsAndStandardErrorSayWhyNoPassCounts)
{
    const StackCase &Case = GetParam();
    Crossrun Run({"C:"}, Place->path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish(60);

    std::string File = Place->path() + "/CROSSRUN.TMP";
    std::string Where = !Case.Noticed ? ""
                        : Case.InMemory ? in_memory(File, Case.Type)
                                        : cache_may_answer(File, Case.Type);
    EXPECT_EQ(Run.output(), up_to_written(test_drive() + "\\CROSSRUN.TMP", Where) + Bells +
                                Question + ManyIO + Experiments + Bells +
                                results(2, Case.InMemory ? AllFromMemory : NoneShown) + paused());
    EXPECT_EQ(exit_code(Status), 2);
    EXPECT_NE(Run.errors().find("crossrun: no pass could be shown to read the disk: " + File +
                                Case.Reason + "\n"),
              std::string::npos)
        << Run.errors();
}

TEST_P(OnAStack, AWordChangedBeneathIsNeverPassed)
{
    Crossrun Run({"C:"}, Place->path());
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    ASSERT_TRUE(Place->change_a_word()) << "the file's data is not found beneath";
    // Three more passes, or the word caught.
    IoCounters From = process_io(Run.pid());
    for (int Look = 0; Look < 600 && !Run.wait_for("Crossrun failed.", 0.1) &&
                       after_passes(Run.pid(), From, 3, 0.1).empty();
         ++Look)
        ;
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish(60);

    EXPECT_NE(exit_code(Status), 0) << "no pass here can be shown to read the disk";
    EXPECT_EQ(Run.output().find(Passed), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stacked, OnAStack, testing::ValuesIn(StackCases), case_name);

// A loop device over another loop device, over an image on the machine's disk: the node of the
// loop beneath is on devtmpfs, but its reads are the image's. The run passes, and its passes
// count as read from the disk.
TEST(ALoopOverALoop, OnTheMachinesDiskPassesAndItsPassesCount)
{
    if (std::string Why = no_ext4_loop_disks(); !Why.empty())
        GTEST_SKIP() << Why;
    ScratchDir Dir(disk_directory());
    LoopDisk Disk(file_system("Ext4OnALoopOverALoop"), Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount ext4 on a loop over a loop device here";
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, {}, "", Crossrun::Captured);
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3));
    Run.send(" ");
    Run.close_input();
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 0);
    // As on any disk, a page the kernel's own reclaim evicts mid-pass may cost a pass or two.
    std::smatch Counts;
    std::string Output = Run.output(), Read;
    if (std::regex_search(Output, Counts,
                          std::regex("([0-9]+) of ([0-9]+) passes read the disk"))) {
        EXPECT_GE(std::stoul(Counts[1]) + 2, std::stoul(Counts[2]));
        Read = some_from_memory(std::stoul(Counts[1]), std::stoul(Counts[2]));
    }
    EXPECT_EQ(Output, up_to_written() + Bells + Question + ManyIO + Experiments + Bells +
                          results(0, Read) + paused());
    std::string Errors = Run.errors();
    ASSERT_TRUE(std::regex_search(Errors, Counts,
                                  std::regex("verify phase: ([0-9]+) whole passes, ([0-9]+) read "
                                             "the disk")))
        << Errors;
    EXPECT_GT(std::stoul(Counts[2]), 0u) << Errors;
    EXPECT_GE(std::stoul(Counts[2]) + 2, std::stoul(Counts[1])) << Errors;
}

// Another FUSE file system, its daemon stopped (kill -STOP) with a file of it held open by a
// process: looking for the FUSE disk's daemon asks no file system about that file, so the
// run on an ntfs-3g disk reads its passes, counts them, and a space ends it at once.
TEST(AStoppedFuseDaemonElsewhere, NeitherHoldsUpThePassesNorTheSpace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root: run the tests as root";
    if (!have("losetup") || !have("mkntfs") || !have("ntfs-3g") || !have("bindfs") ||
        access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs losetup (mount), /dev/fuse, bindfs (bindfs) and "
                     << file_system("Ntfs3g").Tools;
    ScratchDir Dir(disk_directory());
    LoopDisk Disk(file_system("Ntfs3g"), Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount an NTFS image on a loop device here";
    for (const char *Sub : {"below", "bound"})
        mkdir(Dir.file(Sub).c_str(), 0755);
    std::ofstream(Dir.file("below/held")) << "held\n";

    // bindfs in the foreground is this test's own child; the holder opens a file of it.
    struct Elsewhere {
        pid_t Daemon = -1, Holder = -1;
        std::string Bound;
        ~Elsewhere()
        {
            for (pid_t Pid : {Daemon, Holder})
                if (Pid > 0)
                    kill(Pid, SIGCONT);
            if (Holder > 0) {
                kill(Holder, SIGKILL);
                waitpid(Holder, nullptr, 0);
            }
            if (!run("umount '" + Bound + "'"))
                run("umount -l '" + Bound + "'");
            if (Daemon > 0) {
                kill(Daemon, SIGKILL);
                waitpid(Daemon, nullptr, 0);
            }
        }
    } Stopped;
    Stopped.Bound = Dir.file("bound");
    Stopped.Daemon = fork();
    if (Stopped.Daemon == 0) {
        // No attributes kept: every look at a file of it asks the daemon.
        execlp("bindfs", "bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0",
               Dir.file("below").c_str(), Stopped.Bound.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    Stopped.Holder = fork();
    if (Stopped.Holder == 0) {
        close(Ready[0]);
        // Once the mount is there, its file is opened and held, and the test told so.
        int Fd = -1;
        while (Fd < 0) {
            struct stat Below, Bound;
            if (stat(Dir.file("below").c_str(), &Below) == 0 &&
                stat(Stopped.Bound.c_str(), &Bound) == 0 && Below.st_dev != Bound.st_dev)
                Fd = open((Stopped.Bound + "/held").c_str(), O_RDONLY);
            else
                usleep(10000);
        }
        if (write(Ready[1], "h", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(Ready[1]);
    char Held;
    ASSERT_EQ(read(Ready[0], &Held, 1), 1) << "the holder could not open a file of bindfs";
    close(Ready[0]);
    ASSERT_EQ(kill(Stopped.Daemon, SIGSTOP), 0);

    Crossrun Run({"C:"}, Disk.path());
    Run.send("   y");
    ASSERT_TRUE(Run.wait_for(Experiments));
    ASSERT_TRUE(passes_go_on(Run.pid(), 3)) << "the passes are held up";
    Run.send(" ");
    ASSERT_TRUE(Run.wait_for("Please admire the test results.", 30)) << "the space was not seen";
    Run.close_input();
    int Status = Run.finish(60);

    EXPECT_EQ(exit_code(Status), 0) << Run.output();
    EXPECT_NE(Run.output().find(Passed), std::string::npos);
}

}  // namespace
