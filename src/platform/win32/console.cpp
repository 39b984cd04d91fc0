// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The console on Windows: its input mode given back on every way out, text written as the
// console shows it, and keys read from its key records, a pipe or a file.

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <csignal>

#if !defined(ENABLE_VIRTUAL_TERMINAL_INPUT)  // older SDK headers lack it
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

static HANDLE Input = INVALID_HANDLE_VALUE;
static HANDLE Output = INVALID_HANDLE_VALUE;
static HANDLE OwnOutput = INVALID_HANDLE_VALUE;  // CONOUT$, where the run opened it itself
static bool OutputIsConsole = false;
static bool InputIsConsole = false;
static DWORD InputType = FILE_TYPE_UNKNOWN;
static DWORD OwnInputMode = 0;  // the console as the operator had it

static bool Ended = false;      // input has ended or failed for good
static bool FileEnded = false;  // the last read of a file of keys found its end, for now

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

static void close_console_output()
{
    CloseHandle(OwnOutput);
    OwnOutput = INVALID_HANDLE_VALUE;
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
    if (Console == INVALID_HANDLE_VALUE)
        return false;
    if (!GetConsoleMode(Console, &Mode)) {
        CloseHandle(Console);
        return false;
    }
    Output = OwnOutput = Console;
    std::atexit(close_console_output);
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

bool write_error_now(const char *Text)
{
    // No background job can stop on a console; a closed standard error has no handle, and a
    // broken one takes nothing.
    HANDLE Errors = GetStdHandle(STD_ERROR_HANDLE);
    if (Errors == nullptr || Errors == INVALID_HANDLE_VALUE)
        return false;
    DWORD Left = static_cast<DWORD>(std::strlen(Text));
    while (Left > 0) {
        DWORD Written = 0;
        if (!WriteFile(Errors, Text, Left, &Written, nullptr) || Written == 0)
            return false;
        Text += Written;
        Left -= Written;
    }
    return true;
}

const char *error_text(int Error)
{
    // The system's message in its language, without the line end it comes with.
    static char Text[512];
    DWORD Length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(Error), 0, Text, sizeof Text, nullptr);
    while (Length > 0 && (Text[Length - 1] == '\n' || Text[Length - 1] == '\r' ||
                          Text[Length - 1] == ' ' || Text[Length - 1] == '.'))
        --Length;
    if (Length == 0)
        return std::snprintf(Text, sizeof Text, "Windows error %d", Error) > 0 ? Text : "";
    Text[Length] = '\0';
    return Text;
}

void end_process(int Status)
{
    if (console_of_its_own()) {
        write_text("\n\nPress a key to close this window.");
        read_key();
    }
    std::exit(Status);
}

bool asks_for_help(const char *Argument)
{
    return std::strcmp(Argument, "--help") == 0 || std::strcmp(Argument, "/?") == 0;
}

const char *how_to_start()
{
    return "Name the drive to test, in a console window (cmd or PowerShell):\n"
           "\n"
           "    crossrun.exe D:\n"
           "\n"
           "In PowerShell type .\\crossrun.exe D: instead. Only the first character of\n"
           "the argument counts: the test file is D:\\CROSSRUN.TMP.\n";
}

const char *where_the_manual_is()
{
    return "The whole story: README.txt beside crossrun.exe.\n";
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
    FileEnded = false;
    if (!ReadFile(Input, &Byte, 1, &Got, nullptr) || Got != 1) {
        if (InputType != FILE_TYPE_DISK)  // a file may still grow
            Ended = true;
        else
            FileEnded = true;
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

InputState input_state()
{
    // A console closing ends the process: no hang-up comes here.
    return Ended || FileEnded ? InputState::Ended : InputState::Open;
}

bool operator_gone()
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
