// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place a failure that leaves an event handler is caught: the
// handler returns, the error box shows the failure, the event loop goes on.

#include "Dialogs.h"

#include <QString>

#include <utility>

namespace pixalune {

// The box's text: a "." is added when the message's last character sorts
// after "." (a letter, a digit, a Chinese character), not after ")" or "!".
QString errorBoxText(const QString &message);

// Shows the error box for whatever was thrown; call only inside a catch.
void showCurrentFailure();

// Runs the handler; no exception ever unwinds into Qt's signal machinery.
template <typename Handler>
void runGuarded(Handler &&handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        showCurrentFailure();
    }
}

// A slot that runs obj->*method through the guard.
template <typename Object, typename... Args>
auto guarded(Object *object, void (Object::*method)(Args...))
{
    return [object, method](Args... args) { runGuarded([&] { (object->*method)(args...); }); };
}

} // namespace pixalune
