// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeepTree.h"

#include <QProcess>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fixtures {

namespace {

// The folder `level` below root, opened by walking down to it.
int openLevel(const std::string &root, const std::string &name, int level)
{
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < level && fd >= 0; ++i) {
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

DeepTree::DeepTree(std::string root, std::string name, int depth)
    : root_(std::move(root)), name_(std::move(name)), depth_(depth)
{
    int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth_ && fd >= 0; ++i) {
        if (::mkdirat(fd, name_.c_str(), 0755) != 0) {
            ::close(fd);
            return;
        }
        const int next = ::openat(fd, name_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    valid_ = fd >= 0;
    if (fd >= 0)
        ::close(fd);
}

DeepTree::~DeepTree()
{
    // rm walks relative to each folder, as deep as the tree goes.
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QString::fromStdString(root_ + "/" + name_)});
}

std::string DeepTree::folder(int level) const
{
    std::string path = root_ + "/";
    for (int i = 0; i < level; ++i)
        path += name_ + "/";
    return path;
}

bool DeepTree::put(int level, const std::string &fileName, const std::vector<std::uint8_t> &bytes) const
{
    const int folder = openLevel(root_, name_, level);
    if (folder < 0)
        return false;
    const int fd = ::openat(folder, fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(folder);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(fd) == 0 && written;
}

std::vector<std::vector<std::string>> DeepTree::listings() const
{
    std::vector<std::vector<std::string>> all;
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level <= depth_ && fd >= 0; ++level) {
        std::vector<std::string> &names = all.emplace_back();
        const int next = level < depth_ ? ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        DIR *dir = ::fdopendir(fd);
        while (const dirent *e = dir ? ::readdir(dir) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        if (dir)
            ::closedir(dir);
        fd = next;
    }
    return all;
}

} // namespace fixtures
