// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Letter case compared as the system compares it: the ASCII letters only,
// every other byte (a UTF-8 or GBK byte) as it is.

#include <string_view>

namespace pixalune {

inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i]))
            return false;
    return true;
}

} // namespace pixalune
