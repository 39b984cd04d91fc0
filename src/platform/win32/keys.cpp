// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Keys on Windows: from the console's key records, from a pipe (on a thread of its own where
// the pipe cannot be peeked, as under Wine, whose pipes from Linux refuse it) or from a file.

#include "platform/platform.h"
#include "platform/win32/console.h"
#include "platform/win32/rules.h"

#include <cstdlib>

// The decoding's own values must be the system's.
static_assert(KeyEscape == VK_ESCAPE && KeyMenu == VK_MENU && KeyClear == VK_CLEAR &&
              KeyPrior == VK_PRIOR && KeyInsert == VK_INSERT && KeyNumpad0 == VK_NUMPAD0 &&
              KeyNumpad9 == VK_NUMPAD9 && KeyNumLock == VK_NUMLOCK && KeyScroll == VK_SCROLL &&
              KeyLeftWin == VK_LWIN && KeyRightWin == VK_RWIN && KeyCapital == VK_CAPITAL);
static_assert(StateLeftAlt == LEFT_ALT_PRESSED && StateRightAlt == RIGHT_ALT_PRESSED &&
              StateLeftCtrl == LEFT_CTRL_PRESSED && StateRightCtrl == RIGHT_CTRL_PRESSED &&
              StateEnhanced == ENHANCED_KEY);

static bool Ended = false;      // input has ended or failed for good
static bool FileEnded = false;  // the last read of a file of keys found its end, for now

static KeypadEntry Entry;  // Alt+numpad entry under way

// The fields of a console key record that its decoding reads.
static KeyRecord key_record(const KEY_EVENT_RECORD &Key)
{
    return {Key.bKeyDown != FALSE, Key.wVirtualKeyCode, Key.uChar.UnicodeChar,
            Key.dwControlKeyState, Key.wRepeatCount};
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
        if (ConsoleGone)
            return false;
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
        int Code = decode_key(key_record(Record.Event.KeyEvent), &Entry, &Presses);
        if (Code < 0)
            continue;
        queue_key(Code, Presses);
        return true;
    }
}

// ---------------------------------------------------------------- a pipe read on a thread

// Bytes the thread has read and the run has not, in order.
static CRITICAL_SECTION Lock;
static CONDITION_VARIABLE Arrived, Taken;
static unsigned char Bytes[256];
static unsigned Head = 0, Held = 0;
static bool ThreadEnded = false;  // the pipe's end, or a read that failed, is behind Bytes
static bool Threaded = false;

static DWORD WINAPI read_pipe(void *)
{
    for (;;) {
        EnterCriticalSection(&Lock);
        while (Held == sizeof Bytes)
            SleepConditionVariableCS(&Taken, &Lock, INFINITE);
        unsigned Room = sizeof Bytes - Held;
        unsigned End = (Head + Held) % sizeof Bytes;
        if (Room > sizeof Bytes - End)
            Room = sizeof Bytes - End;
        LeaveCriticalSection(&Lock);
        DWORD Got = 0;
        BOOL Read = ReadFile(Input, Bytes + End, Room, &Got, nullptr);
        EnterCriticalSection(&Lock);
        Held += Got;
        if (!Read || Got == 0)
            ThreadEnded = true;
        WakeAllConditionVariable(&Arrived);
        LeaveCriticalSection(&Lock);
        if (!Read || Got == 0)
            return 0;
    }
}

// The next byte the thread read, waiting for one only if Wait: -1 where there is none, with
// Ended set where none will come.
static int thread_byte(bool Wait)
{
    EnterCriticalSection(&Lock);
    while (Wait && Held == 0 && !ThreadEnded && !ConsoleGone)
        SleepConditionVariableCS(&Arrived, &Lock, INFINITE);
    int Byte = -1;
    if (Held > 0) {
        Byte = Bytes[Head];
        Head = (Head + 1) % sizeof Bytes;
        --Held;
        WakeAllConditionVariable(&Taken);
    } else if (ThreadEnded) {
        Ended = true;
    }
    LeaveCriticalSection(&Lock);
    return Byte;
}

void start_keys()
{
    if (InputType != FILE_TYPE_PIPE)
        return;
    DWORD Available = 0;
    if (PeekNamedPipe(Input, nullptr, 0, nullptr, &Available, nullptr) ||
        GetLastError() == ERROR_BROKEN_PIPE)
        return;
    InitializeCriticalSection(&Lock);
    InitializeConditionVariable(&Arrived);
    InitializeConditionVariable(&Taken);
    HANDLE Thread = CreateThread(nullptr, 64 * 1024, read_pipe, nullptr, 0, nullptr);
    if (Thread == nullptr) {
        Ended = true;  // no way to read it without hanging: input that has ended
        return;
    }
    CloseHandle(Thread);
    Threaded = true;
}

void wake_key_wait()
{
    if (Threaded) {
        EnterCriticalSection(&Lock);
        WakeAllConditionVariable(&Arrived);
        LeaveCriticalSection(&Lock);
    }
    if (InputIsConsole) {
        // A record that makes no key ends a wait in ReadConsoleInput.
        INPUT_RECORD Wake = {};
        Wake.EventType = KEY_EVENT;
        DWORD Written;
        WriteConsoleInputW(Input, &Wake, 1, &Written);
    }
}

// ---------------------------------------------------------------- a pipe or a file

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
    if (QueuedCount == 0 && !Ended && !ConsoleGone) {
        if (InputIsConsole)
            next_console_key(true);
        else if (Threaded)
            queue_key(thread_byte(true), 1);
        else
            queue_key(next_byte(), 1);
    }
    if (QueuedCount == 0 || ConsoleGone)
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
    if (ConsoleGone)
        return InputState::HungUp;
    return Ended || FileEnded ? InputState::Ended : InputState::Open;
}

bool operator_gone()
{
    return ConsoleGone != 0;  // the console's window closed, a logoff, a shutdown
}

bool key_waiting()
{
    if (ConsoleGone)
        return false;
    if (QueuedCount > 0)
        return true;
    if (Ended)
        return false;
    if (InputIsConsole)
        return next_console_key(false);
    if (Threaded) {
        queue_key(thread_byte(false), 1);
        return QueuedCount > 0;
    }
    return byte_waiting();
}
