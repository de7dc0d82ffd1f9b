// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A chain of folders deeper than a path may be long, made and removed one
// folder at a time: Qt's file functions, QTemporaryDir's clean-up among
// them, take whole paths and cannot reach into it.

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

class DeepTree {
public:
    // root/name/name/... `depth` folders below root, which must exist.
    DeepTree(std::string root, std::string name, int depth);
    // Removes the chain and all it holds.
    ~DeepTree();
    DeepTree(const DeepTree &) = delete;
    DeepTree &operator=(const DeepTree &) = delete;

    bool isValid() const { return valid_; }
    // The folder `level` below root (0: root itself), ending in "/".
    std::string folder(int level) const;
    // A file of these bytes in the folder `level` below root.
    bool put(int level, const std::string &fileName, const std::vector<std::uint8_t> &bytes) const;
    // Each folder's entries from root down, "." and ".." left out, in the
    // order the file system lists them.
    std::vector<std::vector<std::string>> listings() const;

private:
    std::string root_;
    std::string name_;
    int depth_;
    bool valid_ = false;
};

} // namespace fixtures
