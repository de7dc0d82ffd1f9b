// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's start where no display can be opened. Qt ends such a start
// with an abort and its own word on platform plugins and reinstalling;
// the program says instead what can be done without a display.

#include <QString>

namespace pixalune {

// The exit status of a start of the window that found no display.
inline constexpr int kNoDisplay = 4;

// Lives around the making of the application object for the window.
// Meanwhile Qt's messages are held back; a fatal one (no display, or no
// platform plugin that can be loaded) ends the program with kNoDisplay
// after the program's own message, which names --batch, and the held ones
// after it. At its end, what was held is passed on as it came.
class WindowStart {
public:
    WindowStart();
    // Where no display is found, this word and this status instead, and
    // none of Qt's: the start had nothing to show but a refusal.
    WindowStart(const QString &insteadOnStandardError, int status);
    ~WindowStart();
    WindowStart(const WindowStart &) = delete;
    WindowStart &operator=(const WindowStart &) = delete;
};

} // namespace pixalune
