// The platform services on Windows, through the Win32 console and file APIs.

#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <csignal>

#if !defined(ENABLE_VIRTUAL_TERMINAL_INPUT)  // older SDK headers lack it
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

// ---------------------------------------------------------------- console

static HANDLE Input = INVALID_HANDLE_VALUE;
static HANDLE Output = INVALID_HANDLE_VALUE;
static bool OutputIsConsole = false;
static bool InputIsConsole = false;
static DWORD InputType = FILE_TYPE_UNKNOWN;
static DWORD OwnInputMode = 0;  // the console as the operator had it

static bool Ended = false;  // input has ended or failed for good

static void restore_console()
{
    if (InputIsConsole)
        SetConsoleMode(Input, OwnInputMode);
}

// Ctrl-C and Ctrl-Break end the program as they end any console program, but first the
// console gets its own input mode back.
static BOOL WINAPI on_break(DWORD)
{
    restore_console();
    return FALSE;
}

// A crash gives the console its input mode back too.
static LONG WINAPI on_crash(EXCEPTION_POINTERS *)
{
    restore_console();
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), reached from std::terminate as well, passes neither the crash filter nor atexit.
static void on_abort(int Signal)
{
    restore_console();
    std::signal(Signal, SIG_DFL);
    std::raise(Signal);
}

// Whether the output is a console, opening the console anew where "> CON" handed over a
// handle without read access, on which GetConsoleMode fails: it serves the same screen.
static bool open_console_output()
{
    DWORD Mode, Written;
    if (GetConsoleMode(Output, &Mode))
        return true;
    if (GetFileType(Output) != FILE_TYPE_CHAR || !WriteConsoleW(Output, L"", 0, &Written, nullptr))
        return false;
    HANDLE Console =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (Console == INVALID_HANDLE_VALUE || !GetConsoleMode(Console, &Mode))
        return false;
    Output = Console;
    return true;
}

void start_console()
{
    Input = GetStdHandle(STD_INPUT_HANDLE);
    Output = GetStdHandle(STD_OUTPUT_HANDLE);
    OutputIsConsole = open_console_output();
    InputType = GetFileType(Input);
    if (GetConsoleMode(Input, &OwnInputMode) != 0) {
        InputIsConsole = true;
        std::atexit(restore_console);
        SetConsoleCtrlHandler(on_break, TRUE);
        SetUnhandledExceptionFilter(on_crash);
        std::signal(SIGABRT, on_abort);
        // Keys one at a time and unechoed, as key records: a mode that turns keys into
        // escape sequences would make an arrow's ESC end the run. ENABLE_PROCESSED_INPUT
        // keeps Ctrl-C working.
        SetConsoleMode(Input, (OwnInputMode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                                  ENABLE_PROCESSED_INPUT);
    }
}

// Writes Bytes bytes as they are: no newline translation on a pipe or file.
static void write_bytes(const char *Text, int Bytes)
{
    while (Bytes > 0) {
        DWORD Written = 0;
        if (!WriteFile(Output, Text, static_cast<DWORD>(Bytes), &Written, nullptr) || Written == 0)
            return;
        Text += Written;
        Bytes -= static_cast<int>(Written);
    }
}

void write_text(const char *Text)
{
    int Left = static_cast<int>(std::strlen(Text));
    if (!OutputIsConsole) {
        write_bytes(Text, Left);
        return;
    }
    // The console shows the heading's shade and block characters only as UTF-16; the text
    // goes in pieces that end on a whole character.
    while (Left > 0) {
        int Piece = Left < 512 ? Left : 512;
        while (Piece < Left && Piece > 0 &&
               (static_cast<unsigned char>(Text[Piece]) & 0xC0) == 0x80)
            --Piece;
        wchar_t Wide[512];
        int Length = MultiByteToWideChar(CP_UTF8, 0, Text, Piece, Wide, 512);
        DWORD Written;
        if (Length <= 0 ||
            !WriteConsoleW(Output, Wide, static_cast<DWORD>(Length), &Written, nullptr))
            write_bytes(Text, Piece);
        Text += Piece;
        Left -= Piece;
    }
}

// True when no other process shares the console: it is a window of the program's own, made
// for it when it was started from Explorer, and it closes the moment the program ends.
static bool console_of_its_own()
{
    DWORD Processes[2];
    return GetConsoleProcessList(Processes, 2) == 1;
}

bool write_text_now(const char *Text)
{
    // A console has no flow control that could stop its output; a full pipe waits as ever.
    write_text(Text);
    return true;
}

void end_process(int Status)
{
    if (console_of_its_own())
        read_key();
    std::exit(Status);
}

void clear_screen()
{
    if (!OutputIsConsole)
        return;
    CONSOLE_SCREEN_BUFFER_INFO Info;
    if (!GetConsoleScreenBufferInfo(Output, &Info))
        return;
    DWORD Cells = static_cast<DWORD>(Info.dwSize.X) * static_cast<DWORD>(Info.dwSize.Y);
    COORD Home = {0, 0};
    DWORD Done;
    FillConsoleOutputCharacterW(Output, L' ', Cells, Home, &Done);
    FillConsoleOutputAttribute(Output, Info.wAttributes, Cells, Home, &Done);
    SetConsoleCursorPosition(Output, Home);
}

// Modifier and lock keys make no key of their own, as with the DOS keyboard.
static bool is_modifier(WORD Key)
{
    return Key == VK_SHIFT || Key == VK_CONTROL || Key == VK_MENU || Key == VK_CAPITAL ||
           Key == VK_NUMLOCK || Key == VK_SCROLL || Key == VK_LWIN || Key == VK_RWIN;
}

// A digit of the numeric keypad, with NumLock on or off: under Alt, part of Alt+numpad entry.
static bool is_keypad_digit(const KEY_EVENT_RECORD &Key)
{
    WORD Code = Key.wVirtualKeyCode;
    if (Code >= VK_NUMPAD0 && Code <= VK_NUMPAD9)
        return true;
    bool Enhanced = (Key.dwControlKeyState & ENHANCED_KEY) != 0;
    return !Enhanced && (Code == VK_INSERT || Code == VK_END || Code == VK_DOWN ||
                         Code == VK_NEXT || Code == VK_LEFT || Code == VK_CLEAR ||
                         Code == VK_RIGHT || Code == VK_HOME || Code == VK_UP || Code == VK_PRIOR);
}

// Turns one console key record into the key it makes and how many times it was pressed:
// a character below 256 is its own code; any other key press, with or without a character,
// and any key with Alt but not Ctrl, is one code 0, which no prompt accepts. Returns -1 when
// the record makes no key.
static int decode_console_key(const KEY_EVENT_RECORD &Key, int *Presses)
{
    *Presses = Key.wRepeatCount > 1 ? Key.wRepeatCount : 1;
    wchar_t Char = Key.uChar.UnicodeChar;
    bool Alt = (Key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    bool Ctrl = (Key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    if (!Key.bKeyDown) {
        // Alt+numpad entry delivers its character when Alt is released.
        if (Key.wVirtualKeyCode != VK_MENU || Char == 0)
            return -1;
        *Presses = 1;
    } else if (is_modifier(Key.wVirtualKeyCode)) {
        return -1;
    } else if (Alt && Char == 0 && is_keypad_digit(Key)) {
        return -1;
    } else if (Alt && !Ctrl) {
        return 0;  // Alt with a key, as on a terminal; AltGr is Ctrl+Alt and types characters
    }
    if (Char >= 0xD800 && Char <= 0xDBFF)
        return -1;  // the first half of a character beyond 16 bits: the second makes the key
    return Char != 0 && Char < 256 ? Char : 0;
}

// A key read but not yet handed out, as often as it is still to come.
static int QueuedCode = 0;
static int QueuedCount = 0;

static void queue_key(int Code, int Presses)
{
    if (Code >= 0) {
        QueuedCode = Code;
        QueuedCount = Presses;
    }
}

// Queues the next key press on the console, waiting for one only if Wait; false when there
// is none.
static bool next_console_key(bool Wait)
{
    for (;;) {
        INPUT_RECORD Record;
        DWORD Count = 0;
        if (!Wait && (!PeekConsoleInputW(Input, &Record, 1, &Count) || Count == 0))
            return false;
        if (!ReadConsoleInputW(Input, &Record, 1, &Count)) {
            Ended = true;
            return false;
        }
        if (Count == 0 || Record.EventType != KEY_EVENT)
            continue;
        int Presses;
        int Code = decode_console_key(Record.Event.KeyEvent, &Presses);
        if (Code < 0)
            continue;
        queue_key(Code, Presses);
        return true;
    }
}

// Whether a pipe or file holds a byte not read yet; never waits.
static bool byte_waiting()
{
    if (InputType == FILE_TYPE_PIPE) {
        DWORD Available = 0;
        if (PeekNamedPipe(Input, nullptr, 0, nullptr, &Available, nullptr))
            return Available > 0;
        if (GetLastError() == ERROR_BROKEN_PIPE)
            Ended = true;
        return false;
    }
    if (InputType == FILE_TYPE_DISK) {
        LARGE_INTEGER Zero = {}, Position, Size;
        return SetFilePointerEx(Input, Zero, &Position, FILE_CURRENT) &&
               GetFileSizeEx(Input, &Size) && Position.QuadPart < Size.QuadPart;
    }
    return false;
}

static int next_byte()
{
    unsigned char Byte;
    DWORD Got = 0;
    if (!ReadFile(Input, &Byte, 1, &Got, nullptr) || Got != 1) {
        if (InputType != FILE_TYPE_DISK)  // a file may still grow
            Ended = true;
        return -1;
    }
    return Byte;
}

int read_key()
{
    if (QueuedCount == 0 && !Ended) {
        if (InputIsConsole)
            next_console_key(true);
        else
            queue_key(next_byte(), 1);
    }
    if (QueuedCount == 0)
        return KeyEsc;
    --QueuedCount;
#if defined(CROSSRUN_ABORT_ON_KEY)
    // A test build: this key aborts, as a failure inside the C++ runtime would.
    if (QueuedCode == CROSSRUN_ABORT_ON_KEY)
        std::abort();
#endif
    return QueuedCode;
}

bool terminal_hung_up()
{
    return false;  // a console closing ends the process
}

bool key_waiting()
{
    if (QueuedCount > 0)
        return true;
    if (Ended)
        return false;
    if (InputIsConsole)
        return next_console_key(false);
    return byte_waiting();
}

// ---------------------------------------------------------------- files

struct TestFile {
    HANDLE Handle;      // written through the file cache, then put on the device
    HANDLE Unbuffered;  // read past the file cache, from the device on every pass
    DWORD Sector;       // unbuffered reads are whole sectors, at sector offsets and addresses
    LONGLONG Position;  // where the next read starts
    void *Span;         // the sectors that hold a chunk that is not whole sectors
    DWORD SpanBytes;
};

static TestFile TheFile = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0, nullptr, 0};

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
static void delete_through(HANDLE Handle)
{
    FILE_DISPOSITION_INFO Disposition = {TRUE};
    SetFileInformationByHandle(Handle, FileDispositionInfo, &Disposition, sizeof Disposition);
}

int file_place(const char *, char *Path, std::size_t, char *Type, std::size_t)
{
    // The notice names the drive already; nothing here tells a RAM disk from a disk.
    Path[0] = Type[0] = '\0';
    return 0;
}

TestFile *open_file(const char *Name)
{
    if (Name[0] == '\0')
        return nullptr;
    // A new file is made only where nothing stands, so no link is ever followed to make one.
    DWORD ByName = GetFileAttributesA(Name);
    DWORD Disposition = ByName == INVALID_FILE_ATTRIBUTES ? CREATE_NEW : OPEN_EXISTING;
    if (ByName != INVALID_FILE_ATTRIBUTES &&
        (ByName & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return nullptr;
    // Shared for reading only: a second run can neither write the file nor delete it. A file
    // this run makes is opened for deleting too, so a refused one goes through this handle.
    HANDLE Handle =
        CreateFileA(Name, GENERIC_READ | GENERIC_WRITE | (Disposition == CREATE_NEW ? DELETE : 0),
                    FILE_SHARE_READ, nullptr, Disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Handle == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION Info;
    LARGE_INTEGER Zero = {};
    // Cut to zero only once the handle is known to be a plain file of its own.
    if (!plain_file_of_its_own(Handle, Name, &Info) ||
        !SetFilePointerEx(Handle, Zero, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle)) {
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
        CloseHandle(Handle);
        return nullptr;
    }
    Opened = true;
    OpenedInfo = Info;
    TheFile = {Handle, Unbuffered, sector_size(Name), 0, nullptr, 0};
    return &TheFile;
}

int write_item(TestFile *File, const void *Data, std::size_t Bytes)
{
    DWORD Done = 0;
    return WriteFile(File->Handle, Data, static_cast<DWORD>(Bytes), &Done, nullptr) && Done == Bytes
               ? 1
               : 0;
}

// Reads Bytes bytes at the file's position into Data in one request for whole sectors of
// Sector bytes: straight into Data when the chunk is whole, aligned sectors, otherwise the
// sectors that hold it go into the span block and the chunk is copied out of them. Sector is
// a parameter, not File->Sector, so that the sector test can read with every sector size.
static int read_chunk(TestFile *File, void *Data, std::size_t Bytes, DWORD Sector)
{
    LONGLONG Start = File->Position / Sector * Sector;
    LONGLONG End = (File->Position + static_cast<LONGLONG>(Bytes) + Sector - 1) / Sector * Sector;
    DWORD Length = static_cast<DWORD>(End - Start);
    DWORD Skip = static_cast<DWORD>(File->Position - Start);
    bool Direct = Skip == 0 && Length == Bytes && reinterpret_cast<UINT_PTR>(Data) % Sector == 0;
    if (!Direct && File->SpanBytes < Length) {
        if (File->Span != nullptr)
            VirtualFree(File->Span, 0, MEM_RELEASE);
        // VirtualAlloc's blocks start on 64 KiB boundaries: aligned for any sector size.
        File->Span = VirtualAlloc(nullptr, Length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        File->SpanBytes = File->Span != nullptr ? Length : 0;
        if (File->Span == nullptr)
            return 0;
    }
    void *Into = Direct ? Data : File->Span;
    // A transfer that never lands must not leave the previous chunk's words to be checked.
    std::memset(Into, NoDataByte, Length);
    OVERLAPPED At = {};
    At.Offset = static_cast<DWORD>(Start & 0xFFFFFFFF);
    At.OffsetHigh = static_cast<DWORD>(Start >> 32);
    DWORD Got = 0;
    if (!ReadFile(File->Unbuffered, Into, Length, &Got, &At) || Got < Skip + Bytes)
        return 0;
    if (!Direct)
        std::memcpy(Data, static_cast<char *>(Into) + Skip, Bytes);
    File->Position += static_cast<LONGLONG>(Bytes);
    return 1;
}

int read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    return read_chunk(File, Data, Bytes, File->Sector);
}

int flush_file(TestFile *File)
{
    return FlushFileBuffers(File->Handle) ? 1 : 0;
}

void rewind_file(TestFile *File)
{
    File->Position = 0;
}

void close_file(TestFile *File)
{
    CloseHandle(File->Unbuffered);
    CloseHandle(File->Handle);
    if (File->Span != nullptr)
        VirtualFree(File->Span, 0, MEM_RELEASE);
    *File = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0, nullptr, 0};
}

void delete_file(const char *Name)
{
    if (Name[0] == '\0')
        return;
    // Deleting through the checked handle removes this very file, never a link's target;
    // a file another run has open refuses the delete access.
    HANDLE Handle = CreateFileA(Name, DELETE | FILE_READ_ATTRIBUTES | (Opened ? 0 : GENERIC_WRITE),
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Handle == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION Info;
    if (plain_file_of_its_own(Handle, Name, &Info) && (!Opened || same_file(Info, OpenedInfo)))
        delete_through(Handle);
    CloseHandle(Handle);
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
