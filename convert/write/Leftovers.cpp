// SPDX-License-Identifier: GPL-3.0-or-later
#include "Leftovers.h"

#include "Descriptor.h"
#include "FileIdentity.h"
#include "OurNames.h"
#include "Provenance.h"
#include "Recovery.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace pixalune::write {

namespace {

struct CloseDir {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

} // namespace

void sweepLeftovers(int folder)
{
    std::vector<std::string> temporaries, backups, others;
    {
        Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::unique_ptr<DIR, CloseDir> dir(listing.isOpen() ? ::fdopendir(listing.get()) : nullptr);
        if (!dir)
            return;
        listing.release();
        while (const dirent *entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (isOurs(name, kTemporary))
                temporaries.emplace_back(name);
            else if (isOurs(name, kBackup))
                backups.emplace_back(name);
            else if (name != "." && name != "..")
                others.emplace_back(name);
        }
    }
    if (backups.empty())
        others.clear();

    const bool shared = othersMayWriteIn(folder);
    for (const std::string &name : temporaries) {
        Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!file.isOpen() || ::fstat(file.get(), &st) != 0 || !isTemporaryOfOurs(st, shared) ||
            lockFile(file.get(), false) != Lock::Held || !stillAt(folder, name.c_str(), file.get()))
            continue;
        // The name goes while the lock is still ours: a writer that made
        // the file and is about to lock it finds, once it has, that its
        // name no longer leads to it, and makes another. The file is moved
        // to a name of this sweep's and closed before that name goes (R5).
        const std::string away = temporaryName(0);
        if (!moveToFreeName(folder, name, away) &&
            (errno != EINVAL || ::renameat(folder, name.c_str(), folder, away.c_str()) != 0))
            continue;
        file.reset();
        ::unlinkat(folder, away.c_str(), 0);
    }
    for (const std::string &name : backups)
        recoverLeftBackup(folder, name, others);
}

} // namespace pixalune::write
