// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// What looking again at a flaw or a failed read found, told on standard error: the reads again
// and what they can tell, the first sector that cannot be read and its chunk, where the byte lies
// on every layer beneath the file (a loop device's file, and so on down to a disk), and when.

#include <cstdio>
#include <cstring>

#include "evidence_rules.h"
#include "report_lines.h"

// Where a byte lies on one layer: Name (the test file, or the file a loop device reads),
// byte Offset of it, on Spot's device.
static void say_layer(const char *Name, long long Offset, const DeviceSpot *Spot)
{
    if (Spot == nullptr || Spot->Device[0] == '\0') {
        say("%s: the file system does not say which device holds the file, nor where on it", Name);
        return;
    }
    if (!Spot->Mapped) {
        say("%s: on %s, whose file system does not say where on the device the file lies", Name,
            Spot->Device);
        return;
    }
    char Disk[256] = "";
    if (Spot->Disk[0] != '\0')
        std::snprintf(Disk, sizeof Disk, ", on the whole disk %s at byte offset %lld, sector %lld",
                      Spot->Disk, Spot->DiskOffset, sector_of(Spot->DiskOffset));
    say("%s: byte offset %lld lies on %s at byte offset %lld, sector %lld of 512 bytes%s", Name,
        Offset, Spot->Device, Spot->Offset, sector_of(Spot->Offset), Disk);
}

// A span on one layer, from First's place to Last's, said only where both are known and the
// span lies in one piece there.
static void say_span_layer(const char *Name, long long From, long long To,
                           const DeviceSpot &First, const DeviceSpot &Last)
{
    if (!First.Mapped || !Last.Mapped || std::strcmp(First.Device, Last.Device) != 0) {
        say_layer(Name, From, &First);
        return;
    }
    if (!in_one_piece(From, To, First.Offset, Last.Offset)) {
        say("%s: bytes %lld to %lld lie on %s in more than one piece, the first byte at byte "
            "offset %lld, sector %lld",
            Name, From, To - 1, First.Device, First.Offset, sector_of(First.Offset));
        return;
    }
    char Disk[256] = "";
    if (First.Disk[0] != '\0')
        std::snprintf(Disk, sizeof Disk, ", on the whole disk %s sectors %lld to %lld", First.Disk,
                      sector_of(First.DiskOffset), sector_of(Last.DiskOffset));
    say("%s: bytes %lld to %lld lie on %s at byte offsets %lld to %lld, sectors %lld to %lld of "
        "512 bytes%s",
        Name, From, To - 1, First.Device, First.Offset, Last.Offset, sector_of(First.Offset),
        sector_of(Last.Offset), Disk);
}

// Where the first wrong word, the first sector that cannot be read, or the span read again
// lies, layer by layer: the device the file system maps the file to, and for a loop device,
// the file it reads, the byte there and where that file lies in turn, down to a disk.
static void say_where(const char *File, const LookedAgain &Again)
{
    if (Again.SpotOffset < 0)
        return;
    const DevicePath &Path = Again.Path;
    bool Span = Again.SpanTo > Again.SpotOffset + 1;
    const char *Name = File;
    long long From = Again.SpotOffset, To = Again.SpanTo;
    for (unsigned i = 0; i <= Path.Count && i < MostLayers; ++i) {
        const DeviceSpot *Spot = i < Path.Count ? &Path.Layers[i] : nullptr;
        if (Span && Spot != nullptr && i < Again.SpanLast.Count)
            say_span_layer(Name, From, To, *Spot, Again.SpanLast.Layers[i]);
        else
            say_layer(Name, From, Spot);
        if (Spot == nullptr)
            break;
        const char *Loop = Spot->Disk[0] != '\0' ? Spot->Disk : Spot->Device;
        if (Spot->ImageUnseen) {
            say("%s is a loop device whose file the run cannot find, or cannot check by its "
                "device and inode: what lies beneath it is not told",
                Loop);
            break;
        }
        if (Spot->Image[0] == '\0')
            break;
        if (Spot->ImageOffset < 0) {
            say("%s is a loop device over %s", Loop, Spot->Image);
            break;
        }
        long long WholeOffset = Spot->Disk[0] != '\0' ? Spot->DiskOffset : Spot->Offset;
        say("%s is a loop device over %s: its byte offset %lld is byte offset %lld there", Loop,
            Spot->Image, WholeOffset, Spot->ImageOffset);
        Name = Spot->Image;
        if (Span && i < Again.SpanLast.Count)
            To = Spot->ImageOffset + (To - From);
        From = Spot->ImageOffset;
    }
}

// What the tested file lies on, layer by layer, after "on TYPE": ", on /dev/loop7, a loop
// device over /var/tmp/disk.img, on /dev/sda2 of the disk /dev/sda".
void layers_of(const DevicePath &Path, char *Text, std::size_t Bytes)
{
    Text[0] = '\0';
    for (unsigned i = 0; i < Path.Count; ++i) {
        const DeviceSpot &Spot = Path.Layers[i];
        std::size_t Used = std::strlen(Text);
        std::snprintf(Text + Used, Bytes - Used, ", on %s%s%s", Spot.Device,
                      Spot.Disk[0] != '\0' ? " of the disk " : "", Spot.Disk);
        Used = std::strlen(Text);
        if (Spot.ImageUnseen)
            std::snprintf(Text + Used, Bytes - Used,
                          ", a loop device over a file the run cannot find or check");
        else if (Spot.Image[0] != '\0')
            std::snprintf(Text + Used, Bytes - Used, ", a loop device over %s%s", Spot.Image,
                          i + 1 == Path.Count ? ", on no block device the run can name" : "");
    }
    if (Path.Count == 0)
        std::snprintf(Text, Bytes, ", on no block device the run can name");
}

// The request that failed, "pread at byte offset 2031616 of 1015808 bytes: Input/output error".
static void request_of(const Failure &Request, char *Text, std::size_t Bytes)
{
    char Length[64] = "";
    if (Request.Wanted > 0)
        std::snprintf(Length, sizeof Length, " of %lld bytes", Request.Wanted);
    std::snprintf(Text, Bytes, "%s at byte offset %lld%s: %s", Request.Call, Request.Offset, Length,
                  error_text(Request.Error));
}

// Why reads again here cannot tell a flaw in the transfer from one stored: what keeps them from
// the disk, "FILE is on tmpfs, which keeps files in memory".
static void why_not_the_disk(const RunSeen &Run, char *Text, std::size_t Bytes)
{
    const char *On = Run.Type != nullptr && Run.Type[0] != '\0' ? Run.Type : "its file system";
    const char *Below = what_is_beneath(Run.Again.Under);
    if (Below != nullptr)
        std::snprintf(Text, Bytes, "%s, on %s, %s", Run.File, On, Below);
    else if (Run.Again.ReadFrom == Place::Memory)
        std::snprintf(Text, Bytes, "%s is on %s, which keeps files in memory", Run.File, On);
    else
        std::snprintf(Text, Bytes,
                      "%s is on %s, where a cache the run cannot reach may answer the reads",
                      Run.File, On);
}

// The first differing words of the flaw's chunk, where they are the pattern's own of another
// place: data that belongs elsewhere.
void say_where_the_words_belong(const char *File, const LookedAgain &Again,
                                       unsigned long long Chunk)
{
    unsigned Words[WordsShown];
    std::uint16_t Reads[WordsShown];
    for (unsigned i = 0; i < Again.ShownCount; ++i) {
        Words[i] = Again.Shown[i].Word;
        Reads[i] = Again.Shown[i].Read;
    }
    long long Shift = pattern_shift(Words, Reads, Again.ShownCount);
    const WrongWord &First = Again.Shown[0];
    if (Shift != 0 && Again.ShownCount > 1) {
        say("%s: the differing words are the pattern's own from %lld bytes %s in a chunk: data "
            "that belongs at another place (each chunk holds the same pattern, so which chunk "
            "is not known)",
            File, Shift > 0 ? Shift : -Shift, Shift > 0 ? "further on" : "further back");
        return;
    }
    if (from_another_place(First.Expected, First.Read))
        say("%s: the word read at byte offset %llu, 0x%04X, is the pattern's at byte offset %lld "
            "of every chunk: it may belong at another place",
            File, Chunk + 2ULL * First.Word, static_cast<unsigned>(First.Read),
            pattern_place(First.Read));
}

// The flaw's chunk looked at again: the chunk read again past the cache, where the first wrong
// word lies, and when.
void say_flaw_again(const RunSeen &Run)
{
    const LookedAgain &Again = Run.Again;
    const char *File = Run.File;
    if (Again.NoAnswer) {
        say("%s: read again, the device gave no answer in time: nothing more is known of the "
            "flaw, and the verdict stands",
            File);
        say("the flaw was seen at %s", Again.At);
        return;
    }
    unsigned Reads = Again.Right + Again.SameWrong + Again.OtherWrong;
    if (Reads > 0) {
        Reread Sum = sum_of(Again.Right, Again.SameWrong, Again.OtherWrong);
        char Mixed[160];
        std::snprintf(Mixed, sizeof Mixed,
                      "mixed (the right words %u, the same wrong words %u, other wrong words %u)",
                      Again.Right, Again.SameWrong, Again.OtherWrong);
        if (reaches_storage(Again.ReadFrom, Again.Under)) {
            const char *Words[] = {"the right words, so the flaw was in the transfer",
                                   "the same wrong words, which the disk holds",
                                   "other wrong words: what the disk path returns is unstable",
                                   Mixed};
            say("read again past the cache %u %s: %s", Reads, times_word(Reads),
                Words[static_cast<int>(Sum)]);
        } else {
            const char *Words[] = {"the right words", "the same wrong words", "other wrong words",
                                   Mixed};
            char Why[1024];
            why_not_the_disk(Run, Why, sizeof Why);
            say("read again %u %s: %s; these reads cannot tell a flaw in the transfer from one "
                "stored, as %s",
                Reads, times_word(Reads), Words[static_cast<int>(Sum)], Why);
        }
    }
    if (Again.How == ReadAgain::NoPastCache && Reads == 0)
        say("read again: %s cannot be read past the cache here, so a flaw in the transfer cannot "
            "be told from one the disk holds",
            File);
    else if (Again.How == ReadAgain::Failed)
        say("read again past the cache: a read failed%s%s", Again.Error != 0 ? ": " : " short",
            Again.Error != 0 ? error_text(Again.Error) : "");
    say_where(File, Again);
    say("the flaw was seen at %s", Again.At);
}

// The read that failed looked at again: narrowed past the cache to its first sector that
// cannot be read and the chunk that holds it, where that lies, and when.
void say_read_error_again(const RunSeen &Run)
{
    const LookedAgain &Again = Run.Again;
    const char *File = Run.File;
    if (!Again.Failed)
        return;
    char Request[512];
    request_of(Again.Request, Request, sizeof Request);
    if (Again.Request.Error == 0) {
        // A read that came back short met the file's end: no sector of it failed.
        say("the read error was seen at %s", Again.At);
        return;
    }
    if (Again.NoAnswer) {
        say("%s: read again, the device gave no answer in time, so the read error is not "
            "narrowed to its sector; the request that failed: %s",
            File, Request);
    } else if (Again.EndsInside) {
        say("%s: read again past the cache, the file ends inside the request that failed: %s", File,
            Request);
    } else if (Again.BadSector >= 0) {
        say("%s: the first sector that cannot be read is at byte offset %lld, in chunk %lld (read "
            "again past the cache in sectors of %u bytes: %s); the request that failed: %s",
            File, Again.BadSector, chunk_of(Again.BadSector), Again.Sector,
            error_text(Again.BadError), Request);
    } else if (Again.BadFrom >= 0) {
        say("%s: read again past the cache, bytes %lld to %lld, in chunk %lld, fail again, but "
            "each sector of %u bytes of them reads now; the request that failed: %s",
            File, Again.BadFrom, Again.BadTo - 1, chunk_of(Again.BadFrom), Again.Sector, Request);
    } else if (Again.How == ReadAgain::NoPastCache) {
        say("read again: %s cannot be read past the cache here, so the read error is not narrowed "
            "to its sector; the request that failed: %s",
            File, Request);
    } else {
        say("%s: read again past the cache, every sector of the request that failed reads now; "
            "the request that failed: %s",
            File, Request);
    }
    say_where(File, Again);
    say("the read error was seen at %s", Again.At);
}

