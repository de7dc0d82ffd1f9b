// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A memory cgroup made for one test below the group this process is in,
// under cgroup v2 or v1's memory controller, so that a child process can
// run under a real limit and the kernel's own answer to running out.

#include <QString>

#include <cstdint>

namespace fixtures {

// What a memory cgroup of our own needs: the folder made for it, and the
// files that set its limit and take a process in. Empty when the machine
// gives none (no controller, no right to make a group).
struct MemoryGroup {
    QString folder;
    QString limitFile;
    QString procsFile;
};

// Made with the limit and no swap where the group has a say in it; the
// test removes the folder (rmdir) once the processes in it have ended.
MemoryGroup makeMemoryGroup(std::uint64_t limit);

} // namespace fixtures
