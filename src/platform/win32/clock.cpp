// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The run's clock on Windows: the performance counter, which no change of the date moves.

#include "platform/platform.h"

#include <windows.h>

double seconds_now()
{
    LARGE_INTEGER Count, Frequency;
    QueryPerformanceCounter(&Count);
    QueryPerformanceFrequency(&Frequency);
    return static_cast<double>(Count.QuadPart) / static_cast<double>(Frequency.QuadPart);
}
