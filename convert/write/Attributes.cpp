// SPDX-License-Identifier: GPL-3.0-or-later
#include "Attributes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/xattr.h>
#include <vector>

namespace pixalune::write {

namespace {

// Where the file system keeps no attributes (FAT, exFAT), a file has none
// to lose.
bool keepsNone(int error) { return error == ENOTSUP || error == ENOSYS; }

// The names the file has, or false. Asked again while another program
// adds one between the call that tells the size and the one that reads.
bool namesOf(int fd, std::vector<std::string> &names)
{
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return size == 0 || keepsNone(errno);
        list.resize(std::size_t(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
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
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(std::size_t(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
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

} // namespace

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
