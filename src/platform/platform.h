// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Console, keyboard, file and memory services the program takes from its platform.
// One folder per platform, one file per concern in it; the build picks the folder.
// posix/: terminal.cpp (settings, signals and job control, output), keys.cpp (keys and
// escape sequences), file.cpp (the test file and its reads), delete.cpp (its delete, through a
// folder of its own), holder.cpp (who holds the file's lock), pass.cpp
// (the start of a pass and the check of what it read), pass_rules.cpp (how a pass reads and
// whether it counts), place.cpp (where the file lives, through every device under it),
// mount_table.cpp (the mount table), loop_image.cpp (a loop device's image), fuse_daemon.cpp
// (which process serves a FUSE disk), errors.cpp (standard error), clock.cpp
// (the clock), evidence.cpp (a failing read looked at again: past the cache, with a deadline,
// and where on every device beneath), argument.cpp (an argument that names another directory).
// win32/: console.cpp (the console, Ctrl-C and its closing, standard error), keys.cpp (key
// records, a pipe or file of keys), file.cpp (the test file and its reads), own_file.cpp (a
// plain file of its own), drive.cpp (the drive's type), delete.cpp (its delete), rules.h (how
// a pass is cut into requests, which drives' passes count, what key a record makes),
// clock.cpp (the clock), evidence.cpp (as the POSIX one).
#pragma once

#include <cstddef>

// Console and keyboard

// Prepares the console for the run: keys unechoed and one at a time; the console's own
// settings come back on every way out of the process. Call once, before any other service.
void start_console();

// Writes Text (UTF-8, may hold bells, carriage returns and newlines) to standard output
// exactly as given; it is out before the call returns. An output that cannot be written (its
// reader gone) takes nothing and does not end the run.
void write_text(const char *Text);

// Writes Text only as far as the output takes it at once; returns true if it all went out.
// The verify phase's bells go this way, so that no terminal or console can hold up the passes;
// on Windows a pipe or file takes it all, and a full pipe waits.
bool write_text_now(const char *Text);

// True when standard error is neither a terminal or console nor the same file, pipe or console
// as standard output: lines written there at once cannot disturb a screen.
bool errors_apart_from_screen();

// Writes Text to standard error if all of it can go out at once, never stopping the run (a job
// in the background of a terminal set to tostop leaves it out) and taking nothing where standard
// error is closed or broken; true if it went out. On Windows a full pipe waits, as above.
bool write_error_now(const char *Text);

// The system's own words for Error (an errno value, or a Windows error code), without a newline.
const char *error_text(int Error);

// Ends the process at once with Status, after an early error. Where the process is alone on
// its console (a window of its own, as when started from Explorer, that closes with it), it
// first waits for one key, so that the message can be read.
[[noreturn]] void end_process(int Status);

// True when Argument asks for the usage text: --help, and on Windows /? as well.
bool asks_for_help(const char *Argument);

// The usage text's lines on how to start a run on this platform, and where its manual is.
const char *how_to_start();
const char *where_the_manual_is();

// Blanks the screen and puts the cursor top left; writes nothing when output is not a console.
void clear_screen();

// The code of the ESC key, which every prompt takes as "stop", and of the space bar, "go on".
inline constexpr int KeyEsc = 27;
inline constexpr int KeySpace = 32;

// Waits for one key without echo and returns its code (KeyEsc, KeySpace, letters by their
// character codes); a key of several codes that is no single character returns 0.
// Returns KeyEsc when input has ended or cannot be read, so no prompt waits forever.
int read_key();

// Returns true if read_key would return at once with a key, false otherwise; never waits,
// and answers false once input has ended.
bool key_waiting();

// How input stands: open, ended (a pipe's or a file's end, a read that failed), or hung up (the
// terminal's hang-up, a SIGHUP). read_key's KeyEsc is no key once it is not open.
enum class InputState { Open, Ended, HungUp };
InputState input_state();

// True once nobody can end the run or read its verdict: the terminal the keys come from has
// hung up (its window closed, its connection dropped, a SIGHUP), or input has ended and the
// output can no longer be written. False while input from a pipe or a file has only ended.
bool operator_gone();

// Files

struct TestFile;

// Where a pass of the test file would read from, as far as the run can tell before it starts:
// a disk, a file system that keeps files in memory, or a place where a cache on the way (a
// network's, a host's) may answer the reads.
enum class Place { Disk, Memory, Cache };

// Where the file named Name would be: its real path into Path and its file system's type into
// Type (both left alone where the platform has nothing to add to the name).
Place file_place(const char *Name, char *Path, std::size_t PathBytes, char *Type,
                 std::size_t TypeBytes);

// Creates, or cuts to zero length, the test file named Name ("C:\CROSSRUN.TMP" form) for
// reading and writing, and holds it against every other run until it is closed; returns
// nullptr if it cannot be made, is not a plain file of its own, or another run holds it.
// The way to read it past the page cache is made here, on the file as opened, for the whole run.
TestFile *open_file(const char *Name);

// Writes Bytes bytes from Data at the end of what is written, going on after a write cut short
// or partly done; returns true if all were written.
bool write_item(TestFile *File, const void *Data, std::size_t Bytes);

// Reads the next Bytes bytes into Data, each pass from the device wherever the platform can
// see to it, first filling Data with NoDataByte; returns true if all were read. A read cut
// short or partly served goes on; passes read past the cache may take several chunks in one
// request and hand them out one by one.
bool read_item(TestFile *File, void *Data, std::size_t Bytes);

// Puts the data written so far on the device; returns true if the device took it.
bool flush_file(TestFile *File);

// Why the file services refused the test file where no call of the system failed.
enum class Refusal {
    None,
    NoName,        // the name is empty
    Link,          // a symbolic link or another reparse point stands at the name
    NotPlain,      // not a plain file of its own (a directory, a FIFO, a device, ...)
    OtherNames,    // the file has other names (hard links)
    OthersFile,    // a leftover of another user's
    ReadOnly,      // a leftover its owner may not write
    AnotherRuns,   // another run holds it
    OtherProgram,  // another program, not a run, holds its lock (flock, a backup tool)
};

// What went wrong in the last file service that failed: the call and the system's error, or
// the refusal; where in the file, and how many of the bytes asked for came back.
struct Failure {
    const char *Call = nullptr;  // "open", "write", "pread", ... or nullptr for none
    int Error = 0;               // the system's error; 0 where it reported none
    Refusal Refused = Refusal::None;
    long long Offset = -1;  // where the transfer began, or -1
    long long Got = -1;     // for a transfer that came back short: the bytes that came
    long long Wanted = -1;  // for a transfer: the bytes it asked for, or -1 where unknown
};

// The last failure of open_file, write_item, read_item or flush_file, or nullptr if none failed.
const Failure *last_failure();

// Starts a pass: counts the pass before as read from the device or not, drops the cached
// pages of the file so that this pass reads the device, chooses how each part of it reads
// (past the cache where pages stay cached, where the pass before did not count, or where
// nothing else could show it) and sets the position to offset 0.
void start_pass(TestFile *File);

// Why passes of the file could not be shown to read the disk: the file system keeps files in
// memory; a cache the run cannot reach may answer (a network's, another FUSE file system's);
// nothing counts what storage served; the file system takes no direct reads while pages of the
// file stayed cached; or pages of the file came from memory.
enum class Unproven { InMemory, CacheMayAnswer, NoCounter, NoDirectReads, FromMemory };

// Why a whole pass did not count as read from the disk, in the terms of the rule that decided:
// nothing counts what storage served; storage served less than the pass read, so the rest
// came from memory; another reader's pages of the file were cached where it read through the
// cache; the kernel evicted pages of the file meanwhile, so the run's own page read twice could
// stand for one from memory; or the kernel cannot tell evictions where it read through the cache;
// the run's own program was read in from storage meanwhile (or the kernel did not tell), which
// its count holds too; another program held the file open while it read through the cache, or
// the run could not see whether one did.
enum class Uncounted {
    None,
    NoCounter,
    ShortCount,
    OthersPages,
    Evicted,
    EvictionsUnknown,
    OwnPageIns,
    AnotherHolder,
    HoldersUnknown
};

// What beneath the file's own file system puts its reads in memory or behind a cache: nothing
// (the file system itself); a loop device whose image is in memory, one without direct I/O
// (its image read through the page cache), one whose image is on a network or FUSE file
// system, one whose image's file system reads it through its page cache all the same, or one
// the run cannot see through (its image not found by what the loop device says it is); a
// block device that keeps its blocks in memory (zram, a RAM disk) or one served over a
// network (nbd, rbd); an overlay's upper layer, where the file is, in memory, behind a cache,
// or not found.
enum class Beneath {
    Nothing,
    LoopImageInMemory,
    LoopWithoutDirectIo,
    LoopImageBehindCache,
    LoopImageReadThroughCache,
    LoopUnseen,
    DeviceInMemory,
    NetworkDevice,
    UpperInMemory,
    UpperBehindCache,
    UpperUnseen,
};

// What the passes read: the whole passes, how many of them the platform saw come from the
// device itself rather than from memory and the bytes the device served those, of the others
// those it saw come from memory in part at least, whether the pass under way came from the
// device as far as it was read, why none could where none did, and the first whole pass that
// did not count (from 1; 0 for none) and why.
struct PassCounts {
    unsigned long Whole = 0;
    unsigned long FromDisk = 0;
    unsigned long FromMemory = 0;
    long long DiskBytes = 0;
    bool ThisPassFromDisk = false;
    Unproven Why = Unproven::FromMemory;
    unsigned long FirstUncounted = 0;
    Uncounted WhyUncounted = Uncounted::None;
    Beneath Under = Beneath::Nothing;  // where Why is InMemory or CacheMayAnswer
    // The passes counted were read past the system's cache as the system promises, but a host
    // beneath it may answer them from a cache of its own that nothing here can see (Windows'
    // promise under Wine, whose reads go through the Linux page cache).
    bool HostMayAnswer = false;
};
PassCounts passes_read(TestFile *File);

// Closes the file. Where the platform can, the hold on it stays until delete_file has taken its
// name off, so that no program waiting for it (one that locks what it reads) comes between.
void close_file(TestFile *File);

// Deletes the test file named Name, if no live run holds it and it is either the very file
// this run opened or, when this run opened none, a plain file of its own that this run could
// have opened; no other file, and no name of another, is replaced or deleted on the way. A file
// moved onto Name meanwhile keeps its name. The console has its own settings back first, since
// a delete may wait on a file system that stops answering. Returns 0 when it is gone or there
// was none of this run's to delete, else the system's error that leaves it on the disk under
// Name. (Where another file took Name meanwhile, the POSIX build leaves it in its own folder
// beside it, says itself where on standard error, and returns 0.)
int delete_file(const char *Name);

// A failing read looked at again

// How reading part of the test file again went: all of it came, the read failed (or came back
// short), or the platform cannot read this file past the cache.
enum class ReadAgain { Read, Failed, NoPastCache };

// Reads the Bytes bytes at Offset of the open test file again past every cache the platform
// can pass (a new direct read of the device), into Data, first filled with NoDataByte; the
// system's error of a failed read into *Error (0 for a short one). Leaves last_failure() and
// what read_item reads next as they were.
ReadAgain read_again(TestFile *File, long long Offset, void *Data, std::size_t Bytes, int *Error);

// The smallest piece a read past the cache takes (the device's sector, as its offsets and
// lengths must align): what a read error can be narrowed to; 0 where nothing reads past the cache.
unsigned sector_bytes(TestFile *File);

// Where a byte of the test file lies on one device, as the layer above maps it.
struct DeviceSpot {
    char Device[128] = "";      // the device ("/dev/sda2"), or "" where no device is known
    bool Mapped = false;        // the layer above said where on Device the byte lies
    long long Offset = -1;      // its byte offset on Device
    char Disk[128] = "";        // where Device is a partition, its whole disk, else ""
    long long DiskOffset = -1;  // its byte offset on the whole disk
    // Where the device (the whole disk, for a partition) is a loop device: the file it reads
    // and the byte there; Unseen where it is one whose file the run cannot find or check.
    char Image[512] = "";
    long long ImageOffset = -1;
    bool ImageUnseen = false;
};
// Where a byte of the test file lies, layer by layer: the device its file system is on, then,
// for a loop device, the device its image is on, and so on down to a disk.
inline constexpr unsigned MostLayers = 6;
struct DevicePath {
    DeviceSpot Layers[MostLayers];
    unsigned Count = 0;
};
// Where byte Offset of the open test file lies on every layer beneath it: each device where it
// is known, the offsets only where the layer above maps them (Mapped false where it does not say).
DevicePath device_path(TestFile *File, long long Offset);
// Where a read of the test file again past the cache comes from, by the rules that judge its
// passes: Place::Disk where a direct read reaches storage; else what beneath the file system
// keeps it from there, into *Under.
Place read_again_place(TestFile *File, Beneath *Under);
// Runs Work(Data) on a thread of its own, signals held off there, and waits for it Seconds at
// most; true where it ended in time. Where it did not (a device that gives no answer), it is
// left to go on alone, with Data and whatever it holds: the caller touches neither again.
bool within_deadline(void (*Work)(void *), void *Data, double Seconds);
// True where Argument names a directory other than the current one (it holds a "/" and leads
// to one): a run makes its file in the current directory, never there.
bool names_another_directory(const char *Argument);

// Time

// The wall-clock time now, local, as ISO 8601 with its UTC offset ("2026-12-25T08:03:11+00:00"),
// into Text (26 bytes hold it).
void wall_clock(char *Text, std::size_t Bytes);

// Seconds on a clock that only goes forward, from an arbitrary start: for measuring how long
// something took. (The standard library's steady clock would link all of libstdc++ for it.)
double seconds_now();

// Memory

// Returns a block of Bytes bytes suited to direct transfers, or nullptr.
void *alloc_block(std::size_t Bytes);

// Releases a block from alloc_block.
void free_block(void *Block);
