// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the writer asks of the kernel, seen from inside the test program.
// Its own open(), write() and fsync() come before the C library's, so the
// code under test calls them; they pass every call on unchanged, and only
// while a Watch is in force do they look around or refuse anything.

#include <sys/types.h>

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

    bool wrote = false;
    std::vector<std::string> entriesWhileWriting; // sorted, without "." and ".."
    std::vector<Flush> flushes;

    const std::string folder;
    const std::string path;
};

// The watch in force, or none.
Watch *current();

} // namespace spy
