// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileCollector.h"

#include "AsciiCase.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

namespace pixalune {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// A folder's identity, whatever path or link led to it.
using FolderId = std::pair<dev_t, ino_t>;

bool isFolderStat(int status, const struct stat &st, FolderId *id)
{
    if (status != 0 || !S_ISDIR(st.st_mode))
        return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

bool isFolder(const std::string &path, FolderId *id)
{
    struct stat st {};
    return isFolderStat(::stat(path.c_str(), &st), st, id);
}

// The folder test for an entry, following links. An entry the listing
// already reports as a plain file cannot be a folder, so it costs no stat;
// the others are asked relative to the open folder, sparing a walk of the
// whole path each time.
bool isFolderEntry(DIR *dir, const dirent &entry, FolderId *id)
{
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry.d_type == DT_REG)
        return false;
#endif
    struct stat st {};
    return isFolderStat(::fstatat(::dirfd(dir), entry.d_name, &st, 0), st, id);
}

class Scan {
public:
    Scan(const std::string &wanted, const ScanHooks &hooks) : wanted_(wanted), hooks_(hooks) {}

    // The folder text ends in "/" and is used as it is: a sub-folder's name
    // may end in blanks, and trimming it would name another folder.
    FileList folder(const std::string &folder)
    {
        FileList list;
        FolderId id;
        // One scan enters a folder once, by whichever way it meets it first:
        // links that join again below (a diamond) would otherwise repeat the
        // same pictures exponentially often, and a link back up forever.
        if (!isFolder(folder, &id) || !visited_.insert(id).second)
            return list;
        DirHandle dir(::opendir(folder.c_str()));
        if (!dir)
            return list;
        const dirent *entry = ::readdir(dir.get());
        if (!entry)
            return list;

        for (;;) {
            if (hooks_.dispatch)
                hooks_.dispatch();
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                visit(dir.get(), *entry, folder + name, name, list);
            entry = ::readdir(dir.get());
            if (!entry || (hooks_.stopRequested && hooks_.stopRequested()))
                break;
        }
        return list;
    }

private:
    void visit(DIR *dir, const dirent &entry, const std::string &path, const std::string &name, FileList &list)
    {
        FolderId id;
        if (isFolderEntry(dir, entry, &id)) {
            FileList inner = folder(path + '/');
            list.insert(list.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
            return;
        }
        if (hasWantedExtension(name, wanted_))
            list.push_back(path);
    }

    const std::string &wanted_;
    const ScanHooks &hooks_;
    std::set<FolderId> visited_;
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
    return Scan(extension, hooks).folder(normaliseFolder(folder));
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
