// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A batch run's progress on a terminal: one line on standard error with
// what the window's progress panel shows, the percentage and the status
// line, rewritten in place as the run moves on and wiped when it ends or
// anything else is printed. Where standard error is no terminal (a pipe,
// a file, cron's mail) nothing of it is written.

#include <QString>

#include <cstdio>

namespace pixalune {

class TerminalProgress {
public:
    explicit TerminalProgress(std::FILE *stream = stderr);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress &) = delete;
    TerminalProgress &operator=(const TerminalProgress &) = delete;

    void show(const QString &status, int percent);
    // Leaves the cursor at the start of an empty line.
    void clear();

    // The line as shown on a terminal this many columns wide: never wider
    // than one column short of it, so the terminal does not wrap it, the
    // middle of the status left out for "…" where it is too long, and
    // control characters (a newline in a file name) shown as "?".
    static QString line(const QString &status, int percent, int columns);
    // Columns a text takes on a terminal: two for the wide East Asian
    // characters, one for the rest.
    static int columnsOf(const QString &text);

private:
    int terminalColumns() const;
    void write(const QString &text);

    std::FILE *stream_;
    bool terminal_;
    int shown_ = 0; // columns of the line now on the terminal
};

} // namespace pixalune
