// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The copy of an old file's bytes kept beside it while it is rewritten in
// place, and its return into the file after a failure or a kill.

#include "HiddenFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

namespace pixalune::write {

// The backup of a file is found from the file itself, so the next writer of
// any of its names finds it, and it names the file it belongs to.
std::string backupName(ino_t inode, std::uint64_t birth);
bool parseBackupName(std::string_view name, ino_t *inode, std::uint64_t *birth);

// The old bytes of a file being rewritten in place, flushed beside it under
// a name found from the file. It is made whole, flushed and named, and the
// name flushed, before the first old byte changes; it goes only once the new
// bytes are on the disk. Killed in between, it is what the next writer in
// the folder puts back.
class Backup {
public:
    enum class Made { Yes, FolderNotWritable };
    // Throws WriteError when the folder takes files but not this one.
    Made make(int folder, int file, const struct stat &st);
    // The file is whole again, old or new: the backup goes.
    void drop();
    bool exists() const { return !name_.empty(); }
    // Puts the kept bytes back after a failed rewrite; false if that failed
    // too, and the backup must stay.
    bool putBack(int file);

private:
    int folder_ = -1;
    std::unique_ptr<HiddenFile> file_;
    std::string name_;
};

// A backup left by a killed writer of this file goes back into it before
// anything else is done; the caller holds the file's lock, so no writer of
// it is alive. Returns the backup's name where it is there but could not be
// put back (not ours to read, no room): it still holds the last whole old
// picture, so it stays until a new one is whole in the file.
std::string restoreAbandonedBackup(int folder, int file, const struct stat &st);

} // namespace pixalune::write
