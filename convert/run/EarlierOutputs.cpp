// SPDX-License-Identifier: GPL-3.0-or-later
#include "EarlierOutputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>

namespace pixalune {

namespace {

using FileId = std::pair<std::uint64_t, std::uint64_t>;

FileId idOf(const struct stat &st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

std::deque<std::string> componentsOf(const std::string &path)
{
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// Every entry that opening the path passes through, links and the folders
// they lead to included, in the order the kernel meets them; the last one
// is the file itself. Nothing when the path leads nowhere.
std::optional<std::vector<FileId>> entriesOnTheWay(const std::string &path)
{
    std::string at;
    if (path.empty() || path.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::nullopt;
        at = cwd;
    }
    std::deque<std::string> todo = componentsOf(path);
    std::vector<FileId> passed;
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            // What came before is resolved already, so its parent is lexical.
            at.erase(std::min(at.size(), at.rfind('/')));
            continue;
        }
        const std::string next = at + "/" + part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return std::nullopt;
        passed.push_back(idOf(st));
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        // The kernel's own limit on links followed while opening a path.
        if (++links > 40)
            return std::nullopt;
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) > target.size())
            return std::nullopt;
        target.resize(std::size_t(n));
        if (target.front() == '/')
            at.clear();
        std::deque<std::string> parts = componentsOf(target);
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    if (passed.empty())
        return std::nullopt;
    return passed;
}

} // namespace

std::vector<bool> changedByEarlierOutputs(const FileList &sources, const std::vector<std::string> &outputs)
{
    // What each output replaces, with the first index whose output does: the
    // entry at its name, which a rename replaces, and the file behind it,
    // which a write in place changes.
    std::map<FileId, std::size_t> replaced;
    for (std::size_t i = 0; i < outputs.size() && i < sources.size(); ++i) {
        struct stat st {};
        if (::lstat(outputs[i].c_str(), &st) == 0)
            replaced.emplace(idOf(st), i);
        if (::stat(outputs[i].c_str(), &st) == 0)
            replaced.emplace(idOf(st), i);
    }
    std::vector<bool> changed(sources.size(), false);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto passed = entriesOnTheWay(sources[i]);
        // A file that is not there may yet be made by an earlier output.
        if (!passed) {
            changed[i] = true;
            continue;
        }
        for (const FileId &entry : *passed) {
            const auto written = replaced.find(entry);
            if (written != replaced.end() && written->second < i) {
                changed[i] = true;
                break;
            }
        }
    }
    return changed;
}

} // namespace pixalune
