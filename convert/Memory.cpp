// SPDX-License-Identifier: GPL-3.0-or-later
#include "Memory.h"

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pixalune {

void FreeDeleter::operator()(void *p) const noexcept { std::free(p); }

namespace {
std::uint64_t pinnedAvailable = 0;
}

void setAvailableMemoryForTesting(std::uint64_t bytes) { pinnedAvailable = bytes; }

std::uint64_t availableMemory()
{
    if (pinnedAvailable != 0)
        return pinnedAvailable;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    struct rlimit as {};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        limit = std::uint64_t(as.rlim_cur);
    std::FILE *f = std::fopen("/proc/meminfo", "re");
    if (!f)
        return limit;
    std::uint64_t result = std::numeric_limits<std::uint64_t>::max();
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            result = std::uint64_t(kib) * 1024u;
            break;
        }
    }
    std::fclose(f);
    return std::min(result, limit);
}

std::uint64_t pixelBytes(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || __builtin_mul_overflow(n, channels, &n))
        return 0;
    return n;
}

ByteBuffer allocatePixels(std::uint64_t bytes)
{
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() || bytes > availableMemory())
        return nullptr;
    return ByteBuffer(static_cast<std::uint8_t *>(std::malloc(std::size_t(bytes))));
}

} // namespace pixalune
