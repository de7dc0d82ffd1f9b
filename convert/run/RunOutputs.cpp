// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunOutputs.h"

#include "Failure.h"
#include "FolderBelow.h"
#include "LongPath.h"
#include "Paths.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace pixalune {

namespace {

// Whether the path lies in the folder with this identity, at any depth
// below `top`: each folder on its way is asked once, by its path, links
// followed as the collector followed them.
class InsideFolder {
public:
    InsideFolder(const std::string &folder, std::size_t top) : top_(top)
    {
        struct stat st {};
        known_ = statPath(folder, &st) == 0 && S_ISDIR(st.st_mode);
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }

    bool holds(const std::string &path)
    {
        if (!known_)
            return false;
        for (std::size_t slash = path.find('/', top_); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const auto [at, added] = folders_.try_emplace(path.substr(0, slash), false);
            if (added) {
                struct stat st {};
                at->second = statPath(at->first, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
            }
            if (at->second)
                return true;
        }
        return false;
    }

private:
    std::size_t top_;
    bool known_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::map<std::string, bool> folders_;
};

} // namespace

RunOutputs::RunOutputs(FileList sources, const std::string &sourceFolder, const std::string &destination,
                       const RunOptions &options)
    : destination_(destination), keepDates_(options.keepDates)
{
    if (!options.keepFolders) {
        sources_ = std::move(sources);
        paths_.reserve(sources_.size());
        for (const std::string &path : sources_)
            paths_.push_back(destination + fileNameOf(path));
        return;
    }
    InsideFolder inDestination(destination, sourceFolder.size());
    for (std::string &path : sources) {
        // Every collected path begins with the source folder.
        if (path.compare(0, sourceFolder.size(), sourceFolder) != 0 || inDestination.holds(path))
            continue;
        const std::string below = path.substr(sourceFolder.size());
        const std::size_t slash = below.rfind('/');
        folders_.push_back(slash == std::string::npos ? std::string() : below.substr(0, slash));
        paths_.push_back(destination + below);
        sources_.push_back(std::move(path));
    }
}

void RunOutputs::begin(SweptFolders &swept) const
{
    swept.holdDestination(destination_);
    if (swept.destination() >= 0 && !folders_.empty()) {
        std::set<std::pair<std::uint64_t, std::uint64_t>> sourceFolders;
        std::set<std::string_view> folderPaths;
        for (const std::string &path : sources_) {
            const std::string_view folder(path.data(), path.rfind('/') + 1);
            struct stat st {};
            if (folderPaths.insert(folder).second && statPath(std::string(folder), &st) == 0)
                sourceFolders.emplace(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino));
        }
        // Folders that are not there yet hold nothing to read; they are
        // swept at their first write, as any other.
        for (const std::string &below : std::set<std::string>(folders_.begin(), folders_.end())) {
            if (below.empty())
                continue;
            const Descriptor folder = openFolderBelow(swept.destination(), below, false);
            struct stat st {};
            if (folder.isOpen() && ::fstat(folder.get(), &st) == 0 &&
                sourceFolders.count({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}) != 0)
                swept.sweep(folder.get());
        }
    }
    // After the sweeps, which may give an old picture back as a new file.
    SourceFiles files;
    for (const std::string &path : sources_) {
        struct stat st {};
        if (statPath(path, &st) == 0)
            files.emplace(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino));
    }
    swept.keepSources(std::move(files));
}

void RunOutputs::write(const JpegImage &jpeg, std::size_t index, SweptFolders &swept) const
{
    // Never the destination's path again: whoever may write where it lies
    // could have put another folder, or a link, at its name meanwhile.
    if (swept.destination() < 0)
        throw FileCreateError(paths_[index]);
    OutputExtras extras;
    extras.folder = swept.destination();
    Descriptor folder;
    if (!folders_.empty() && !folders_[index].empty()) {
        folder = openFolderBelow(swept.destination(), folders_[index]);
        if (!folder.isOpen())
            throw FileCreateError(paths_[index]);
        extras.folder = folder.get();
    }
    // The file as it is at its turn, the one just read.
    struct stat st {};
    if (keepDates_ && statPath(sources_[index], &st) == 0)
        extras.modified = st.st_mtim;
    SaveJpeg(jpeg, paths_[index], &swept, extras);
}

} // namespace pixalune
