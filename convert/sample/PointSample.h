// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where point sampling takes each output pixel from: the source index whose
// span holds the output pixel's centre, floor((2i+1)·src / (2·dst)).

#include <cstdint>

namespace pixalune {

// 64-bit products: 2·65500·65500 overflows 32 bits.
inline int pointSampleIndex(std::int64_t i, std::int64_t src, std::int64_t dst)
{
    return int((2 * i + 1) * src / (2 * dst));
}

} // namespace pixalune
