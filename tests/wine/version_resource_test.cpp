// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// crossrun.exe carries a version resource, so Explorer's Properties show what it is: its
// version, product name, description and licence.
//   usage: version_resource_test CROSSRUN_EXE VERSION

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// Loads the version block of the named program into memory once, then compares the strings and the
// numeric version in it with the expected ones. Exits with 0 when every check held, 1 when one
// failed and 2 on a wrong argument count.
int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: version_resource_test CROSSRUN_EXE VERSION\n");
        return 2;
    }
    int Failures = 0;
    auto check = [&](bool Ok, const std::string &What) {
        std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
        Failures += Ok ? 0 : 1;
    };
    DWORD Ignored = 0;
    // A size of 0 means that no version resource could be found; the check below then fails
    // without asking for the data.
    DWORD Size = GetFileVersionInfoSizeA(argv[1], &Ignored);
    std::vector<char> Info(Size);
    check(Size > 0 && GetFileVersionInfoA(argv[1], 0, Size, Info.data()), "a version resource");
    // Every later query reads Info, so nothing more can be checked without it.
    if (Failures > 0)
        return 1;
    // Text points into Info and is copied out; a missing entry gives an empty string, which fails
    // its check.
    auto value = [&](const char *Name) {
        char *Text = nullptr;
        UINT Length = 0;
        std::string Path = std::string("\\StringFileInfo\\040904B0\\") + Name;
        return VerQueryValueA(Info.data(), Path.c_str(), reinterpret_cast<void **>(&Text),
                              &Length) &&
                       Text != nullptr
                   ? std::string(Text)
                   : std::string();
    };
    check(value("FileVersion") == argv[2], "FileVersion " + value("FileVersion"));
    check(value("ProductVersion") == argv[2], "ProductVersion " + value("ProductVersion"));
    check(value("ProductName") == "Crossrun", "ProductName " + value("ProductName"));
    check(!value("FileDescription").empty(), "FileDescription " + value("FileDescription"));
    check(value("LegalCopyright").find("0BSD") != std::string::npos,
          "LegalCopyright " + value("LegalCopyright"));
    VS_FIXEDFILEINFO *Fixed = nullptr;
    UINT Length = 0;
    // The root block holds the binary version numbers, kept apart from the strings.
    bool HasFixed = VerQueryValueA(Info.data(), "\\", reinterpret_cast<void **>(&Fixed), &Length) &&
                    Fixed != nullptr;
    char Numbers[64] = "";
    if (HasFixed)
        std::snprintf(Numbers, sizeof Numbers, "%lu.%lu", HIWORD(Fixed->dwFileVersionMS),
                      LOWORD(Fixed->dwFileVersionMS));
    // Only the first two numbers are compared, as a prefix: high word 1 and low word 2 give "1.2",
    // which "1.2.3" begins with. An empty Numbers would match any version, hence HasFixed first.
    check(HasFixed && std::string(argv[2]).rfind(Numbers, 0) == 0,
          std::string("the numeric file version ") + Numbers);
    std::printf("%d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
