// A failing read looked at again on Windows, and the wall clock: this build cannot yet read the
// test file again past the cache nor say where on the disk it lies, and says so; standard
// error's lines wait for the results screen.

#include "platform/platform.h"

#include <cstdio>

#include <windows.h>

bool errors_apart_from_screen()
{
    return false;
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
    SYSTEMTIME Local;
    GetLocalTime(&Local);
    // The bias is minutes west of UTC, standard or daylight as the zone stands now.
    TIME_ZONE_INFORMATION Zone;
    DWORD Which = GetTimeZoneInformation(&Zone);
    long West = Zone.Bias + (Which == TIME_ZONE_ID_DAYLIGHT   ? Zone.DaylightBias
                             : Which == TIME_ZONE_ID_STANDARD ? Zone.StandardBias
                                                              : 0);
    long East = -West;
    char Sign = East < 0 ? '-' : '+';
    if (East < 0)
        East = -East;
    std::snprintf(Text, Bytes, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", Local.wYear,
                  Local.wMonth, Local.wDay, Local.wHour, Local.wMinute, Local.wSecond, Sign,
                  East / 60, East % 60);
}
