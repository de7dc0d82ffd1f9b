// SPDX-License-Identifier: GPL-3.0-or-later
#include "Memory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>

namespace pixalune {

void FreeDeleter::operator()(void *p) const noexcept { std::free(p); }

void reuseFreedMemory()
{
    // Up to glibc's own ceiling on the threshold: only pictures beyond some
    // 15 megapixels still get pages of their own, given back when freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // The free memory kept at the heap's top, which the next file's
    // buffers come from; beyond it the rest goes back to the system.
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_ARENA_MAX, 1);
}

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

std::atomic<std::uint64_t> pinnedAvailable{0};

// The start of a small kernel file; empty when it cannot be read.
std::string readText(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return {};
    char buffer[16384];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    return std::string(buffer, n);
}

// Calls f for each line of the text, without its newline.
template <typename F>
void forEachLine(std::string_view text, F &&f)
{
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        f(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

bool listHas(std::string_view commaList, std::string_view item)
{
    while (!commaList.empty()) {
        const std::size_t comma = std::min(commaList.find(','), commaList.size());
        if (commaList.substr(0, comma) == item)
            return true;
        commaList.remove_prefix(std::min(comma + 1, commaList.size()));
    }
    return false;
}

// A number at the start of the text; none for "max" or nothing.
std::optional<std::uint64_t> leadingNumber(std::string_view text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, std::uint64_t(text[i] - '0'), &n))
            return kUnknown;
    return n;
}

// The value of one "key value" line of a memory.stat file.
std::optional<std::uint64_t> statValue(std::string_view stat, std::string_view key)
{
    std::optional<std::uint64_t> value;
    forEachLine(stat, [&](std::string_view line) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            value = leadingNumber(line.substr(key.size() + 1));
    });
    return value;
}

struct CgroupFiles {
    const char *limit;
    const char *usage;
    const char *reclaimable; // the memory.stat key of page cache the group can give back
};
constexpr CgroupFiles kV2{"/memory.max", "/memory.current", "inactive_file"};
constexpr CgroupFiles kV1{"/memory.limit_in_bytes", "/memory.usage_in_bytes", "total_inactive_file"};

// v1 writes "no limit" as the largest page-aligned long; no machine has that.
constexpr std::uint64_t kNoLimit = 1ull << 62;

// A limit may sit on any ancestor of the group, so every level counts.
std::uint64_t leftInHierarchy(const std::string &mount, std::string group, const CgroupFiles &files,
                              std::uint64_t *limitOfTightest)
{
    std::uint64_t tightest = kUnknown;
    for (;;) {
        const std::string folder = mount + group;
        const std::optional<std::uint64_t> limit = leadingNumber(readText(folder + files.limit));
        if (limit && *limit < kNoLimit) {
            const std::uint64_t used = leadingNumber(readText(folder + files.usage)).value_or(0);
            // Page cache charged to the group is handed back under pressure,
            // as MemAvailable counts it: a batch that reads thousands of
            // files would otherwise see its budget shrink to nothing.
            const std::uint64_t cache = statValue(readText(folder + "/memory.stat"), files.reclaimable).value_or(0);
            const std::uint64_t held = used > cache ? used - cache : 0;
            if (const std::uint64_t left = *limit > held ? *limit - held : 0; left < tightest) {
                tightest = left;
                *limitOfTightest = *limit;
            }
        }
        if (group.empty())
            return tightest;
        group.erase(group.rfind('/'));
    }
}

} // namespace

std::uint64_t cgroupMemoryLeft(const std::string &root, std::uint64_t *limitOfTightest)
{
    std::uint64_t left = kUnknown, unused = 0;
    if (!limitOfTightest)
        limitOfTightest = &unused;
    // Lines "id:controllers:/path"; v2 is the one with id 0 and no controllers.
    forEachLine(readText(root + "/proc/self/cgroup"), [&](std::string_view line) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            return;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string group(line.substr(second + 1));
        // A group outside our cgroup namespace has no folder we can read.
        if (group.empty() || group[0] != '/' || group.find("/..") != std::string::npos)
            return;
        while (!group.empty() && group.back() == '/')
            group.pop_back();
        std::uint64_t limit = 0, here = kUnknown;
        if (id == "0" && controllers.empty())
            here = leftInHierarchy(root + "/sys/fs/cgroup", group, kV2, &limit);
        else if (listHas(controllers, "memory"))
            here = leftInHierarchy(root + "/sys/fs/cgroup/memory", group, kV1, &limit);
        if (here < left) {
            left = here;
            *limitOfTightest = limit;
        }
    });
    return left;
}

void setAvailableMemoryForTesting(std::uint64_t bytes) { pinnedAvailable.store(bytes); }

namespace {

// Kept out of a memory cgroup's figure: an eighth of its limit, at most
// 64 MiB. What the estimates of a conversion do not see (the library's own
// buffers, the pages a read fills a moment after the figure was read) must
// never take the group past its limit, where the kernel kills the process
// rather than fail an allocation.
constexpr std::uint64_t kCgroupSlack = std::uint64_t(64) << 20;

std::uint64_t systemMemoryLeft()
{
    std::uint64_t groupLimit = 0;
    std::uint64_t limit = cgroupMemoryLeft({}, &groupLimit);
    if (limit != kUnknown) {
        const std::uint64_t slack = std::min(groupLimit / 8, kCgroupSlack);
        limit = limit > slack ? limit - slack : 0;
    }
    forEachLine(readText("/proc/meminfo"), [&](std::string_view line) {
        constexpr std::string_view key = "MemAvailable:";
        if (!line.starts_with(key))
            return;
        line.remove_prefix(std::min(line.find_first_not_of(' ', key.size()), line.size()));
        if (const std::optional<std::uint64_t> kib = leadingNumber(line))
            limit = std::min(limit, std::min(*kib, kUnknown / 1024) * 1024);
    });
    return limit;
}

// Reading the cgroup's files and /proc/meminfo costs about a tenth of a
// millisecond, and every picture asks several times (its bytes, its
// decoding, its target): the system's figure is read again once it is
// older than this, far less than any picture takes to convert.
constexpr auto kFreshFor = std::chrono::milliseconds(50);
std::atomic<std::int64_t> systemReadAt{std::numeric_limits<std::int64_t>::min()};
std::atomic<std::uint64_t> systemLeft{0};

} // namespace

namespace {

std::uint64_t withinAddressSpace(std::uint64_t limit)
{
    struct rlimit as {};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        limit = std::min(limit, std::uint64_t(as.rlim_cur));
    return limit;
}

std::uint64_t readSystemLeft(std::int64_t now)
{
    const std::uint64_t limit = systemMemoryLeft();
    systemLeft.store(limit, std::memory_order_relaxed);
    systemReadAt.store(now, std::memory_order_release);
    return limit;
}

std::int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

} // namespace

std::uint64_t availableMemory()
{
    if (const std::uint64_t pinned = pinnedAvailable.load(); pinned != 0)
        return pinned;
    const std::int64_t now = steadyNow();
    const std::int64_t readAt = systemReadAt.load(std::memory_order_acquire);
    std::uint64_t limit;
    if (readAt != std::numeric_limits<std::int64_t>::min() &&
        now - readAt < std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFreshFor).count())
        limit = systemLeft.load(std::memory_order_relaxed);
    else
        limit = readSystemLeft(now);
    return withinAddressSpace(limit);
}

std::uint64_t availableMemoryNow()
{
    if (const std::uint64_t pinned = pinnedAvailable.load(); pinned != 0)
        return pinned;
    return withinAddressSpace(readSystemLeft(steadyNow()));
}

namespace {

// Whatever the heap keeps free, its top and whole free pages within it.
std::uint64_t afterGivingBackFreed()
{
    ::malloc_trim(0);
    return availableMemoryNow();
}

} // namespace

std::uint64_t availableMemoryFor(std::uint64_t need)
{
    const std::uint64_t left = availableMemory();
    // A need that takes more than half of what was left a moment ago is
    // judged by the figure as it is now: within 50 ms another thread may
    // have taken what this one would count on.
    if (need <= left / 2 || pinnedAvailable.load() != 0)
        return left;
    return availableMemoryNowFor(need);
}

void giveBackFreedMemory() { ::malloc_trim(0); }

std::uint64_t availableMemoryNowFor(std::uint64_t need)
{
    const std::uint64_t left = availableMemoryNow();
    return left >= need || pinnedAvailable.load() != 0 ? left : afterGivingBackFreed();
}

std::uint64_t pixelBytes(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || __builtin_mul_overflow(n, channels, &n))
        return 0;
    return n;
}

namespace {

// A photograph's pixels are tens of megabytes, touched once row by row and
// then sampled all over: in 2 MiB pages they cost one fault where 4 KiB
// pages cost 512, and far fewer TLB misses. Smaller buffers are not worth
// a huge page.
void preferHugePages(void *buffer, std::size_t size)
{
    constexpr std::uintptr_t kHugePage = 2u << 20;
    if (size < 4 * kHugePage)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kHugePage - 1);
    // Only advice: where the kernel has no huge pages to give, nothing changes.
    (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

ByteBuffer allocatePixels(std::uint64_t bytes)
{
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() || bytes > availableMemoryFor(bytes))
        return nullptr;
    void *buffer = std::malloc(std::size_t(bytes));
    if (buffer)
        preferHugePages(buffer, std::size_t(bytes));
    return ByteBuffer(static_cast<std::uint8_t *>(buffer));
}

} // namespace pixalune
