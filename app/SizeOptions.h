// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The batch options that size and encode each picture beyond the target
// size and quality: --scale, one side under --fit, --shrink-only,
// --max-bytes (and --progressive, a plain switch).

#include "CommandLine.h"

#include <optional>

namespace pixalune {

// Reads the values of --scale and --max-bytes into line.options and checks
// how the sizing options go together, once --width, --height and the
// switches are in line. Why they were refused, in the user's language, or
// nothing.
std::optional<QString> takeSizeOptions(CommandLine &line, const std::optional<QString> &scale,
                                       const std::optional<QString> &maxBytes);

// "50000", "50K", "2M" (K and M in either case, 1024 and 1024 x 1024);
// nothing for anything else, or for a size outside 1 byte to kLargestMaxBytes.
inline constexpr std::uint64_t kLargestMaxBytes = std::uint64_t(4096) << 20;
std::optional<std::uint64_t> readByteSize(const QString &value);

} // namespace pixalune
