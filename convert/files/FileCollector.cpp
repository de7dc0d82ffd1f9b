// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileCollector.h"

#include "AsciiCase.h"
#include "Descriptor.h"
#include "Failure.h"
#include "LongPath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

namespace pixalune {

namespace {

// A folder's identity, whatever path or link led to it.
using FolderId = std::pair<dev_t, ino_t>;

FolderId idOf(const struct stat &st) { return {st.st_dev, st.st_ino}; }

// What the scan cannot go on without: failing to open a folder for want of
// descriptors or memory is not the folder's fault, and the tree must not
// look smaller than it is. The failure is made once the scan has closed
// its folders, since making and showing it may need descriptors too.
struct ResourcesExhausted {};
[[noreturn]] void resourcesExhausted() { throw ResourcesExhausted(); }

bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

struct Entry {
    std::string name;
    unsigned char type; // as the listing gives it, DT_UNKNOWN where it gives none
};

// Folders nearer the top than this many levels are closed while the scan is
// deeper down and reopened when it comes back: a tree may be far deeper
// than the descriptors a process may hold.
constexpr std::size_t kOpenLevels = 16;

// One folder of the current descent.
struct Level {
    Descriptor fd;              // closed while the scan is deep below it
    FolderId id;
    std::string name;           // as its parent lists it; empty at the top
    std::size_t pathSize = 0;   // its path text, up to and with the final "/"
    std::vector<Entry> entries; // listed, not yet taken
    std::size_t next = 0;       // the entry whose turn it is
    bool listed = false;        // the listing has no more to give
    bool anyoneWrites = false;  // everyone may make names in it

    // Reads on in the listing until an entry is at hand; false at its end.
    bool fill()
    {
        if (next < entries.size())
            return true;
        entries.clear();
        next = 0;
        while (!listed && entries.empty()) {
            alignas(dirent64) char buffer[32 * 1024];
            const ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            // A listing that fails part way ends there, as readdir() would.
            if (got <= 0) {
                listed = true;
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                entries.push_back({entry->d_name, entry->d_type});
                at += entry->d_reclen;
            }
        }
        return next < entries.size();
    }

    // The rest of the listing in memory, so the folder can be closed.
    void closeKeepingItsEntries()
    {
        std::vector<Entry> taken(std::make_move_iterator(entries.begin() + std::ptrdiff_t(next)),
                                 std::make_move_iterator(entries.end()));
        entries.clear();
        next = 0;
        while (fill()) {
            taken.insert(taken.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
            entries.clear();
        }
        entries = std::move(taken);
        fd.reset();
    }
};

// A folder opened for listing, following links; its identity from the open
// folder itself, so what is listed is what was counted as visited.
Descriptor openFolder(int parent, const char *name, FolderId *id)
{
    Descriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen())
        return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Descriptor();
    *id = idOf(st);
    return fd;
}

class Scan {
public:
    Scan(const std::string &wanted, const ScanHooks &hooks) : wanted_(wanted), hooks_(hooks) {}

    // The folder text ends in "/" and is used as it is: a sub-folder's name
    // may end in blanks, and trimming it would name another folder.
    FileList run(const std::string &top)
    {
        struct stat st {};
        if (statPath(top, &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        path_ = top;
        const PathAt at(top);
        if (!at.isValid()) {
            if (outOfResources(errno))
                resourcesExhausted();
            return {};
        }
        FolderId id;
        Descriptor fd = open(at.folder(), at.name(), &id);
        if (!fd.isOpen() || !enter(std::move(fd), id, {}))
            return {};
        for (;;) {
            Level &level = levels_.back();
            if (hooks_.dispatch)
                hooks_.dispatch();
            const Entry &entry = level.entries[level.next];
            if (entry.name != "." && entry.name != ".." && visit(level, entry))
                continue; // the sub-folder's turns come first
            while (endTurn()) {
                leave();
                if (levels_.empty())
                    return std::move(list_);
            }
        }
    }

private:
    // openFolder(), closing folders further up for descriptors where the
    // process has none left; the innermost, which the scan works in, stays.
    // Throws OutOfResources when nothing more can be closed.
    Descriptor open(int parent, const char *name, FolderId *id)
    {
        for (;;) {
            Descriptor fd = openFolder(parent, name, id);
            if (fd.isOpen() || !outOfResources(errno))
                return fd;
            const std::size_t innermost = levels_.empty() ? 0 : levels_.size() - 1;
            std::size_t level = 0;
            while (level < innermost && !levels_[level].fd.isOpen())
                ++level;
            if (level >= innermost || levels_[level].fd.get() == parent)
                resourcesExhausted();
            levels_[level].closeKeepingItsEntries();
        }
    }

    // Starts a folder's listing; false, with nothing kept, when it gives no
    // first entry. One scan enters a folder once, by whichever way it meets
    // it first: links that join again below (a diamond) would otherwise
    // repeat the same pictures exponentially often, and a link back up
    // forever.
    bool enter(Descriptor fd, const FolderId &id, std::string name)
    {
        if (!visited_.insert(id).second)
            return false;
        Level level;
        level.fd = std::move(fd);
        level.id = id;
        level.name = std::move(name);
        level.pathSize = path_.size();
        struct stat st {};
        level.anyoneWrites = ::fstat(level.fd.get(), &st) != 0 || (st.st_mode & S_IWOTH) != 0;
        if (!level.fill())
            return false;
        levels_.push_back(std::move(level));
        if (levels_.size() > kOpenLevels)
            levels_[levels_.size() - 1 - kOpenLevels].closeKeepingItsEntries();
        return true;
    }

    // True when the entry is a folder whose listing has begun.
    bool visit(Level &level, const Entry &entry)
    {
        const std::string path = path_ + entry.name;
        if (plantedByAnother(level, entry))
            return false;
        if (!isFolderEntry(level, entry)) {
            if (hasWantedExtension(entry.name, wanted_))
                list_.push_back(path);
            return false;
        }
        FolderId id;
        Descriptor fd = open(level.fd.get(), entry.name.c_str(), &id);
        if (!fd.isOpen())
            return false; // a folder that cannot be listed contributes nothing
        const std::string name = entry.name; // the entry goes when the level grows
        path_ = path + '/';
        if (enter(std::move(fd), id, name))
            return true;
        path_.resize(level.pathSize);
        return false;
    }

    // A link that another user (not root) made in a folder anyone may write
    // to, which the run would follow as us: it may lead to a private folder
    // or photo of ours, which the outputs would then publish. The kernel's
    // protected_symlinks keeps the same rule in sticky folders; here it
    // holds in every such folder, and for links to files as well.
    static bool plantedByAnother(const Level &level, const Entry &entry)
    {
        if (!level.anyoneWrites || (entry.type != DT_LNK && entry.type != DT_UNKNOWN))
            return false;
        struct stat st {};
        return ::fstatat(level.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
               st.st_uid != ::geteuid() && st.st_uid != 0;
    }

    // The folder test for an entry, following links. An entry the listing
    // already reports as a plain file cannot be a folder, so it costs no stat.
    static bool isFolderEntry(const Level &level, const Entry &entry)
    {
        if (entry.type == DT_REG)
            return false;
        struct stat st {};
        return ::fstatat(level.fd.get(), entry.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    }

    // The end of the innermost folder's current turn: true when that was
    // its last, or the stop flag is set.
    bool endTurn()
    {
        Level &level = levels_.back();
        ++level.next;
        return !level.fill() || (hooks_.stopRequested && hooks_.stopRequested());
    }

    // Closes the innermost folder; the one above it, if it was closed, is
    // opened again for its remaining entries.
    void leave()
    {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (levels_.empty())
            return;
        Level &parent = levels_.back();
        path_.resize(parent.pathSize);
        if (!parent.fd.isOpen() && parent.next + 1 < parent.entries.size())
            reopen(done);
    }

    // The folder above `child`, by ".." where that leads back to it (no link
    // was followed on the way down), else down from the nearest open folder
    // above, each step checked to be the folder met before. A folder moved
    // away meanwhile gives no more entries.
    void reopen(const Level &child)
    {
        const std::size_t target = levels_.size() - 1;
        FolderId id;
        Descriptor fd = open(child.fd.get(), "..", &id);
        if (fd.isOpen() && id == levels_[target].id) {
            levels_[target].fd = std::move(fd);
            return;
        }
        std::size_t from = target;
        while (from > 0 && !levels_[from - 1].fd.isOpen())
            --from;
        Descriptor way;
        if (from == 0) {
            const PathAt at(path_.substr(0, levels_[0].pathSize));
            if (at.isValid())
                way = open(at.folder(), at.name(), &id);
            else if (outOfResources(errno))
                resourcesExhausted();
            if (!way.isOpen() || id != levels_[0].id)
                return giveUp(target);
            ++from;
        } else {
            way = open(levels_[from - 1].fd.get(), levels_[from].name.c_str(), &id);
            if (!way.isOpen() || id != levels_[from].id)
                return giveUp(target);
            ++from;
        }
        for (; from <= target; ++from) {
            way = open(way.get(), levels_[from].name.c_str(), &id);
            if (!way.isOpen() || id != levels_[from].id)
                return giveUp(target);
        }
        levels_[target].fd = std::move(way);
    }

    void giveUp(std::size_t level)
    {
        Level &gone = levels_[level];
        gone.entries.resize(gone.next + 1);
    }

    const std::string &wanted_;
    const ScanHooks &hooks_;
    std::set<FolderId> visited_;
    std::vector<Level> levels_;
    std::string path_; // of the innermost folder, ending in "/"
    FileList list_;
};

} // namespace

std::string normaliseFolder(const std::string &folder)
{
    std::size_t begin = 0, end = folder.size();
    while (begin < end && static_cast<unsigned char>(folder[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(folder[end - 1]) <= 32)
        --end;
    std::string trimmed = folder.substr(begin, end - begin);
    if (trimmed.empty() || trimmed.back() != '/')
        trimmed += '/';
    return trimmed;
}

bool hasWantedExtension(const std::string &name, const std::string &wanted)
{
    if (wanted == ".*")
        return true;
    const std::size_t dot = name.find_last_of('.');
    const std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
    return equalsIgnoringAsciiCase(extension, wanted);
}

FileList GetFileList(const std::string &folder, const std::string &extension, const ScanHooks &hooks)
{
    try {
        return Scan(extension, hooks).run(normaliseFolder(folder));
    } catch (const ResourcesExhausted &) {
        throw OutOfResources();
    }
}

void raiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    // Failing leaves the old limit: the scan is then only as deep as before.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace pixalune
