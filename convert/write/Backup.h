// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The backup kept beside a file while it is rewritten in place: what it
// records, how it is made and dropped, and how what it records proves
// whether a file still holds what a killed writer of ours left there.

#include "HiddenFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pixalune::write {

// The backup of a file is found from the file itself, so the next writer of
// any of its names finds it.
std::string backupName(ino_t inode, std::uint64_t birth);
bool parseBackupName(std::string_view name, ino_t *inode, std::uint64_t *birth);

// What a backup holds: the old bytes first (so the file is still the old
// picture to any viewer), then the new ones and the output's name, then a
// fixed trailer with their lengths.
class BackupRecord {
public:
    // False for anything that is not a whole record.
    bool read(int fd);
    const std::uint8_t *oldBytes() const { return bytes_.data(); }
    std::size_t oldSize() const { return oldSize_; }
    const std::uint8_t *newBytes() const { return bytes_.data() + oldSize_; }
    std::size_t newSize() const { return newSize_; }
    const std::string &name() const { return name_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t oldSize_ = 0, newSize_ = 0;
    std::string name_;
};

enum class Holds {
    OldOrTorn, // the old bytes, or any mix of old and new a kill or power cut leaves
    New,       // the whole new picture
    Other,     // anything else: somebody wrote it since
};
Holds whatFileHolds(int file, const BackupRecord &record);

// Makes a file of ours whole again: the old bytes back where it is old or
// torn, only a flush where it holds the new picture whole.
bool mend(int file, Holds holds, const BackupRecord &record);

// The backup of one rewrite, made whole, flushed and named, and the name
// flushed, before the first old byte changes; it goes only once the file
// is whole again. Killed in between, it is what the next writer of the file
// or the next sweep of the folder mends the file from.
class Backup {
public:
    enum class Made { Yes, FolderNotWritable };
    // Throws WriteError when the folder takes files but not this one.
    Made make(int folder, int file, const struct stat &st, const std::string &name, const std::uint8_t *data,
              std::size_t size);
    // The file is whole again, old or new: the backup goes.
    void drop();
    bool exists() const { return !name_.empty(); }
    // Puts the old bytes back after a failed rewrite; false if that failed
    // too, and the backup must stay.
    bool putBack(int file);

private:
    int folder_ = -1;
    std::unique_ptr<HiddenFile> file_;
    std::string name_;
};

} // namespace pixalune::write
