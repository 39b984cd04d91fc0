// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// The lines a run writes when it looks again at what failed, as the tests read them: the wall
// clock's form, and where on its device a byte of the test file lies.
#pragma once

#include "harness.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>

// The wall clock now, as the lines give it: ISO 8601, local, with the UTC offset.
inline std::string now()
{
    std::time_t Now = std::time(nullptr);
    struct tm Local;
    char Text[40];
    localtime_r(&Now, &Local);
    std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%S%z", &Local);
    std::string Time = Text;
    return Time.insert(Time.size() - 2, ":");
}

inline const std::string Time =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}";

// True when Time lies from Before to After: times of the same offset sort as text.
inline bool within(const std::string &Time, const std::string &Before, const std::string &After)
{
    return Before <= Time && Time <= After;
}

// Text as a regular expression that matches it alone.
inline std::string literal(const std::string &Text)
{
    return std::regex_replace(Text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Where a byte of the file lies, as a line tells it: on which device, and whether the file
// system said where on it (the byte offset there; on the whole disk too, for a partition).
struct DeviceLine {
    bool Known = false, Mapped = false;
    std::string Device, Disk;
    long long Offset = -1, DiskOffset = -1;
};

// Reads Line as where byte Offset of File lies; false where it is no such line, or its
// sectors are not its offsets' 512-byte sectors.
inline bool where_of(const std::string &Line, const std::string &File, long long Offset,
                     DeviceLine &Where)
{
    std::string Start = "crossrun: " + literal(File) + ": ";
    std::smatch Parts;
    if (std::regex_match(Line, std::regex(Start + "the file system does not say which device "
                                                  "holds the file, nor where on it")))
        return true;
    Where.Known = true;
    if (std::regex_match(Line, Parts,
                         std::regex(Start + "on (\\S+), whose file system does not say where on "
                                            "the device the file lies"))) {
        Where.Device = Parts[1];
        return true;
    }
    if (!std::regex_match(Line, Parts,
                          std::regex(Start + "byte offset " + std::to_string(Offset) +
                                     " lies on (\\S+) at byte offset ([0-9]+), sector ([0-9]+) of "
                                     "512 bytes(, on the whole disk (\\S+) at byte offset "
                                     "([0-9]+), sector ([0-9]+))?")))
        return false;
    Where.Mapped = true;
    Where.Device = Parts[1];
    Where.Offset = std::stoll(Parts[2]);
    if (std::stoll(Parts[3]) != Where.Offset / 512 || Where.Offset % 512 != Offset % 512)
        return false;
    if (Parts[4].matched) {
        Where.Disk = Parts[5];
        Where.DiskOffset = std::stoll(Parts[6]);
        if (std::stoll(Parts[7]) != Where.DiskOffset / 512 || Where.DiskOffset < Where.Offset ||
            (Where.DiskOffset - Where.Offset) % 512 != 0)
            return false;
    }
    return true;
}

// The block device that holds Path, "/dev/vda2", as sysfs names it; "" where it is on none.
inline std::string device_of(const std::string &Path)
{
    struct stat Status;
    if (stat(Path.c_str(), &Status) != 0)
        return "";
    std::ifstream Events("/sys/dev/block/" + std::to_string(major(Status.st_dev)) + ":" +
                         std::to_string(minor(Status.st_dev)) + "/uevent");
    std::string Line;
    while (std::getline(Events, Line))
        if (Line.rfind("DEVNAME=", 0) == 0)
            return "/dev/" + Line.substr(8);
    return "";
}

// True where Line says what the run tested: File by its full path, the file system it is on,
// then its device, first of every layer beneath (Device, or no block device where "").
inline bool tested_line(const std::string &Line, const std::string &File, const std::string &Device)
{
    // Windows names a drive's file and the volume's device, not the host's path and disk.
    if (under_wine())
        return std::regex_match(Line, std::regex("crossrun: tested [A-Z]:\\\\CROSSRUN\\.TMP, on "
                                                 ".+, on (\\\\Device\\\\.+|no block device the run can name)"));
    std::string On = Device.empty() ? std::string("no block device the run can name")
                                     : literal(Device) + "( of the disk \\S+)?(, .+)?";
    return std::regex_match(Line, std::regex("crossrun: tested " + literal(File) +
                                             ", on ([^ ,]+|an unknown file system), on " + On));
}
