// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The console's key records as the program reads them: a character below 256 is its own
// code; any other key press, and a key with Alt but not Ctrl (AltGr is Ctrl+Alt), is one
// code 0, which no prompt accepts, whatever its scan code;
// modifiers, releases and the first half of a surrogate pair make none. A repeat count makes
// that many presses. ESC is 27 with or without its character, and Alt's release gives the
// character it carries only after keypad digits typed with Alt held. Wine's console gives a lone
// ESC without its character and drops the bell, so the decoding is shown here directly;
// console_input_test.cpp puts records into a real console.

#include "platform/win32/keys.cpp"

#include <cstdio>

// What keys.cpp shares with console.cpp, which this test leaves out.
HANDLE Input = INVALID_HANDLE_VALUE;
bool InputIsConsole = false;
DWORD InputType = FILE_TYPE_UNKNOWN;
volatile LONG ConsoleGone = 0;

namespace {

struct Press {
    const char *Name;
    BOOL Down;
    WORD VirtualKey;
    WORD ScanCode;
    wchar_t Char;
    DWORD State;
    WORD Repeat;
    int Code;                  // -1: no key at all
    int Presses;               // how many times Code is read
    bool AfterDigits = false;  // keypad digits were typed with Alt held before it
};

const Press Presses[] = {
    {"letter y", TRUE, 'Y', 0x15, L'y', 0, 1, 121, 1},
    {"capital N", TRUE, 'N', 0x31, L'N', SHIFT_PRESSED, 1, 78, 1},
    {"space", TRUE, VK_SPACE, 0x39, L' ', 0, 1, 32, 1},
    {"ESC", TRUE, VK_ESCAPE, 0x01, 27, 0, 1, 27, 1},
    {"ESC without a character, as Wine's terminal console gives it", TRUE, VK_ESCAPE, 0x01, 0, 0, 1,
     27, 1},
    {"Ctrl-A", TRUE, 'A', 0x1E, 1, LEFT_CTRL_PRESSED, 1, 1, 1},
    {"up arrow", TRUE, VK_UP, 0x48, 0, ENHANCED_KEY, 1, 0, 1},
    {"delete", TRUE, VK_DELETE, 0x53, 0, ENHANCED_KEY, 1, 0, 1},
    {"F1", TRUE, VK_F1, 0x3B, 0, 0, 1, 0, 1},
    {"Volume Mute, scan code of space", TRUE, VK_VOLUME_MUTE, 0x20, 0, ENHANCED_KEY, 1, 0, 1},
    {"Ctrl+Alt+D without a character", TRUE, 'D', 0x20, 0, LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED, 1,
     0, 1},
    {"scan code of ESC", TRUE, VK_OEM_6, 0x1B, 0, LEFT_CTRL_PRESSED | LEFT_ALT_PRESSED, 1, 0, 1},
    {"Convert, scan code of Y", TRUE, VK_CONVERT, 0x79, 0, 0, 1, 0, 1},
    {"F23, scan code of N", TRUE, VK_F23, 0x6E, 0, 0, 1, 0, 1},
    {"extended key whose scan code is N", TRUE, VK_ADD, 0x4E, 0, ENHANCED_KEY, 1, 0, 1},
    {"letter x held, repeat count 3", TRUE, 'X', 0x2D, L'x', 0, 3, 120, 3},
    {"space held, repeat count 2", TRUE, VK_SPACE, 0x39, L' ', 0, 2, 32, 2},
    {"keypad 1 under Alt", TRUE, VK_NUMPAD1, 0x4F, 0, LEFT_ALT_PRESSED | NUMLOCK_ON, 1, -1, 0},
    {"keypad End under Alt", TRUE, VK_END, 0x4F, 0, LEFT_ALT_PRESSED, 1, -1, 0},
    {"Alt+End, the editing key", TRUE, VK_END, 0x4F, 0, LEFT_ALT_PRESSED | ENHANCED_KEY, 1, 0, 1},
    {"Alt+Y", TRUE, 'Y', 0x15, L'y', LEFT_ALT_PRESSED, 1, 0, 1},
    {"Alt+N", TRUE, 'N', 0x31, L'n', LEFT_ALT_PRESSED, 1, 0, 1},
    {"right Alt+Space", TRUE, VK_SPACE, 0x39, L' ', RIGHT_ALT_PRESSED, 1, 0, 1},
    {"Alt+ESC", TRUE, VK_ESCAPE, 0x01, 27, LEFT_ALT_PRESSED, 1, 0, 1},
    {"AltGr+Q, the at sign", TRUE, 'Q', 0x10, L'@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED, 1, 64,
     1},
    {"release of Alt after Alt+numpad", FALSE, VK_MENU, 0x38, L'x', 0, 1, 120, 1, true},
    {"release of Alt after Alt+Y, with its character", FALSE, VK_MENU, 0x38, L'y', 0, 1, -1, 0},
    {"release of Alt alone", FALSE, VK_MENU, 0x38, 0, 0, 1, -1, 0},
    {"release of a letter", FALSE, 'Y', 0x15, L'y', 0, 1, -1, 0},
    {"shift alone", TRUE, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED, 1, -1, 0},
    {"control alone", TRUE, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED, 1, -1, 0},
    {"caps lock", TRUE, VK_CAPITAL, 0x3A, 0, CAPSLOCK_ON, 1, -1, 0},
    {"character beyond Latin-1", TRUE, 0, 0, 0x3A9, 0, 1, 0, 1},
    {"first half of a surrogate pair", TRUE, VK_PACKET, 0, 0xD83D, 0, 1, -1, 0},
    {"second half of a surrogate pair", TRUE, VK_PACKET, 0, 0xDE00, 0, 1, 0, 1},
};

}  // namespace

int main()
{
    int Passed = 0, Failed = 0;
    for (const Press &Case : Presses) {
        KEY_EVENT_RECORD Key = {};
        Key.bKeyDown = Case.Down;
        Key.wRepeatCount = Case.Repeat;
        Key.wVirtualKeyCode = Case.VirtualKey;
        Key.wVirtualScanCode = Case.ScanCode;
        Key.uChar.UnicodeChar = Case.Char;
        Key.dwControlKeyState = Case.State;
        int Presses = -2;
        KeypadEntry Entry;
        Entry.Digits = Case.AfterDigits;
        int Code = decode_key(key_record(Key), &Entry, &Presses);
        bool Ok = Code == Case.Code && (Code < 0 || Presses == Case.Presses);
        std::printf("%s %s: %d x%d\n", Ok ? "ok  " : "FAIL", Case.Name, Code, Presses);
        (Ok ? Passed : Failed)++;
    }
    std::printf("%d passed, %d failed\n", Passed, Failed);
    return Failed == 0 ? 0 : 1;
}
