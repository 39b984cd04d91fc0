// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The console on Windows: its input mode given back on every way out, Ctrl-C and the
// console's closing handled as on a terminal, text written as the console shows it.

#include "platform/platform.h"
#include "platform/win32/console.h"
#include "platform/win32/test_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <winternl.h>

#include <csignal>

#if !defined(ENABLE_VIRTUAL_TERMINAL_INPUT)  // older SDK headers lack it
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

HANDLE Input = INVALID_HANDLE_VALUE;
bool InputIsConsole = false;
DWORD InputType = FILE_TYPE_UNKNOWN;
volatile LONG ConsoleGone = 0;

static HANDLE Output = INVALID_HANDLE_VALUE;
static HANDLE OwnOutput = INVALID_HANDLE_VALUE;  // CONOUT$, where the run opened it itself
static bool OutputIsConsole = false;
static DWORD OwnInputMode = 0;       // the console as the operator had it
static bool LinesOnConsole = false;  // lines of standard error went to the console

static void restore_console()
{
    if (InputIsConsole)
        SetConsoleMode(Input, OwnInputMode);
}

// What Windows gives a console program that Ctrl-C ends: STATUS_CONTROL_C_EXIT.
static const UINT ControlCExit = 0xC000013A;

// Ctrl-C and Ctrl-Break end the program as they end any console program, with the status
// Windows gives it, the test file left and the console's own input mode back. The window
// closing, a logoff or a shutdown is the console hanging up: the run ends through its own
// clean-up, its file deleted, before the system ends the process some seconds later.
static BOOL WINAPI on_break(DWORD Event)
{
    if (Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT) {
        keep_test_file();
        restore_console();
        ExitProcess(ControlCExit);
    }
    InterlockedExchange(&ConsoleGone, 1);
    wake_key_wait();
    Sleep(20000);  // the run's own end ends this thread; the system's time runs out first
    return TRUE;
}

// A crash gives the console its input mode back too, and leaves the file, as a signal does.
static LONG WINAPI on_crash(EXCEPTION_POINTERS *)
{
    keep_test_file();
    restore_console();
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort(), reached from std::terminate as well, passes neither the crash filter nor atexit.
static void on_abort(int Signal)
{
    keep_test_file();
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

// True when no other process shares the console and a Windows program started this one: a
// window of the program's own, made for it when it was started from Explorer, that closes the
// moment it ends. Wine's console on a terminal has the run alone too, started by no Windows
// program, and the terminal stays.
static bool console_of_its_own()
{
    DWORD Processes[2];
    if (GetConsoleProcessList(Processes, 2) != 1)
        return false;
    using Query = LONG(WINAPI *)(HANDLE, PROCESSINFOCLASS, void *, ULONG, ULONG *);
    HMODULE Ntdll = GetModuleHandleA("ntdll.dll");
    auto Ask = Ntdll == nullptr ? nullptr
                                : reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
                                      GetProcAddress(Ntdll, "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION Basic = {};
    ULONG Length = 0;
    if (Ask == nullptr ||
        Ask(GetCurrentProcess(), ProcessBasicInformation, &Basic, sizeof Basic, &Length) != 0)
        return true;
    return Basic.InheritedFromUniqueProcessId != 0;
}

// A console of its own closes with the run: where lines of standard error went to it, they
// stay in view until a key, after the results screen's last key.
static void keep_lines_in_view()
{
    if (LinesOnConsole && !ConsoleGone && console_of_its_own()) {
        write_text("\n\nPress a key to close this window.");
        read_key();
    }
}

void start_console()
{
    Input = GetStdHandle(STD_INPUT_HANDLE);
    Output = GetStdHandle(STD_OUTPUT_HANDLE);
    OutputIsConsole = open_console_output();
    InputType = GetFileType(Input);
    // Ctrl-C reaches every program on the console, whatever its keys come from.
    SetConsoleCtrlHandler(on_break, TRUE);
    SetUnhandledExceptionFilter(on_crash);
    std::signal(SIGABRT, on_abort);
    start_keys();
    if (GetConsoleMode(Input, &OwnInputMode) != 0) {
        InputIsConsole = true;
        std::atexit(restore_console);
        // Keys one at a time and unechoed, as key records: a mode that turns keys into
        // escape sequences would make an arrow's ESC end the run. ENABLE_PROCESSED_INPUT
        // keeps Ctrl-C working.
        SetConsoleMode(Input, (OwnInputMode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                                  ENABLE_PROCESSED_INPUT);
    }
    std::atexit(keep_lines_in_view);  // before the console's mode is given back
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
    // On a console the lines go as UTF-16, so that the system's words show whatever the
    // console's code page; a file or pipe takes them as UTF-8.
    DWORD Mode;
    if (GetConsoleMode(Errors, &Mode)) {
        LinesOnConsole = true;
        static wchar_t Wide[2048];
        int Length = MultiByteToWideChar(CP_UTF8, 0, Text, -1, Wide, 2048);
        DWORD Written;
        if (Length > 1 &&
            WriteConsoleW(Errors, Wide, static_cast<DWORD>(Length - 1), &Written, nullptr))
            return true;
    }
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
    // The system's message in its language, without the line end it comes with, as UTF-8 like
    // every other text: an ANSI message would show its accents wrong on the console.
    static char Text[1024];
    wchar_t Wide[400];
    DWORD Length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(Error), 0, Wide, 400, nullptr);
    while (Length > 0 && (Wide[Length - 1] == L'\n' || Wide[Length - 1] == L'\r' ||
                          Wide[Length - 1] == L' ' || Wide[Length - 1] == L'.'))
        --Length;
    int Bytes = Length == 0 ? 0
                            : WideCharToMultiByte(CP_UTF8, 0, Wide, static_cast<int>(Length), Text,
                                                  sizeof Text - 1, nullptr, nullptr);
    if (Bytes <= 0)
        Bytes = std::snprintf(Text, sizeof Text, "Windows error %d", Error);
    if (Bytes < 0)
        return "";
    Text[Bytes] = '\0';
    // A file another program holds: say what holds it and what to do.
    if (Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION)
        std::snprintf(Text + Bytes, sizeof Text - static_cast<std::size_t>(Bytes),
                      ": another program has the file open and does not share it (an indexer, "
                      "a virus scanner, a backup tool, another run): close that program or "
                      "wait for it, then run again or delete the file");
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
