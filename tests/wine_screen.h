// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// crossrun.exe's screens as Wine draws them on a terminal, for the cases that run it there.
#pragma once

#include <cstdlib>
#include <string>

#include "harness.h"

// What the terminal shows of Wine's drawing: cursor and erase sequences dropped, a move
// right of n columns as n spaces.
inline std::string shown(const std::string &Drawn)
{
    std::string Text;
    for (std::size_t At = 0; At < Drawn.size(); ++At) {
        if (Drawn[At] != '\x1b' || At + 1 >= Drawn.size() || Drawn[At + 1] != '[') {
            Text += Drawn[At];
            continue;
        }
        std::size_t End = At + 2;
        while (End < Drawn.size() && !(Drawn[End] >= 0x40 && Drawn[End] <= 0x7E))
            ++End;
        if (End < Drawn.size() && Drawn[End] == 'C') {
            unsigned long Columns = std::strtoul(Drawn.c_str() + At + 2, nullptr, 10);
            Text += std::string(Columns == 0 ? 1 : Columns, ' ');
        }
        At = End;
    }
    return Text;
}

// Reads until Text has been shown after what was already found.
inline bool wait_shown(Crossrun &Run, const std::string &Text, std::size_t *From)
{
    for (int Tries = 0; Tries < 300; ++Tries) {
        std::size_t At = shown(Run.output()).find(Text, *From);
        if (At != std::string::npos) {
            *From = At + Text.size();
            return true;
        }
        Run.drain(0.2);
    }
    return false;
}
