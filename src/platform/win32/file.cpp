// The test file on Windows: made only as a plain file of its own in its own place, held
// against other runs, written through the cache and read past it, and deleted.

#include "platform/platform.h"
#include "pattern.h"

#include <cstring>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

struct TestFile {
    HANDLE Handle = INVALID_HANDLE_VALUE;  // written through the file cache, then put on the device
    HANDLE Unbuffered =
        INVALID_HANDLE_VALUE;  // read past the file cache, from the device on every pass
    DWORD Sector = 0;       // unbuffered reads are whole sectors, at sector offsets and addresses
    LONGLONG Position = 0;  // where the next read starts
    LONGLONG Written = 0;   // what the write phase has written so far
    void *Span = nullptr;   // the sectors that hold a chunk that is not whole sectors
    DWORD SpanBytes = 0;
    unsigned long Whole = 0;  // whole passes read so far, every one of them from the device
};

static TestFile TheFile;  // the program has one test file

// What the last service that failed saw, for the run to tell.
static Failure LastFailure;
static bool Failed = false;

// Notes a failure and returns false, the failing service's answer.
static bool failed(const Failure &Seen)
{
    LastFailure = Seen;
    Failed = true;
    return false;
}

// A call of the system that failed, with the error it left.
static bool call_failed(const char *Call, LONGLONG Offset = -1)
{
    return failed({Call, static_cast<int>(GetLastError()), Refusal::None, Offset, -1, -1});
}

static bool refused(Refusal Why)
{
    return failed({nullptr, 0, Why, -1, -1, -1});
}

const Failure *last_failure()
{
    return Failed ? &LastFailure : nullptr;
}

// The file this run opened, so that the clean-up deletes that file and no other.
static bool Opened = false;
static BY_HANDLE_FILE_INFORMATION OpenedInfo;

static bool same_file(const BY_HANDLE_FILE_INFORMATION &A, const BY_HANDLE_FILE_INFORMATION &B)
{
    return A.dwVolumeSerialNumber == B.dwVolumeSerialNumber &&
           A.nFileIndexHigh == B.nFileIndexHigh && A.nFileIndexLow == B.nFileIndexLow;
}

static const DWORD PathChars = 1024;

// The whole final path of an open handle, normalized, with its volume named as Volume asks
// (VOLUME_NAME_NT or VOLUME_NAME_DOS), or false.
static bool final_path(HANDLE Handle, DWORD Volume, wchar_t *Path)
{
    DWORD Length =
        GetFinalPathNameByHandleW(Handle, Path, PathChars, FILE_NAME_NORMALIZED | Volume);
    return Length > 0 && Length < PathChars;
}

// True when Handle is the file that Name names in its own directory: the final path of the
// handle is the final path of the name's directory and the name's last part. A link
// followed anywhere, to a file of the same name elsewhere too, fails it.
static bool in_its_own_place(HANDLE Handle, const char *Name)
{
    wchar_t Wide[PathChars], Full[PathChars], Place[PathChars], Expected[PathChars];
    wchar_t *Last = nullptr;
    if (MultiByteToWideChar(CP_ACP, 0, Name, -1, Wide, PathChars) == 0)
        return false;
    DWORD Length = GetFullPathNameW(Wide, PathChars, Full, &Last);
    if (Length == 0 || Length >= PathChars || Last == nullptr || Last == Full)
        return false;
    std::wstring Leaf = Last;
    *Last = L'\0';
    HANDLE Directory = CreateFileW(Full, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (Directory == INVALID_HANDLE_VALUE)
        return false;
    // Both paths name their volume the same way: as the system's device where it can (a RAM
    // disk or an image mounter may give its volume no drive letter), else by its letter (a
    // drive the mount manager has not registered yet has no device name).
    bool Known = (final_path(Directory, VOLUME_NAME_NT, Expected) &&
                  final_path(Handle, VOLUME_NAME_NT, Place)) ||
                 (final_path(Directory, VOLUME_NAME_DOS, Expected) &&
                  final_path(Handle, VOLUME_NAME_DOS, Place));
    CloseHandle(Directory);
    if (!Known)
        return false;
    std::wstring Want = Expected;
    if (Want.empty() || Want.back() != L'\\')
        Want += L'\\';
    Want += Leaf;
    return CompareStringOrdinal(Want.c_str(), -1, Place, -1, TRUE) == CSTR_EQUAL;
}

// True when Handle, opened by Name, is a regular file with this one name: no directory,
// no reparse point or link (under the name or behind the handle), no other hard link.
// The handle itself is checked, as an open's flags are not honoured everywhere.
static bool plain_file_of_its_own(HANDLE Handle, const char *Name, BY_HANDLE_FILE_INFORMATION *Info)
{
    if (GetFileType(Handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(Handle, Info))
        return false;
    const DWORD NotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((Info->dwFileAttributes & NotPlain) != 0 || Info->nNumberOfLinks != 1)
        return false;
    DWORD ByName = GetFileAttributesA(Name);
    if (ByName == INVALID_FILE_ATTRIBUTES || (ByName & NotPlain) != 0)
        return false;
    return in_its_own_place(Handle, Name);
}

// The volume's sector size; 4,096, which every common sector size divides, if unknown.
static DWORD sector_size(const char *Name)
{
    char Root[4] = {Name[0], ':', '\\', '\0'};
    DWORD SectorsPerCluster, BytesPerSector, FreeClusters, Clusters;
    if (Name[1] != ':' ||
        !GetDiskFreeSpaceA(Root, &SectorsPerCluster, &BytesPerSector, &FreeClusters, &Clusters) ||
        BytesPerSector == 0 || (BytesPerSector & (BytesPerSector - 1)) != 0)
        return 4096;
    return BytesPerSector;
}

// Marks the file open as Handle for deleting when its last handle closes.
static bool delete_through(HANDLE Handle)
{
    FILE_DISPOSITION_INFO Disposition = {TRUE};
    return SetFileInformationByHandle(Handle, FileDispositionInfo, &Disposition,
                                      sizeof Disposition) != 0;
}

Place file_place(const char *, char *Path, std::size_t, char *Type, std::size_t)
{
    // The notice names the drive already; nothing here tells a RAM disk from a disk.
    Path[0] = Type[0] = '\0';
    return Place::Disk;
}

// Why a handle that is no plain file of its own was refused.
static Refusal refusal_of(HANDLE Handle, const char *Name)
{
    BY_HANDLE_FILE_INFORMATION Info;
    DWORD ByName = GetFileAttributesA(Name);
    if (!GetFileInformationByHandle(Handle, &Info))
        return Refusal::NotPlain;
    if (((Info.dwFileAttributes | ByName) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Refusal::Link;
    if (GetFileType(Handle) != FILE_TYPE_DISK ||
        (Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return Refusal::NotPlain;
    if (Info.nNumberOfLinks != 1)
        return Refusal::OtherNames;
    return Refusal::Link;  // the final path leads elsewhere
}

TestFile *open_file(const char *Name)
{
    if (Name[0] == '\0') {
        refused(Refusal::NoName);
        return nullptr;
    }
    // A new file is made only where nothing stands, so no link is ever followed to make one.
    DWORD ByName = GetFileAttributesA(Name);
    DWORD Disposition = ByName == INVALID_FILE_ATTRIBUTES ? CREATE_NEW : OPEN_EXISTING;
    if (ByName != INVALID_FILE_ATTRIBUTES &&
        (ByName & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        refused((ByName & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Refusal::Link : Refusal::NotPlain);
        return nullptr;
    }
    // Shared for reading only: a second run can neither write the file nor delete it. A file
    // this run makes is opened for deleting too, so a refused one goes through this handle.
    HANDLE Handle =
        CreateFileA(Name, GENERIC_READ | GENERIC_WRITE | (Disposition == CREATE_NEW ? DELETE : 0),
                    FILE_SHARE_READ, nullptr, Disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        call_failed("CreateFile");
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION Info;
    LARGE_INTEGER Zero = {};
    // Cut to zero only once the handle is known to be a plain file of its own.
    bool Usable = false;
    if (!plain_file_of_its_own(Handle, Name, &Info))
        refused(refusal_of(Handle, Name));
    else if (!SetFilePointerEx(Handle, Zero, nullptr, FILE_BEGIN))
        call_failed("SetFilePointerEx");
    else if (!SetEndOfFile(Handle))
        call_failed("SetEndOfFile");
    else
        Usable = true;
    if (!Usable) {
        if (Disposition == CREATE_NEW)
            delete_through(Handle);
        CloseHandle(Handle);
        return nullptr;
    }
    // The same file again, without the cache: every pass must read the disk itself.
    // It must share what the first handle does (delete, for a file this run made); others are
    // still held off by the first handle's own sharing.
    HANDLE Unbuffered =
        ReOpenFile(Handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_FLAG_NO_BUFFERING);
    if (Unbuffered == INVALID_HANDLE_VALUE) {
        call_failed("ReOpenFile");
        if (Disposition == CREATE_NEW)
            delete_through(Handle);
        CloseHandle(Handle);
        return nullptr;
    }
    // The span is made now, so that no read in the middle of a pass can fail for memory.
    // VirtualAlloc's blocks start on 64 KiB boundaries: aligned for any sector size.
    DWORD Sector = sector_size(Name);
    DWORD Largest = Sector > 4096 ? Sector : 4096;  // room for every common sector size
    DWORD SpanBytes = (ChunkBytes + Largest - 1) / Largest * Largest + Largest;
    void *Span = VirtualAlloc(nullptr, SpanBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (Span == nullptr) {
        call_failed("VirtualAlloc");
        CloseHandle(Unbuffered);
        if (Disposition == CREATE_NEW)
            delete_through(Handle);
        CloseHandle(Handle);
        return nullptr;
    }
    Opened = true;
    OpenedInfo = Info;
    TheFile = TestFile{};
    TheFile.Handle = Handle;
    TheFile.Unbuffered = Unbuffered;
    TheFile.Sector = Sector;
    TheFile.Span = Span;
    TheFile.SpanBytes = SpanBytes;
    return &TheFile;
}

bool write_item(TestFile *File, const void *Data, std::size_t Bytes)
{
    // A synchronous WriteFile returns only once all is written or the write failed.
    DWORD Done = 0;
    if (!WriteFile(File->Handle, Data, static_cast<DWORD>(Bytes), &Done, nullptr))
        return call_failed("WriteFile", File->Written);
    if (Done != Bytes)
        return failed({"WriteFile", 0, Refusal::None, File->Written, static_cast<long long>(Done),
                       static_cast<long long>(Bytes)});
    File->Written += Done;
    return true;
}

// Reads Bytes bytes at the file's position into Data in one request for whole sectors of
// Sector bytes: straight into Data when the chunk is whole, aligned sectors, otherwise the
// sectors that hold it go into the span block and the chunk is copied out of them. Sector is
// a parameter, not File->Sector, so that the sector test can read with every sector size.
static bool read_chunk(TestFile *File, void *Data, std::size_t Bytes, DWORD Sector)
{
    LONGLONG Start = File->Position / Sector * Sector;
    LONGLONG End = (File->Position + static_cast<LONGLONG>(Bytes) + Sector - 1) / Sector * Sector;
    DWORD Length = static_cast<DWORD>(End - Start);
    DWORD Skip = static_cast<DWORD>(File->Position - Start);
    bool Direct = Skip == 0 && Length == Bytes && reinterpret_cast<UINT_PTR>(Data) % Sector == 0;
    if (!Direct && File->SpanBytes < Length)
        return failed(
            {"ReadFile", 0, Refusal::None, File->Position, 0, static_cast<long long>(Bytes)});
    void *Into = Direct ? Data : File->Span;
    // A transfer that never lands must not leave the previous chunk's words to be checked.
    std::memset(Into, NoDataByte, Length);
    OVERLAPPED At = {};
    At.Offset = static_cast<DWORD>(Start & 0xFFFFFFFF);
    At.OffsetHigh = static_cast<DWORD>(Start >> 32);
    DWORD Got = 0;
    // A system short of memory for the transfer for a moment is not the disk failing.
    BOOL Read = FALSE;
    DWORD Error = ERROR_SUCCESS;
    for (int Tries = 0; Tries < 5; ++Tries) {
        Read = ReadFile(File->Unbuffered, Into, Length, &Got, &At);
        Error = Read ? ERROR_SUCCESS : GetLastError();
        if (Error != ERROR_NO_SYSTEM_RESOURCES && Error != ERROR_NOT_ENOUGH_MEMORY &&
            Error != ERROR_WORKING_SET_QUOTA)
            break;
        Sleep(100);
    }
    if (!Read)
        return failed({"ReadFile", static_cast<int>(Error), Refusal::None, Start, -1, -1});
    if (Got < Skip + Bytes)
        return failed({"ReadFile", 0, Refusal::None, File->Position,
                       Got > Skip ? static_cast<long long>(Got - Skip) : 0,
                       static_cast<long long>(Bytes)});
    if (!Direct)
        std::memcpy(Data, static_cast<char *>(Into) + Skip, Bytes);
    File->Position += static_cast<LONGLONG>(Bytes);
    return true;
}

bool read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    return read_chunk(File, Data, Bytes, File->Sector);
}

bool flush_file(TestFile *File)
{
    return FlushFileBuffers(File->Handle) != 0 || call_failed("FlushFileBuffers");
}

// Every read is unbuffered already: a pass only starts again at offset 0, and every whole
// pass before it was read from the device.
void start_pass(TestFile *File)
{
    if (File->Position == static_cast<LONGLONG>(TestFileBytes))
        ++File->Whole;
    File->Position = 0;
}

PassCounts passes_read(TestFile *File)
{
    PassCounts Counts;
    Counts.Whole = Counts.FromDisk = File->Whole;
    Counts.DiskBytes = static_cast<long long>(File->Whole) * static_cast<long long>(TestFileBytes);
    Counts.ThisPassFromDisk = File->Position > 0;
    return Counts;
}

void close_file(TestFile *File)
{
    CloseHandle(File->Unbuffered);
    CloseHandle(File->Handle);
    if (File->Span != nullptr)
        VirtualFree(File->Span, 0, MEM_RELEASE);
    *File = TestFile{};
}

int delete_file(const char *Name)
{
    if (Name[0] == '\0')
        return 0;
    // Deleting through the checked handle removes this very file, never a link's target;
    // a file another run has open refuses the delete access.
    HANDLE Handle = CreateFileA(Name, DELETE | FILE_READ_ATTRIBUTES | (Opened ? 0 : GENERIC_WRITE),
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Handle == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION Info;
    DWORD Error = 0;
    if (plain_file_of_its_own(Handle, Name, &Info) && (!Opened || same_file(Info, OpenedInfo)) &&
        !delete_through(Handle))
        Error = GetLastError();
    CloseHandle(Handle);
    return static_cast<int>(Error);
}

// ---------------------------------------------------------------- memory

void *alloc_block(std::size_t Bytes)
{
    // Page-aligned, as unbuffered transfers need sector-aligned buffers.
    return VirtualAlloc(nullptr, Bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void free_block(void *Block)
{
    if (Block != nullptr)
        VirtualFree(Block, 0, MEM_RELEASE);
}
