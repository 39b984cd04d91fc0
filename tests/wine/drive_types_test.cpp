// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Which drives' passes count: a letter subst'ed onto a share is a network drive whatever
// GetDriveType says of the letter itself, a letter subst'ed onto a local folder is that
// folder's drive, and a letter with nothing behind it gets no notice. Letters are defined for
// this process with DefineDosDevice, as subst does, and the platform file's own code looks
// at them.

#include "platform/win32/file.cpp"
#include "platform/win32/own_file.cpp"
#include "platform/win32/drive.cpp"
#include "platform/win32/delete.cpp"

#include <cstdio>
#include <string>

namespace {

int Failures = 0;

void check(bool Ok, const std::string &What)
{
    std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
    if (!Ok)
        ++Failures;
}

// What file_place makes of Name, with Path and Type holding a mark that it may leave alone.
struct Placed {
    Place Where;
    std::string Path, Type;
};

Placed placed(const char *Name)
{
    char Path[64] = "untouched", Type[64] = "untouched";
    Place Where = file_place(Name, Path, sizeof Path, Type, sizeof Type);
    return {Where, Path, Type};
}

}  // namespace

int main()
{
    // subst S: \\server\share: its device is the share's path.
    check(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "S:", "\\??\\UNC\\server\\share") != 0,
          "S: defined onto \\\\server\\share");
    Placed Share = placed("S:\\CROSSRUN.TMP");
    check(drive_type("S:\\CROSSRUN.TMP") == DriveRemote, "S: is a network drive");
    check(Share.Where == Place::Cache && Share.Path == "S:\\CROSSRUN.TMP" &&
              Share.Type == "a network drive",
          "the notice names S:\\CROSSRUN.TMP on a network drive (" + Share.Path + ", " +
              Share.Type + ")");

    // subst U: C:\windows, and V: onto U:'s root: C:'s own type.
    check(DefineDosDeviceA(0, "U:", "C:\\windows") != 0, "U: defined onto C:\\windows");
    check(DefineDosDeviceA(0, "V:", "U:\\") != 0, "V: defined onto U:\\");
    unsigned C = GetDriveTypeA("C:\\");
    check(drive_type("U:\\CROSSRUN.TMP") == C && drive_type("V:\\CROSSRUN.TMP") == C,
          "U: and V: are typed as C: is (" + std::to_string(C) + ")");
    Placed Local = placed("V:\\CROSSRUN.TMP");
    check(Local.Where == Place::Disk && Local.Path == "untouched" && Local.Type == "untouched",
          "on a local drive Path and Type are left alone");

    // A letter with nothing behind it, and an empty name: the open says why.
    Placed Nothing = placed("Q:\\CROSSRUN.TMP");
    check(Nothing.Where == Place::Disk && Nothing.Path == "untouched",
          "a letter with no drive gets no notice");
    check(placed("").Where == Place::Disk, "an empty name gets no notice");

    DefineDosDeviceA(DDD_REMOVE_DEFINITION, "V:", nullptr);
    DefineDosDeviceA(DDD_REMOVE_DEFINITION, "U:", nullptr);
    DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH, "S:", nullptr);
    std::printf("%d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
