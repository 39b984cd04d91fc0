// The platform services on Windows, through the Win32 console and file APIs.

#include "platform.h"

#include <cstdlib>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

void start_console()
{
    Input = GetStdHandle(STD_INPUT_HANDLE);
    Output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD Mode;
    OutputIsConsole = GetConsoleMode(Output, &Mode) != 0;
    InputType = GetFileType(Input);
    if (GetConsoleMode(Input, &OwnInputMode) != 0) {
        InputIsConsole = true;
        std::atexit(restore_console);
        SetConsoleCtrlHandler(on_break, TRUE);
        // Keys one at a time and unechoed; ENABLE_PROCESSED_INPUT keeps Ctrl-C working.
        SetConsoleMode(Input, (OwnInputMode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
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

// Turns one console key press into its codes, as DOS reads them: a character is one code;
// an extended key is 0 (or 224 on the enhanced keys) followed by its scan code.
static int decode_console_key(const KEY_EVENT_RECORD &Key, int *Second)
{
    *Second = -1;
    if (!Key.bKeyDown || is_modifier(Key.wVirtualKeyCode))
        return -1;
    if (Key.uChar.UnicodeChar != 0)
        return Key.uChar.UnicodeChar < 256 ? Key.uChar.UnicodeChar : 0;
    *Second = Key.wVirtualScanCode & 0xFF;
    return (Key.dwControlKeyState & ENHANCED_KEY) != 0 ? 224 : 0;
}

// Codes read but not yet handed out: an extended key's second code, or a polled key.
static int Queue[2];
static int Queued = 0;

static void queue_code(int Code)
{
    if (Code >= 0 && Queued < 2)
        Queue[Queued++] = Code;
}

// Queues the codes of the next key press on the console, waiting for one only if Wait;
// false when there is none.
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
        int Second;
        int First = decode_console_key(Record.Event.KeyEvent, &Second);
        if (First < 0)
            continue;
        queue_code(First);
        queue_code(Second);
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
    if (Queued == 0 && !Ended) {
        if (InputIsConsole)
            next_console_key(true);
        else
            queue_code(next_byte());
    }
    if (Queued == 0)
        return 27;
    int Code = Queue[0];
    Queue[0] = Queue[1];
    --Queued;
    return Code;
}

bool key_waiting()
{
    if (Queued > 0)
        return true;
    if (Ended)
        return false;
    if (InputIsConsole)
        return next_console_key(false);
    return byte_waiting();
}

// ---------------------------------------------------------------- files

struct TestFile {
    HANDLE Handle;
};

static TestFile TheFile = {INVALID_HANDLE_VALUE};

static bool same_name(const char *A, const char *B)
{
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, A, -1, B, -1) == CSTR_EQUAL;
}

static const char *last_component(const char *Path)
{
    const char *Last = Path;
    for (const char *At = Path; *At != '\0'; ++At)
        if (*At == '\\' || *At == '/' || *At == ':')
            Last = At + 1;
    return Last;
}

// True when Handle, opened by Name, is a regular file with this one name: no directory,
// no reparse point or link (under the name or behind the handle), no other hard link.
// The handle itself is checked, as an open's flags are not honoured everywhere.
static bool plain_file_of_its_own(HANDLE Handle, const char *Name)
{
    BY_HANDLE_FILE_INFORMATION Info;
    if (GetFileType(Handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(Handle, &Info))
        return false;
    const DWORD NotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((Info.dwFileAttributes & NotPlain) != 0 || Info.nNumberOfLinks != 1)
        return false;
    DWORD ByName = GetFileAttributesA(Name);
    if (ByName == INVALID_FILE_ATTRIBUTES || (ByName & NotPlain) != 0)
        return false;
    char Final[MAX_PATH * 2];
    DWORD Length = GetFinalPathNameByHandleA(Handle, Final, sizeof Final, FILE_NAME_NORMALIZED);
    if (Length > 0 && Length < sizeof Final &&
        !same_name(last_component(Final), last_component(Name)))
        return false;
    return true;
}

// Unbuffered transfers go to the device on every pass, when whole chunks are whole sectors.
static bool chunks_fit_sectors(const char *Name)
{
    char Root[4] = {Name[0], ':', '\\', '\0'};
    DWORD SectorsPerCluster, BytesPerSector, FreeClusters, Clusters;
    if (Name[1] != ':' ||
        !GetDiskFreeSpaceA(Root, &SectorsPerCluster, &BytesPerSector, &FreeClusters, &Clusters))
        return false;
    return BytesPerSector != 0 && 31744 % BytesPerSector == 0 && 4096 % BytesPerSector == 0;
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
    DWORD Flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
    if (chunks_fit_sectors(Name))
        Flags |= FILE_FLAG_NO_BUFFERING;
    HANDLE Handle = CreateFileA(Name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                Disposition, Flags, nullptr);
    if (Handle == INVALID_HANDLE_VALUE)
        return nullptr;
    LARGE_INTEGER Zero = {};
    // Cut to zero only once the handle is known to be a plain file of its own.
    if (!plain_file_of_its_own(Handle, Name) ||
        !SetFilePointerEx(Handle, Zero, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle)) {
        CloseHandle(Handle);
        return nullptr;
    }
    TheFile = {Handle};
    return &TheFile;
}

int write_item(TestFile *File, const void *Data, std::size_t Bytes)
{
    DWORD Done = 0;
    return WriteFile(File->Handle, Data, static_cast<DWORD>(Bytes), &Done, nullptr) && Done == Bytes
               ? 1
               : 0;
}

int read_item(TestFile *File, void *Data, std::size_t Bytes)
{
    DWORD Done = 0;
    return ReadFile(File->Handle, Data, static_cast<DWORD>(Bytes), &Done, nullptr) && Done == Bytes
               ? 1
               : 0;
}

int flush_file(TestFile *File)
{
    return FlushFileBuffers(File->Handle) ? 1 : 0;
}

void rewind_file(TestFile *File)
{
    LARGE_INTEGER Zero = {};
    SetFilePointerEx(File->Handle, Zero, nullptr, FILE_BEGIN);
}

void close_file(TestFile *File)
{
    CloseHandle(File->Handle);
    *File = {INVALID_HANDLE_VALUE};
}

void delete_file(const char *Name)
{
    if (Name[0] == '\0')
        return;
    // Deleting through the checked handle removes this very file, never a link's target.
    HANDLE Handle = CreateFileA(Name, DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Handle == INVALID_HANDLE_VALUE)
        return;
    if (plain_file_of_its_own(Handle, Name)) {
        FILE_DISPOSITION_INFO Disposition = {TRUE};
        SetFileInformationByHandle(Handle, FileDispositionInfo, &Disposition, sizeof Disposition);
    }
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
