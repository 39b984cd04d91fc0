// A failing read looked at again on POSIX systems: read again past the page cache, and where
// on its device the file's bytes lie; and whether standard error is apart from the screen.

#include "platform/platform.h"

#include <cstdio>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

bool errors_apart_from_screen()
{
    struct stat Errors, Output;
    if (isatty(STDERR_FILENO) || fstat(STDERR_FILENO, &Errors) != 0)
        return false;
    return fstat(STDOUT_FILENO, &Output) != 0 || Errors.st_dev != Output.st_dev ||
           Errors.st_ino != Output.st_ino;
}

ReadAgain read_again(TestFile *File, long long Offset, void *Data, std::size_t Bytes, int *Error)
{
    (void)File, (void)Offset, (void)Data, (void)Bytes;
    *Error = 0;
    return ReadAgain::NoPastCache;
}

unsigned sector_bytes(TestFile *File)
{
    (void)File;
    return 0;
}

DeviceSpot device_spot(TestFile *File, long long Offset)
{
    (void)File, (void)Offset;
    return DeviceSpot{};
}

void wall_clock(char *Text, std::size_t Bytes)
{
    std::time_t Now = std::time(nullptr);
    struct tm Local;
    char Zone[8] = "+0000";
    if (localtime_r(&Now, &Local) == nullptr || std::strftime(Zone, sizeof Zone, "%z", &Local) != 5)
        Zone[0] = '\0';
    std::snprintf(Text, Bytes, "%04d-%02d-%02dT%02d:%02d:%02d%.3s:%.2s", Local.tm_year + 1900,
                  Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec, Zone,
                  Zone + 3);
}
