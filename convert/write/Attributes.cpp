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
