// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveJpeg.h"

#include "Failure.h"
#include "Paths.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixalune {

namespace {

constexpr const char *kTemporaryPrefix = ".pixalune-";
constexpr const char *kTemporarySuffix = ".tmp";

std::string temporaryName(const std::string &folder, unsigned attempt)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char unique[64];
    std::snprintf(unique, sizeof unique, "%x-%llx-%x", unsigned(::getpid()), static_cast<unsigned long long>(now),
                  attempt);
    return folder + "/" + kTemporaryPrefix + unique + kTemporarySuffix;
}

class TemporaryFile {
public:
    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty())
            ::unlink(name.c_str());
    }
    void committed() { name.clear(); }

    int fd = -1;
    std::string name;
};

bool writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

bool isTemporaryOutputName(const std::string &fileName)
{
    const std::string prefix = kTemporaryPrefix;
    const std::string suffix = kTemporarySuffix;
    return fileName.size() > prefix.size() + suffix.size() && fileName.compare(0, prefix.size(), prefix) == 0 &&
           fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    // The name itself, not what a link there points to: the link's target
    // may lie anywhere, and whoever can write to the destination folder
    // could aim it at any file. The new picture takes the link's place.
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    const bool regular = exists && S_ISREG(existing.st_mode);
    if (exists && !S_ISLNK(existing.st_mode)) {
        // Write bits are tested as well as access(): root may write anything,
        // but a file marked read-only is still not ours to replace.
        const bool writable = ::access(path.c_str(), W_OK) == 0 && (existing.st_mode & 0222) != 0;
        if (!regular || !writable)
            throw FileCreateError(path);
    }

    const std::string folder = folderOf(path);
    TemporaryFile temp;
    for (unsigned attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
        const std::string name = temporaryName(folder, attempt);
        // 0666 lets the umask decide, as for any newly created file.
        temp.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (temp.fd >= 0)
            temp.name = name;
        else if (errno != EEXIST)
            break;
    }
    if (temp.fd < 0)
        throw FileCreateError(path);
    if (regular)
        (void)::fchmod(temp.fd, existing.st_mode & 07777);

    if (!writeAll(temp.fd, data, size))
        throw WriteError();
    // Delayed-allocation filesystems may report a full disk only here.
    const int closed = ::close(temp.fd);
    temp.fd = -1;
    if (closed != 0)
        throw WriteError();
    // No fsync: a killed process cannot lose written data, and ext4 orders a
    // rename over an existing file after its data anyway.
    if (::rename(temp.name.c_str(), path.c_str()) != 0)
        throw FileCreateError(path);
    temp.committed();
}

void SaveJpeg(const JpegImage &jpeg, const std::string &path)
{
    writeFileReplacing(path, jpeg.streamData(), jpeg.streamSize());
}

} // namespace pixalune
