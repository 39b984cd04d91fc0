// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Key records put into a real console with WriteConsoleInputW, read by crossrun.exe as a
// user's key presses: keys without a character (Volume Mute, Ctrl+Alt+D, Convert, F23, an
// arrow) are one stray key each, at a prompt and in the verify phase, whatever their scan
// code; a repeat count of 2 is two keys, Alt+numpad entry one, a surrogate pair one. The
// console's input mode is the run's while it runs and the operator's again afterwards. With
// its output sent to CON (a console handle without read access), the run still draws on the
// console: the screen is cleared and the heading shows its shade characters. Alt with a key is
// one stray key, even where Alt's release carries its character, as a console window gives it.
// A run that aborts gives the console its mode back (a test build whose key A
// aborts). Alone on a console of its own, as from Explorer, the usage text waits for a key.
//   usage: console_input_test CROSSRUN_EXE DRIVE ABORTING_EXE   (the drive mapped to a
//   scratch directory)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#if !defined(ENABLE_VIRTUAL_TERMINAL_INPUT)
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace {

int Failures = 0;

void check(bool Ok, const std::string &What)
{
    std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
    std::fflush(stdout);
    if (!Ok)
        ++Failures;
}

INPUT_RECORD key(BOOL Down, WORD VirtualKey, WORD ScanCode, wchar_t Char, DWORD State,
                 WORD Repeat = 1)
{
    INPUT_RECORD Record = {};
    Record.EventType = KEY_EVENT;
    Record.Event.KeyEvent.bKeyDown = Down;
    Record.Event.KeyEvent.wRepeatCount = Repeat;
    Record.Event.KeyEvent.wVirtualKeyCode = VirtualKey;
    Record.Event.KeyEvent.wVirtualScanCode = ScanCode;
    Record.Event.KeyEvent.uChar.UnicodeChar = Char;
    Record.Event.KeyEvent.dwControlKeyState = State;
    return Record;
}

// A press and a release.
std::vector<INPUT_RECORD> press(WORD VirtualKey, WORD ScanCode, wchar_t Char, DWORD State = 0,
                                WORD Repeat = 1)
{
    return {key(TRUE, VirtualKey, ScanCode, Char, State, Repeat),
            key(FALSE, VirtualKey, ScanCode, Char, State)};
}

std::vector<INPUT_RECORD> character(wchar_t Char)
{
    return press(0, 0, Char);
}

struct Case {
    const char *Name;
    std::vector<INPUT_RECORD> Records;
    std::string Answer;  // what the screen shows in answer
};

std::vector<Case> stray_keys()
{
    const DWORD CtrlAlt = LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED;
    std::vector<INPUT_RECORD> AltNumpad = {key(TRUE, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED)};
    for (WORD Digit : {VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD0})
        for (BOOL Down : {TRUE, FALSE})
            AltNumpad.push_back(key(Down, Digit, 0x4F, 0, LEFT_ALT_PRESSED | NUMLOCK_ON));
    AltNumpad.push_back(key(FALSE, VK_MENU, 0x38, L'x', NUMLOCK_ON));  // Alt+120 is x
    return {
        {"Volume Mute, scan code of space", press(VK_VOLUME_MUTE, 0x20, 0, ENHANCED_KEY), "\a"},
        {"Ctrl+Alt+D without a character", press('D', 0x20, 0, CtrlAlt), "\a"},
        {"a key whose scan code is ESC's", press(VK_OEM_6, 0x1B, 0, CtrlAlt), "\a"},
        {"Convert, scan code of Y", press(VK_CONVERT, 0x79, 0), "\a"},
        {"F23, scan code of N", press(VK_F23, 0x6E, 0), "\a"},
        {"up arrow", press(VK_UP, 0x48, 0, ENHANCED_KEY), "\a"},
        {"x with a repeat count of 2", press('X', 0x2D, L'x', 0, 2), "\a\a"},
        {"Alt+numpad entry", AltNumpad, "\a"},
        {"Alt+y", press('Y', 0x15, L'y', LEFT_ALT_PRESSED), "\a"},
        // As a console window gives it: Alt's release carries the y, with no keypad digit
        // typed, and is no key at all.
        {"Alt+Y as a console window gives it",
         {key(TRUE, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED),
          key(TRUE, 'Y', 0x15, L'y', LEFT_ALT_PRESSED),
          key(FALSE, 'Y', 0x15, L'y', LEFT_ALT_PRESSED), key(FALSE, VK_MENU, 0x38, L'y', 0)},
         "\a"},
        {"Alt+n", press('N', 0x31, L'n', LEFT_ALT_PRESSED), "\a"},
        {"right Alt+space", press(VK_SPACE, 0x39, L' ', RIGHT_ALT_PRESSED), "\a"},
        {"a character beyond 16 bits",
         {key(TRUE, VK_PACKET, 0, 0xD83D, 0), key(TRUE, VK_PACKET, 0, 0xDE00, 0),
          key(FALSE, VK_PACKET, 0, 0xDE00, 0)},
         "\a"},
    };
}

class Run {
  public:
    // Output goes to Screen if given, else to a pipe that this side reads.
    Run(const char *Exe, const char *Drive, HANDLE Input, HANDLE Screen = INVALID_HANDLE_VALUE,
        DWORD Flags = 0)
    {
        SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
        HANDLE Write = Screen;
        if (Screen == INVALID_HANDLE_VALUE) {
            CreatePipe(&Read, &Write, &Inherit, 0);
            SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
        }
        STARTUPINFOA Start = {};
        Start.cb = sizeof Start;
        Start.dwFlags = STARTF_USESTDHANDLES;
        Start.hStdInput = Input;
        Start.hStdOutput = Write;
        Start.hStdError = Write;
        std::string Command = std::string("\"") + Exe + "\" " + Drive;
        Started = CreateProcessA(Exe, Command.data(), nullptr, nullptr, TRUE, Flags, nullptr,
                                 nullptr, &Start, &Process) != 0;
        if (Screen == INVALID_HANDLE_VALUE)
            CloseHandle(Write);
    }
    ~Run()
    {
        if (Started) {
            TerminateProcess(Process.hProcess, 99);
            CloseHandle(Process.hProcess);
            CloseHandle(Process.hThread);
        }
        if (Read != INVALID_HANDLE_VALUE)
            CloseHandle(Read);
    }

    bool started() const { return Started; }

    bool wait_for(const std::string &Text, DWORD Milliseconds = 30000)
    {
        for (DWORD Waited = 0;; Waited += 20) {
            std::size_t At = Output.find(Text, Seen);
            if (At != std::string::npos) {
                Seen = At + Text.size();
                return true;
            }
            if (Waited >= Milliseconds)
                return false;
            if (!read_some())
                Sleep(20);
        }
    }

    // Puts Records into the console and returns what the screen showed in answer: what
    // comes within a generous time, and whatever follows it in a short while more.
    std::string answer(HANDLE Input, const std::vector<INPUT_RECORD> &Records)
    {
        std::size_t From = Output.size();
        DWORD Written = 0;
        WriteConsoleInputW(Input, Records.data(), static_cast<DWORD>(Records.size()), &Written);
        for (int Tries = 0; Tries < 250 && Output.size() == From; ++Tries)
            if (!read_some())
                Sleep(20);
        for (int Tries = 0; Tries < 20; ++Tries)
            if (!read_some())
                Sleep(20);
        return Output.substr(From);
    }

    bool running() const { return WaitForSingleObject(Process.hProcess, 0) == WAIT_TIMEOUT; }

    DWORD finish()
    {
        while (WaitForSingleObject(Process.hProcess, 20) == WAIT_TIMEOUT)
            read_some();
        DWORD Code = 99;
        GetExitCodeProcess(Process.hProcess, &Code);
        return Code;
    }

  private:
    bool read_some()
    {
        if (Read == INVALID_HANDLE_VALUE)
            return false;
        DWORD Available = 0;
        if (!PeekNamedPipe(Read, nullptr, 0, nullptr, &Available, nullptr) || Available == 0)
            return false;
        char Chunk[4096];
        DWORD Got = 0;
        if (!ReadFile(Read, Chunk, Available < sizeof Chunk ? Available : sizeof Chunk, &Got,
                      nullptr) ||
            Got == 0)
            return false;
        Output.append(Chunk, Got);
        return true;
    }

    HANDLE Read = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION Process = {};
    bool Started = false;
    std::string Output;
    std::size_t Seen = 0;
};

std::string shown(const std::string &Text)
{
    std::string Out;
    for (char Ch : Text)
        Out += Ch == '\a' ? std::string("\\a") : std::string(1, Ch);
    return Out;
}

void stray_keys_ring_once_each(Run &Crossrun, HANDLE Input, const char *Where)
{
    for (const Case &Stray : stray_keys()) {
        std::string Answer = Crossrun.answer(Input, Stray.Records);
        check(Answer == Stray.Answer,
              std::string(Stray.Name) + " " + Where + ": \"" + shown(Answer) + "\"");
    }
}

// The console's whole screen buffer as text.
std::wstring screen_text(HANDLE Screen)
{
    CONSOLE_SCREEN_BUFFER_INFO Info;
    if (!GetConsoleScreenBufferInfo(Screen, &Info))
        return L"";
    std::wstring Text(static_cast<std::size_t>(Info.dwSize.X) * Info.dwSize.Y, L' ');
    DWORD Got = 0;
    ReadConsoleOutputCharacterW(Screen, Text.data(), static_cast<DWORD>(Text.size()), {0, 0}, &Got);
    Text.resize(Got);
    return Text;
}

bool shows(HANDLE Screen, const std::wstring &Text, DWORD Milliseconds = 30000)
{
    for (DWORD Waited = 0; Waited < Milliseconds; Waited += 50) {
        if (screen_text(Screen).find(Text) != std::wstring::npos)
            return true;
        Sleep(50);
    }
    return false;
}

void output_to_con(const char *Exe, const char *Drive, HANDLE Input)
{
    SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
    HANDLE Screen =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // What "crossrun.exe D: > CON" hands over: the console, opened for writing only.
    HANDLE Con = CreateFileA("CON", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit,
                             OPEN_EXISTING, 0, nullptr);
    DWORD Mode;
    check(Con != INVALID_HANDLE_VALUE && !GetConsoleMode(Con, &Mode),
          "CON opened for writing is a console handle GetConsoleMode refuses");
    DWORD Written;
    const wchar_t Marker[] = L"left on the screen before the run";
    WriteConsoleW(Screen, Marker, static_cast<DWORD>(wcslen(Marker)), &Written, nullptr);
    {
        Run Crossrun(Exe, Drive, Input, Con);
        check(Crossrun.started(), "crossrun.exe started with its output to CON");
        check(shows(Screen, L"hit ESC to abort"), "output to CON: the first notice on the console");
        std::wstring Text = screen_text(Screen);
        check(Text.find(L"\u2591\u2592\u2593\u2588 "
                        L"Crossrun " CROSSRUN_VERSION L" \u2588\u2593\u2592\u2591") !=
                  std::wstring::npos,
              "output to CON: the heading shows its shade and block characters");
        check(Text.find(Marker) == std::wstring::npos, "output to CON: the screen was cleared");
        Crossrun.answer(Input, press(VK_ESCAPE, 0x01, 27));
        check(shows(Screen, L"Crossrun could not be run."), "output to CON: ESC, then not run");
        Crossrun.answer(Input, character(L' '));
        check(Crossrun.finish() == 2, "output to CON: exit status 2");
    }
    CloseHandle(Con);
    CloseHandle(Screen);
}

// A run that aborts (std::terminate reaches abort) gives the console its input mode back.
void abort_gives_the_console_back(const char *Aborting, const char *Drive, HANDLE Input)
{
    DWORD Before = 0;
    GetConsoleMode(Input, &Before);
    Run Crossrun(Aborting, Drive, Input);
    check(Crossrun.wait_for("hit ESC to abort"), "the aborting build: the first notice");
    Crossrun.answer(Input, character(L'A'));
    check(Crossrun.finish() == 3, "the aborting build: ended by abort");
    DWORD After = 0;
    GetConsoleMode(Input, &After);
    check(After == Before, "the aborting build: the console's own input mode is back");
}

// Started alone on a console of its own, as Explorer starts it, the usage text stays until a
// key; sharing the console with the program that started it, it ends at once.
void usage_on_a_console_of_its_own(const char *Exe)
{
    SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
    HANDLE Keys, Typed;
    CreatePipe(&Keys, &Typed, &Inherit, 0);
    SetHandleInformation(Typed, HANDLE_FLAG_INHERIT, 0);
    {
        Run Shared(Exe, "", Keys);
        check(Shared.wait_for("where C: is the EIDE hard drive to test."), "usage, shared console");
        check(Shared.finish() == 2, "usage on a shared console ends at once with status 2");
    }
    Run Alone(Exe, "", Keys, INVALID_HANDLE_VALUE, CREATE_NEW_CONSOLE);
    check(Alone.wait_for("where C: is the EIDE hard drive to test."),
          "usage, a console of its own");
    check(Alone.wait_for("Press a key to close this window."),
          "usage, a console of its own, says to press a key");
    // Its console is not ours to put key records into: its key comes through the pipe it reads.
    // A run that did not wait would be gone a moment after its text.
    Sleep(500);
    check(Alone.running(), "usage on a console of its own waits for a key");
    DWORD Wrote = 0;
    WriteFile(Typed, " ", 1, &Wrote, nullptr);
    check(Alone.finish() == 2, "after the key it ends with status 2");
    CloseHandle(Typed);
    CloseHandle(Keys);
}

// /? and --help answer with the usage text, --version with the version; none of them shows
// the banner or makes a test file.
void questions_answered(const char *Exe)
{
    SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
    HANDLE Keys, Typed;
    CreatePipe(&Keys, &Typed, &Inherit, 0);
    SetHandleInformation(Typed, HANDLE_FLAG_INHERIT, 0);
    for (const char *Question : {"/?", "--help", "--version"}) {
        Run Asked(Exe, Question, Keys);
        const char *Answer =
            Question[2] == 'v' ? "crossrun " CROSSRUN_VERSION : "Usage: crossrun C:";
        check(Asked.wait_for(Answer), Question);
        check(Asked.finish() == 0, "a question is answered with status 0, before any prompt");
    }
    CloseHandle(Typed);
    CloseHandle(Keys);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: console_input_test CROSSRUN_EXE DRIVE ABORTING_EXE\n");
        return 2;
    }
    SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, nullptr, TRUE};
    HANDLE Input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &Inherit, OPEN_EXISTING, 0, nullptr);
    if (Input == INVALID_HANDLE_VALUE) {
        AllocConsole();
        Input =
            CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &Inherit, OPEN_EXISTING, 0, nullptr);
    }
    DWORD Mode = 0;
    if (Input == INVALID_HANDLE_VALUE || !GetConsoleMode(Input, &Mode)) {
        std::printf("FAIL no console to put key records into\n");
        return 1;
    }
    // As another program may leave it: line input with echo, and keys as escape sequences.
    SetConsoleMode(Input, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                              ENABLE_VIRTUAL_TERMINAL_INPUT);
    DWORD Before = 0;
    GetConsoleMode(Input, &Before);
    FlushConsoleInputBuffer(Input);

    {
        Run Crossrun(argv[1], argv[2], Input);
        check(Crossrun.started(), "crossrun.exe started");
        check(Crossrun.wait_for("hit ESC to abort"), "the first notice");
        std::string Unasked = Crossrun.answer(Input, {});
        check(Unasked.empty(), "nothing rings before a key: \"" + shown(Unasked) + "\"");
        DWORD During = 0;
        GetConsoleMode(Input, &During);
        check((During & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT)) ==
                  0,
              "keys one at a time, unechoed, as key records while the run runs");
        stray_keys_ring_once_each(Crossrun, Input, "at a prompt");

        for (int Notice = 0; Notice < 3; ++Notice)
            Crossrun.answer(Input, character(L' '));
        check(Crossrun.wait_for("SCO XENIX or UNIX."), "the question");
        stray_keys_ring_once_each(Crossrun, Input, "at the question");
        Crossrun.answer(Input, character(L'y'));
        check(Crossrun.wait_for("Phase 2 in progress..."), "the verify phase");
        stray_keys_ring_once_each(Crossrun, Input, "in the verify phase");
        Crossrun.answer(Input, character(L' '));
        check(Crossrun.wait_for("Crossrun passed.  No flaws found."), "passed");
        check(Crossrun.wait_for("hit ESC to abort"), "the results prompt");
        Crossrun.answer(Input, character(L' '));
        check(Crossrun.finish() == 0, "exit status 0");
    }
    DWORD After = 0;
    GetConsoleMode(Input, &After);
    check(After == Before, "the console's own input mode is back afterwards");
    output_to_con(argv[1], argv[2], Input);
    abort_gives_the_console_back(argv[3], argv[2], Input);
    usage_on_a_console_of_its_own(argv[1]);
    questions_answered(argv[1]);
    std::printf("%d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
