// SPDX-License-Identifier: GPL-3.0-or-later
#include "OurNames.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pixalune::write {

bool moveToFreeName(int folder, const std::string &from, const std::string &to)
{
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // A C library or kernel older than the call.
    if (errno == ENOSYS)
        errno = EINVAL;
    return false;
}

bool isOurs(std::string_view name, std::string_view suffix)
{
    return name.size() > kPrefix.size() + suffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

std::string temporaryName(unsigned attempt)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char unique[64];
    std::snprintf(unique, sizeof unique, "%x-%llx-%x", unsigned(::getpid()), static_cast<unsigned long long>(now),
                  attempt);
    return std::string(kPrefix) + unique + std::string(kTemporary);
}

} // namespace pixalune::write
