// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the writer asks of the kernel, seen from inside the test program.
// Its own open() and write() come before the C library's, so the
// code under test calls them; they pass every call on unchanged, and only
// while a Watch is in force do they look around or refuse anything.

#include <sys/types.h>

#include <string>
#include <vector>

namespace spy {

class Watch {
public:
    // folder: whose entries are taken when a regular file is first written.
    explicit Watch(std::string folder);
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    // open() with O_TMPFILE fails as on a file system that has none.
    bool refuseUnnamedFiles = false;

    bool wrote = false;
    std::vector<std::string> entriesWhileWriting; // sorted, without "." and ".."

    const std::string folder;
};

// The watch in force, or none.
Watch *current();

} // namespace spy
