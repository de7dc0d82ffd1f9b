// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which file a name leads to, and the advisory locks by which writers of
// one file take turns.

#include "WaitHooks.h"

#include <chrono>
#include <cstdint>

namespace pixalune::write {

// When the file was made, where the file system keeps it; 0 elsewhere.
std::uint64_t birthOf(int fd);

enum class Lock { Held, Busy, Unsupported, Stopped };

// Writers of a name hold this on the file at the name for as long as they
// write; our hidden files carry it for as long as their writer lives, so a
// file of ours that can be locked has nobody left to finish it.
Lock lockFile(int fd, bool wait);

// How long a lock is waited for: longer than any one write of ours holds
// it, about as long as a person waits before deciding something is stuck.
constexpr std::chrono::milliseconds kLockPatience{5000};

// The lock, polled rather than waited for in the kernel, so that the hooks
// are heard meanwhile: Busy once the patience is spent, Stopped as soon as
// the stop test answers true.
Lock waitForLock(int fd, const WaitHooks &hooks, std::chrono::milliseconds patience = kLockPatience);

// Thrown out of a wait when the stop test answers true: the write is given
// up, having changed nothing.
struct StopHeard {};

// Whether the name still leads to the open file: another writer may have
// put a new file there, or removed ours, before the lock was ours.
bool stillAt(int folder, const char *name, int fd);

} // namespace pixalune::write
