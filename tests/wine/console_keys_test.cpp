// The console's key presses as the program reads them: a character is one code, an
// extended key two (0 or 224, then its scan code), modifiers and key releases none.
// Wine's console drops a lone ESC and the bell, so the decoding is shown here directly.

#include "platform/win32.cpp"

#include <cstdio>

namespace {

struct Press {
    const char *Name;
    BOOL Down;
    WORD VirtualKey;
    WORD ScanCode;
    wchar_t Char;
    DWORD State;
    int First;   // -1: no key at all
    int Second;  // -1: a key of one code
};

const Press Presses[] = {
    {"letter y", TRUE, 'Y', 0x15, L'y', 0, 121, -1},
    {"capital N", TRUE, 'N', 0x31, L'N', SHIFT_PRESSED, 78, -1},
    {"space", TRUE, VK_SPACE, 0x39, L' ', 0, 32, -1},
    {"ESC", TRUE, VK_ESCAPE, 0x01, 27, 0, 27, -1},
    {"Ctrl-A", TRUE, 'A', 0x1E, 1, LEFT_CTRL_PRESSED, 1, -1},
    {"up arrow", TRUE, VK_UP, 0x48, 0, ENHANCED_KEY, 224, 72},
    {"delete", TRUE, VK_DELETE, 0x53, 0, ENHANCED_KEY, 224, 83},
    {"F1", TRUE, VK_F1, 0x3B, 0, 0, 0, 59},
    {"F12", TRUE, VK_F12, 0x58, 0, 0, 0, 88},
    {"keypad 5 without NumLock", TRUE, VK_CLEAR, 0x4C, 0, 0, 0, 76},
    {"extended key whose scan code is N", TRUE, VK_ADD, 0x4E, 0, ENHANCED_KEY, 224, 78},
    {"release of a letter", FALSE, 'Y', 0x15, L'y', 0, -1, -1},
    {"shift alone", TRUE, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED, -1, -1},
    {"control alone", TRUE, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED, -1, -1},
    {"caps lock", TRUE, VK_CAPITAL, 0x3A, 0, CAPSLOCK_ON, -1, -1},
    {"character beyond Latin-1", TRUE, 0, 0, 0x3A9, 0, 0, -1},
};

}  // namespace

int main()
{
    int Passed = 0, Failed = 0;
    for (const Press &Case : Presses) {
        KEY_EVENT_RECORD Key = {};
        Key.bKeyDown = Case.Down;
        Key.wRepeatCount = 1;
        Key.wVirtualKeyCode = Case.VirtualKey;
        Key.wVirtualScanCode = Case.ScanCode;
        Key.uChar.UnicodeChar = Case.Char;
        Key.dwControlKeyState = Case.State;
        int Second = -2;
        int First = decode_console_key(Key, &Second);
        bool Ok = First == Case.First && (First < 0 || Second == Case.Second);
        std::printf("%s %s: %d %d\n", Ok ? "ok  " : "FAIL", Case.Name, First, Second);
        (Ok ? Passed : Failed)++;
    }
    std::printf("%d passed, %d failed\n", Passed, Failed);
    return Failed == 0 ? 0 : 1;
}
