// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Holds a file open as an indexer or a backup tool may: for reading, sharing reading and
// writing but not its delete, until its standard input ends. Says "holding" once it does.
//   usage: hold_file PATH

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold_file PATH\n");
        return 2;
    }
    HANDLE File = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    char Byte;
    DWORD Got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &Byte, 1, &Got, nullptr) && Got == 1) {
    }
    CloseHandle(File);
    return 0;
}
