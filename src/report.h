// What the run saw, kept by the run as it goes and told on standard error once its verdict is
// reached: what ended it, where, and what the verify phase read.
#pragma once

#include "pattern.h"
#include "platform/platform.h"

// What ended the run, beyond its verdict: nothing to tell (a pass, the operator's own key),
// input that ended or hung up at a prompt, the file's failure, a wrong word, a read that failed,
// nobody left to end the verify phase, or no pass that read the disk.
enum class Cause { None, Prompt, File, Flaw, Read, NoOperator, NoDiskPass };

struct RunSeen {
    Cause Why = Cause::None;
    InputState InputAtStop = InputState::Open;  // input as a prompt's ESC found it
    Flaw FirstFlaw;
    unsigned long StopPass = 0, StopChunk = 0;  // where the verify phase ended, from 1
    // The verify phase, once reached: how long it ran, the bytes it checked, and what its passes
    // read as it ended.
    bool Verifying = false;
    double VerifySeconds = 0;
    unsigned long long BytesChecked = 0;
    PassCounts Counts;
    const char *File = nullptr;  // the test file's name as the lines give it
    const char *Type = nullptr;  // its file system's type, or empty where unknown
    int LeftOnDisk = 0;          // the system's error that kept the file from being deleted, or 0
};

// Writes the lines on standard error, "crossrun: " and one fact each, for the run Run.
void report(const RunSeen &Run);
