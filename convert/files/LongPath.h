// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Paths of any length. The kernel takes at most PATH_MAX bytes of a path in
// one call, but a folder tree may go deeper than that: the collector lists
// such files by their full paths, and loading and writing them must work by
// the same paths.

#include <string>
#include <sys/stat.h>

namespace pixalune {

// A path as a folder and a name relative to it, ready for the *at() calls.
// A path short enough is left whole, relative to the working folder, so
// nothing is opened; a longer one has its leading folders opened a piece
// at a time, each piece relative to the one before, links followed as the
// kernel follows them in a whole path.
class PathAt {
public:
    explicit PathAt(const std::string &path);
    ~PathAt();
    PathAt(const PathAt &) = delete;
    PathAt &operator=(const PathAt &) = delete;

    // False when a folder on the way could not be opened; errno tells why.
    bool isValid() const { return folder_ != kInvalid; }
    int folder() const { return folder_; }
    const char *name() const { return name_.c_str(); }

private:
    static constexpr int kInvalid = -2; // never a descriptor, never AT_FDCWD
    int folder_;
    std::string name_;
};

// open() and stat() for a path of any length; -1 and errno as they give.
int openPath(const std::string &path, int flags, mode_t mode = 0);
int statPath(const std::string &path, struct stat *st);

} // namespace pixalune
