// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a write waiting for someone else's lock listens to.

#include <functional>

namespace pixalune {

struct WaitHooks {
    std::function<void()> dispatch;      // lets the window answer the user; may be empty
    std::function<bool()> stopRequested; // the user wants the run to end; may be empty
};

} // namespace pixalune
