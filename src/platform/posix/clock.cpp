// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The run's clock on POSIX systems: the monotonic one, which no change of the date moves.

#include "platform/platform.h"

#include <time.h>

double seconds_now()
{
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}
