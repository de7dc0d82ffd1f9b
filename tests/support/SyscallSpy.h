// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the writer asks of the kernel, seen from inside the program that
// links this. Its own versions of the C library's file calls come first,
// so the code under test calls them; they pass every call on unchanged,
// and only while a Watch or a KillPoint is in force do they look around,
// refuse, count or stop anything.

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace spy {

struct Flush {
    ino_t flushed; // the file made durable
    ino_t atPath;  // what the watched path held at that moment, 0 for nothing
};

class Watch {
public:
    // folder: whose entries are taken when a regular file is first written;
    // path: whose inode is taken at every fsync.
    explicit Watch(std::string folder, std::string path = {});
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    // open() with O_TMPFILE fails as on a file system that has none.
    bool refuseUnnamedFiles = false;
    // Every new file fails as in a folder we may not write to.
    bool refuseNewFiles = false;

    bool wrote = false;
    std::vector<std::string> entriesWhileWriting; // sorted, without "." and ".."
    std::vector<Flush> flushes;
    // Names removed while this process still had their file open.
    std::vector<std::string> unlinkedWhileOpen;

    const std::string folder;
    const std::string path;
};

// The watch in force, or none.
Watch *current();

// Every file call made while armed is counted and named; at the call of
// number `killAt` (from 1) the process is killed with SIGKILL before the
// call is made, at `stopAt` it stops itself with SIGSTOP, as a writer held
// up by the scheduler, and goes on with the call once continued.
// `stopBefore` names calls to stop at the same way: each entry at the next
// call of that name, so a name given twice stops at two of its calls.
// The modification time pixalune-write-file --keep-date gives its file.
inline constexpr struct timespec kKeptDate = {1234567890, 123456789};

struct KillPoint {
    bool armed = false;
    bool refuseUnnamedFiles = false; // as a Watch's
    long killAt = 0;
    long stopAt = 0;
    std::vector<std::string> stopBefore;
    // The calls of these numbers are not made: each fails with its errno,
    // as the kernel would report a failing disk or a full one.
    struct Failure {
        long at;
        int error;
    };
    std::vector<Failure> failAt;
    std::vector<std::string> calls;
};
KillPoint &killPoint();

} // namespace spy
