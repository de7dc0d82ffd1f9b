// SPDX-License-Identifier: GPL-3.0-or-later
#include "Leftovers.h"

#include "Backup.h"
#include "FileIdentity.h"
#include "HiddenFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pixalune::write {

void sweepLeftovers(int folder)
{
    Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *dir = listing.isOpen() ? ::fdopendir(listing.get()) : nullptr;
    if (!dir)
        return;
    listing.release();
    std::vector<std::string> temporaries, backups, others;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (isOurs(name, kTemporary))
            temporaries.emplace_back(name);
        else if (isOurs(name, kBackup))
            backups.emplace_back(name);
        else if (name != "." && name != "..")
            others.emplace_back(name);
    }
    ::closedir(dir);
    if (backups.empty())
        others.clear();

    for (const std::string &name : temporaries) {
        Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.isOpen() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            lockFile(file.get(), false) == Lock::Held && stillAt(folder, name.c_str(), file.get()))
            ::unlinkat(folder, name.c_str(), 0);
    }
    for (const std::string &name : backups) {
        ino_t inode = 0;
        std::uint64_t birth = 0;
        if (!parseBackupName(name, &inode, &birth))
            continue;
        // The file it belongs to, by any of its names here. The listing's own
        // inode numbers are not used: on some file systems (overlays) they
        // are not those of the files.
        Descriptor file;
        struct stat st {};
        for (const std::string &other : others) {
            if (::fstatat(folder, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != inode ||
                !S_ISREG(st.st_mode))
                continue;
            file.reset(::openat(folder, other.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.isOpen() && (::fstat(file.get(), &st) != 0 || st.st_ino != inode || birthOf(file.get()) != birth))
                file.reset();
            if (file.isOpen())
                break;
        }
        if (file.isOpen()) {
            // Its own writer, or the next one, holds it: that one puts the
            // backup back before anything else.
            if (lockFile(file.get(), false) != Lock::Held)
                continue;
            // One that cannot be put back stays for a later writer.
            (void)restoreAbandonedBackup(folder, file.get(), st);
            continue;
        }
        // Its file has no name here any more: nothing to put it back into.
        Descriptor backup(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (backup.isOpen() && lockFile(backup.get(), false) == Lock::Held &&
            stillAt(folder, name.c_str(), backup.get()))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

} // namespace pixalune::write
