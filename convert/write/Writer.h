// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One writer's try at a name: the choice between a new file renamed over
// the old one and the old file rewritten in place.

#include "SourceFiles.h"
#include "WaitHooks.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pixalune::write {

class Writer {
public:
    // `modified`, when given, is the modification time the file gets
    // instead of the time it is written. `sources`, when given, are the
    // files the run reads: an old file that is one of them is only ever
    // replaced by a new one, never written.
    Writer(int folder, const std::string &name, const std::string &path, const std::uint8_t *data, std::size_t size,
           const WaitHooks &hooks, const struct timespec *modified = nullptr, const SourceFiles *sources = nullptr)
        : folder_(folder), name_(name), path_(path), data_(data), size_(size), hooks_(hooks), modified_(modified),
          sources_(sources)
    {
    }

    // False when another writer changed what the name holds before this one
    // held it: the whole decision is then made again. Throws StopHeard when
    // the user stops the run while it waits for the file's lock.
    bool attempt();
    // The file the name was given, once attempt() is done.
    dev_t writtenDevice() const { return writtenDevice_; }
    ino_t writtenInode() const { return writtenInode_; }

private:
    enum class Outcome { Done, KeepsTheOldFile, Raced };
    Outcome replaceByRename(const struct stat *oldFile, int old, bool nameFree);
    void writeInPlace(int file, const struct stat &st, bool readable, bool mayBackUp);
    // The modification time asked for, if any, on the written file.
    void dateWritten(int file) const;

    int folder_;
    const std::string &name_;
    const std::string &path_;
    const std::uint8_t *data_;
    std::size_t size_;
    const WaitHooks &hooks_;
    const struct timespec *modified_;
    const SourceFiles *sources_;
    bool folderNotWritable_ = false;
    dev_t writtenDevice_ = 0;
    ino_t writtenInode_ = 0;
};

// Whether the file the writer put at the name keeps the modification time
// asked for, to the file system's resolution (FAT keeps even seconds),
// given again where it was lost. Called once every descriptor of the write
// is closed: FAT through FUSE writes the time of the last write over any
// time given before. A file that is no longer the one written is someone
// else's, and keeps their date.
bool keepDate(int folder, const std::string &name, const struct timespec &modified, dev_t device, ino_t inode);

} // namespace pixalune::write
