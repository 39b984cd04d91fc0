// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The drive argument on POSIX systems: there are no drive letters, so a run makes its file in
// the current directory; an argument that names another directory would test the wrong disk.

#include "platform/platform.h"

#include <cstring>

#include <sys/stat.h>

bool names_another_directory(const char *Argument)
{
    struct stat There, Here;
    return std::strchr(Argument, '/') != nullptr && stat(Argument, &There) == 0 &&
           S_ISDIR(There.st_mode) && stat(".", &Here) == 0 &&
           (There.st_dev != Here.st_dev || There.st_ino != Here.st_ino);
}
