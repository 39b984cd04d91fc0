// Real file systems in images on loop devices: every pass must reach the device, counted by
// the loop device's own statistics, and a word changed on the disk under every cache must
// end the run as failed. Needs root and the file systems' tools; skips, saying why, without.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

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

struct FileSystem {
    const char *Name;
    const char *Make;    // makes the file system in the image named by $1
    const char *Mount;   // mounts device $1 on directory $2
    const char *Within;  // where in the mount the run is made
    const char *Tools;   // what it needs, for the skip message
    unsigned Sector;     // the loop device's logical block size
    bool Mapped;         // another process maps the file and touches every page meanwhile
};

void PrintTo(const FileSystem &Case, std::ostream *Out)
{
    *Out << Case.Name;
}

// A file system in a sparse image on a loop device, mounted in a scratch directory.
class LoopDisk {
  public:
    LoopDisk(const FileSystem &Fs, const ScratchDir &Dir) : Image(Dir.file("disk.img"))
    {
        Mounted = Dir.file("mnt");
        mkdir(Mounted.c_str(), 0755);
        if (!run("truncate -s 512M '" + Image + "'") || !shell(Fs.Make, Image))
            return;
        std::FILE *Out = popen(
            ("losetup -f --show --sector-size " + std::to_string(Fs.Sector) + " '" + Image + "'")
                .c_str(),
            "r");
        char Line[64] = {0};
        bool Attached = Out != nullptr && std::fgets(Line, sizeof Line, Out) != nullptr;
        if (Out != nullptr)
            pclose(Out);
        if (!Attached)
            return;
        Device = Line;
        Device.erase(Device.find_last_not_of('\n') + 1);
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

    ~LoopDisk()
    {
        if (IsMounted && !run("umount -R '" + Mounted + "'"))
            run("umount -l '" + Mounted + "'");
        if (!Device.empty())
            run("losetup -d " + Device);
    }

    bool ready() const { return IsMounted; }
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
    bool change_a_word_on_the_disk() const
    {
        sync();  // the file's data, and a FUSE daemon's writes, are in the image
        int Fd = open(Image.c_str(), O_RDWR | O_DIRECT);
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

  private:
    std::string Image;
    std::string Mounted;
    std::string Here;
    std::string Device;
    bool IsMounted = false;
};

// clang-format off
const FileSystem FileSystems[] = {
    {"Ext4", "mkfs.ext4 -q -F \"$1\"", "mount \"$1\" \"$2\"", "", "mkfs.ext4", 512, false},
    {"Ext4Mapped", "mkfs.ext4 -q -F \"$1\"", "mount \"$1\" \"$2\"", "", "mkfs.ext4", 512, true},
    {"Ext4On4096ByteSectorsMapped", "mkfs.ext4 -q -F -b 4096 \"$1\"", "mount \"$1\" \"$2\"",
     "", "mkfs.ext4", 4096, true},
    {"Xfs", "mkfs.xfs -q -f \"$1\"", "mount \"$1\" \"$2\"", "", "mkfs.xfs (xfsprogs)", 512, false},
    {"XfsMapped", "mkfs.xfs -q -f \"$1\"", "mount \"$1\" \"$2\"", "", "mkfs.xfs (xfsprogs)", 512, true},
    {"Btrfs", "mkfs.btrfs -q -f \"$1\"", "mount \"$1\" \"$2\"", "", "mkfs.btrfs (btrfs-progs)", 512,
     false},
    {"BtrfsCompressZstd", "mkfs.btrfs -q -f \"$1\"", "mount -o compress=zstd \"$1\" \"$2\"", "",
     "mkfs.btrfs (btrfs-progs)", 512, false},
    {"Ntfs3g", "mkntfs -q -Q -F \"$1\"", "ntfs-3g \"$1\" \"$2\"", "", "mkntfs and ntfs-3g (ntfs-3g)",
     512, false},
    {"ExfatFuse", "mkfs.exfat \"$1\"", "mount.exfat-fuse \"$1\" \"$2\"", "",
     "mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse)", 512, false},
    {"OverlayOnExt4Mapped", "mkfs.ext4 -q -F \"$1\"",
     "mount \"$1\" \"$2\" && cd \"$2\" && mkdir lower upper work merged && "
     "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work merged",
     "/merged", "mkfs.ext4 and overlay", 512, true},
};
// clang-format on

class OnALoopDevice : public testing::TestWithParam<FileSystem> {};

TEST_P(OnALoopDevice, EveryPassReadsTheDeviceAndAChangedWordFails)
{
    const FileSystem &Fs = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    if (!have("losetup") || !have(std::string(Fs.Make).substr(0, std::string(Fs.Make).find(' '))) ||
        !have(std::string(Fs.Mount).substr(0, std::string(Fs.Mount).find(' '))))
        GTEST_SKIP() << "needs losetup and " << Fs.Tools;
    ScratchDir Dir(disk_directory());
    LoopDisk Disk(Fs, Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount a " << Fs.Name << " image on a loop device here";

    Crossrun Run({"C:"}, Disk.path());
    Run.send("   ");
    ASSERT_TRUE(Run.wait_for(Question));
    std::unique_ptr<FileHolder> Holder;
    if (Fs.Mapped) {
        Holder = std::make_unique<FileHolder>(Disk.test_file(), FileHolder::Maps);
        ASSERT_TRUE(Holder->holding()) << "the other process could not map the file";
    }
    Run.send("y");
    ASSERT_TRUE(Run.wait_for(Experiments));

    // Past the first pass; then two hundred passes, and what the device read meanwhile. The
    // device is read between two looks at the run, so neither end of the count is skewed.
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
    ASSERT_FALSE(after_passes(Run.pid(), Before, 200).empty()) << "the passes did not go on";
    IoCounters After = look(DeviceAfter);
    double Passes = static_cast<double>(After["rchar"] - Before["rchar"]) / FileBytes;
    double DevicePerPass = static_cast<double>(DeviceAfter - DeviceBefore) / Passes / FileBytes;
    std::cout << Fs.Name << ": the device read " << DevicePerPass << " of the file a pass\n";
    EXPECT_GE(DevicePerPass, 0.98) << "passes did not read the disk";

    ASSERT_TRUE(Disk.change_a_word_on_the_disk()) << "the file's data is not in the image";
    Run.close_input();  // the results screen is answered by the end of input
    int Status = Run.finish(60);
    EXPECT_EQ(exit_code(Status), 1) << "a word changed on the disk was never seen";
    EXPECT_EQ(Run.output(), up_to_written() + Bells + Question + ManyIO + Experiments + Bells +
                                results(1) + paused());
}

INSTANTIATE_TEST_SUITE_P(FileSystem, OnALoopDevice, testing::ValuesIn(FileSystems),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A FUSE disk whose device the run cannot open for reading: it cannot drop the device's
// cache, and the notice says so. Root can, and sees the notice as on any disk.
struct FuseDiskUser {
    const char *Name;
    bool Nobody;
};

void PrintTo(const FuseDiskUser &Case, std::ostream *Out)
{
    *Out << Case.Name;
}

const FuseDiskUser FuseDiskUsers[] = {{"Root", false}, {"NobodyWithoutTheDevice", true}};

class OnAFuseDisk : public testing::TestWithParam<FuseDiskUser> {};

TEST_P(OnAFuseDisk, NoticeSaysWhereACacheMayAnswer)
{
    const FileSystem &Ntfs =
        *std::find_if(std::begin(FileSystems), std::end(FileSystems),
                      [](const FileSystem &Fs) { return Fs.Name == std::string("Ntfs3g"); });
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices and mounts need root";
    if (!have("losetup") || !have("mkntfs") || !have("ntfs-3g") || !have("setpriv"))
        GTEST_SKIP() << "needs losetup, setpriv and " << Ntfs.Tools;
    ScratchDir Dir(disk_directory());
    chmod(Dir.path().c_str(), 0755);
    LoopDisk Disk(Ntfs, Dir);
    if (!Disk.ready())
        GTEST_SKIP() << "could not make and mount an NTFS image on a loop device here";
    std::vector<std::string> Wrapper;
    if (GetParam().Nobody)
        Wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    Crossrun Run({"C:"}, Disk.path(), Crossrun::Pipe, nullptr, Wrapper);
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

INSTANTIATE_TEST_SUITE_P(User, OnAFuseDisk, testing::ValuesIn(FuseDiskUsers),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
