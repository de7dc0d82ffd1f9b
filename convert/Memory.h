// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Large pixel buffers are sized from untrusted headers. On Linux an
// over-sized allocation usually "succeeds" and the kernel kills the process
// when the pages are touched, so we ask what the system can give first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pixalune {

// What one picture may use: the least of MemAvailable from /proc/meminfo,
// what the memory cgroup still allows less a slack of an eighth of its
// limit (at most 64 MiB), and the address-space limit;
// UINT64_MAX when none is known. The system's figures are at most 50 ms
// old. Safe to call from any thread.
std::uint64_t availableMemory();
// The same read afresh, for a decision that must see memory freed or
// taken a moment ago (what a run ahead may still hold).
std::uint64_t availableMemoryNow();

// What the memory cgroups this process belongs to still let it take, read
// from the files under root, a folder standing for "/" (empty: the system
// itself). The tightest of the process's group and its ancestors, under
// cgroup v2 and v1 alike; UINT64_MAX when none sets a limit. The limit of
// the level that is tightest goes to `limitOfTightest` when given.
std::uint64_t cgroupMemoryLeft(const std::string &root, std::uint64_t *limitOfTightest = nullptr);

// What availableMemory() gives, or where that falls short of `need`, the
// figure once the freed memory kept for reuse (below) is given back to the
// system: a memory cgroup counts it as taken, and MemAvailable leaves it
// out, though it is ours to hand out again. So the budget is what the
// system can give with nothing kept; nothing is given back while there is
// room enough. A need above half the figure last read is judged by the
// figure read afresh; the second always reads afresh.
std::uint64_t availableMemoryFor(std::uint64_t need);
std::uint64_t availableMemoryNowFor(std::uint64_t need);
// Gives the freed memory kept for reuse back to the system now: for what
// was just let go of in bulk (a read-ahead that gave way), so that the
// next decision sees it free.
void giveBackFreedMemory();

// Has freed memory kept and handed out again rather than given back to the
// system at once. Every file a run converts allocates and frees megabytes
// (its bytes, a progressive file's coefficients, the target surface), and
// each page the system hands out anew costs a fault and its zeroing. One
// arena for all threads, so that what one converting thread frees the next
// file on another reuses. Call first in main, before any thread starts.
void reuseFreedMemory();

// Pins availableMemory() to a figure, so tests of huge headers do not
// depend on the machine; 0 returns to the system's word.
void setAvailableMemoryForTesting(std::uint64_t bytes);

// Null when the size overflows, exceeds what is available, or malloc fails.
struct FreeDeleter {
    void operator()(void *p) const noexcept;
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;
ByteBuffer allocatePixels(std::uint64_t bytes);

// Product of the three factors, or 0 on overflow of 64 bits.
std::uint64_t pixelBytes(std::uint64_t width, std::uint64_t height, std::uint64_t channels);

} // namespace pixalune
