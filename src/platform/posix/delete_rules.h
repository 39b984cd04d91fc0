// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Whether a folder beside the test file is one that an earlier run made for its delete and left
// behind when it was killed: decided from what the kernel told of it, asking nothing itself.
#pragma once

#include <cstring>

// The folder a delete makes for itself: this prefix, then mkdtemp's six letters and digits.
inline constexpr char FolderPrefix[] = "CROSSRUN-";
inline constexpr unsigned FolderRandom = 6;
// The one name the test file has inside it.
inline constexpr char NameInFolder[] = "CROSSRUN.TMP";

// True when Name has the form of such a folder's name.
inline bool folder_name(const char *Name)
{
    const std::size_t Prefix = sizeof FolderPrefix - 1;
    if (std::strncmp(Name, FolderPrefix, Prefix) != 0 || std::strlen(Name) != Prefix + FolderRandom)
        return false;
    for (const char *Letter = Name + Prefix; *Letter != '\0'; ++Letter)
        if (!((*Letter >= 'A' && *Letter <= 'Z') || (*Letter >= 'a' && *Letter <= 'z') ||
              (*Letter >= '0' && *Letter <= '9')))
            return false;
    return true;
}

// What the kernel told of a folder of that name, and of what it holds.
struct FolderSeen {
    bool Directory = false;     // a directory, not a link to one
    bool UsersOwn = false;      // owned by the user the run runs as
    unsigned Mode = 0;          // its permission bits
    bool Held = false;          // its lock is taken: a live run is deleting through it
    int Entries = 0;            // what it holds, . and .. aside
    bool OnlyTestName = false;  // its one entry is NameInFolder
    // Of that entry: a plain file with one name, the user's own to write, that no live run or
    // other program holds.
    bool FilePlain = false;
    bool FileUsersOwn = false;
    bool FileHeld = false;
};

// True when the folder is the run's own leftover, to be removed with the test file it holds:
// the marks a delete gives its folder (mode 0700, the user's own), no live run in it, and
// nothing in it but, at most, a test file the run could have used itself. Anything else in it
// makes it another's, left alone.
inline bool runs_leftover(const FolderSeen &Seen)
{
    if (!Seen.Directory || !Seen.UsersOwn || Seen.Mode != 0700 || Seen.Held)
        return false;
    if (Seen.Entries == 0)
        return true;
    return Seen.Entries == 1 && Seen.OnlyTestName && Seen.FilePlain && Seen.FileUsersOwn &&
           !Seen.FileHeld;
}
