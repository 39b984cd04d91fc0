// SPDX-FileCopyrightText: 2026 the Crossrun project authors
// SPDX-License-Identifier: 0BSD
// Mounts faultfs on a scratch directory for one test and unmounts it afterwards.
#pragma once

#include <sys/types.h>

#include <string>

#include "harness.h"

class FaultFs {
  public:
    // Source, if given, is the mount's source in the mount table.
    explicit FaultFs(const std::string &Source = "");
    ~FaultFs();
    FaultFs(const FaultFs &) = delete;
    FaultFs &operator=(const FaultFs &) = delete;

    bool mounted() const { return Mounted; }
    const std::string &why_not() const { return Why; }
    const std::string &path() const { return Mount.path(); }
    void command(const std::string &Text);  // see faultfs.cpp
    void end_daemon();                      // tells the daemon to end, and waits for it
    std::string state();

  private:
    ScratchDir Mount;
    pid_t Pid = -1;
    bool Mounted = false;
    std::string Why;
};
