// Console, keyboard, file and memory services the program takes from its platform.
// One folder per platform, one file per concern in it; the build picks the folder.
// posix/: terminal.cpp (settings, signals and job control, output), keys.cpp (keys and
// escape sequences), file.cpp (the test file and its reads), pass.cpp (the start of a pass
// and the check of what it read), place.cpp (where the file lives).
// win32/: console.cpp (the console and its keys), file.cpp (the test file and its reads).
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

// Writes Text only as far as the output takes it at once, never waiting; returns true if it
// all went out. The verify phase's bells go this way, so no output can hold up the passes.
bool write_text_now(const char *Text);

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
TestFile *open_file(const char *Name);

// Writes Bytes bytes from Data in one request; returns true if all were written.
bool write_item(TestFile *File, const void *Data, std::size_t Bytes);

// Reads Bytes bytes into Data in one request, each pass from the device wherever the platform
// can see to it, first filling Data with NoDataByte; returns true if all were read.
bool read_item(TestFile *File, void *Data, std::size_t Bytes);

// Puts the data written so far on the device; returns true if the device took it.
bool flush_file(TestFile *File);

// Starts a pass: counts the pass before as read from the device or not, drops the cached
// pages of the file so that this pass reads the device, chooses how each part of it reads
// (past the cache where pages stay cached, where the pass before did not count, or where
// nothing else could show it) and sets the position to offset 0.
void start_pass(TestFile *File);

// The whole passes read so far into Whole, and into FromDisk how many of them the platform
// saw storage serve to this run itself, rather than memory or another reader.
void passes_read(const TestFile *File, unsigned long *Whole, unsigned long *FromDisk);

// Closes the file.
void close_file(TestFile *File);

// Deletes the test file named Name, if no live run holds it and it is either the very file
// this run opened or, when this run opened none, a plain file of its own that this run could
// have opened; failures are ignored.
void delete_file(const char *Name);

// Memory

// Returns a block of Bytes bytes suited to direct transfers, or nullptr.
void *alloc_block(std::size_t Bytes);

// Releases a block from alloc_block.
void free_block(void *Block);
