// SPDX-License-Identifier: GPL-3.0-or-later
#include "Attributes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace pixalune::write {

namespace {

// Where the file system keeps no attributes (FAT, exFAT), a file has none
// to lose.
bool keepsNone(int error) { return error == ENOTSUP || error == ENOSYS; }

// What `call` gives, sized by asking it first with no room. Asked again
// while another program makes it longer between the two calls.
template <typename Call> bool readSized(std::vector<char> &bytes, Call call)
{
    for (;;) {
        const ssize_t size = call(nullptr, 0);
        if (size <= 0) {
            bytes.clear();
            return size == 0;
        }
        bytes.resize(std::size_t(size));
        const ssize_t got = call(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// The names the file has, or false.
bool namesOf(int fd, std::vector<std::string> &names)
{
    names.clear();
    std::vector<char> list;
    if (!readSized(list, [fd](char *to, std::size_t room) { return ::flistxattr(fd, to, room); }))
        return keepsNone(errno);
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at, ::strnlen(list.data() + at, list.size() - at));
        at += name.size() + 1;
        if (!name.empty())
            names.push_back(name);
    }
    return true;
}

bool valueOf(int fd, const std::string &name, std::vector<char> &value)
{
    return readSized(value, [&](char *to, std::size_t room) { return ::fgetxattr(fd, name.c_str(), to, room); });
}

// The kernel's and the file system's own, as the attr package's table
// (/etc/xattr.conf) names them: IMA's and EVM's hashes are written by the
// kernel alone, and XFS shows root its ACLs a second time under trusted.
// names of its own, which the ACL's system. name already carries.
bool isTheSystemsOwn(std::string_view name)
{
    return name == "security.ima" || name == "security.evm" || name.starts_with("trusted.SGI_") ||
           name.starts_with("xfsroot.");
}

// The umask as the process started, read where /proc cannot tell it: the
// call that reads it also sets it, which only one thread may do.
const mode_t umaskAtStart = [] {
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}();

mode_t currentUmask()
{
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (!status)
        return umaskAtStart;
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
        found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    return found ? mode_t(mask) : umaskAtStart;
}

// A default ACL as the kernel keeps it: a version, then entries of a tag,
// the permissions and an id, little-endian. The new file's owner, group
// and others get at most what its owner, mask (or, without one, owning
// group) and other entries allow; the umask is not asked.
bool defaultAclAllows(int folder, mode_t *allowed)
{
    std::vector<char> acl;
    if (!valueOf(folder, "system.posix_acl_default", acl) || acl.size() < 4 || (acl.size() - 4) % 8 != 0)
        return false;
    const auto at = [&](std::size_t i) { return unsigned(std::uint8_t(acl[i])) | unsigned(std::uint8_t(acl[i + 1])) << 8; };
    unsigned owner = 0, group = 0, mask = 0, other = 0;
    bool hasMask = false;
    for (std::size_t i = 4; i < acl.size(); i += 8) {
        const unsigned tag = at(i), perm = at(i + 2) & 7;
        if (tag == 0x01)
            owner = perm;
        else if (tag == 0x04)
            group = perm;
        else if (tag == 0x10)
            mask = perm, hasMask = true;
        else if (tag == 0x20)
            other = perm;
    }
    *allowed = mode_t(owner << 6 | (hasMask ? mask : group) << 3 | other);
    return true;
}

} // namespace

mode_t modeOfNewFile(int folder, mode_t mode)
{
    mode_t allowed = 0;
    return defaultAclAllows(folder, &allowed) ? mode & allowed : mode & ~currentUmask();
}

bool copyAttributes(int from, int to)
{
    std::vector<std::string> had, has;
    if (!namesOf(from, had) || !namesOf(to, has))
        return false;
    std::vector<char> value;
    for (const std::string &name : had) {
        if (isTheSystemsOwn(name))
            continue;
        if (!valueOf(from, name, value) || ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    for (const std::string &name : has) {
        if (isTheSystemsOwn(name) || std::find(had.begin(), had.end(), name) != had.end())
            continue;
        if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA)
            return false;
    }
    return true;
}

bool dropInheritedAcl(int fd)
{
    return ::fremovexattr(fd, "system.posix_acl_access") == 0 || errno == ENODATA || keepsNone(errno);
}

} // namespace pixalune::write
