// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The writer in a process of its own (pixalune-write-file), as the tests'
// user or as nobody, so that it can be killed or stopped at one of its
// calls, or run under limits of its own.

#include <QString>
#include <QStringList>

#include <sys/types.h>

class WriterProcess {
public:
    // Its file calls, one a line, go to `calls` when that is given; what it
    // prints (a failure's text) goes to `out` when that is given.
    WriterProcess(bool asNobody, const QStringList &options, const QString &path, const QString &calls = {},
                  const QString &out = {});
    ~WriterProcess();
    WriterProcess(const WriterProcess &) = delete;
    WriterProcess &operator=(const WriterProcess &) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once it has ended, or stopped when `untilStopped`.
    int wait(bool untilStopped = false);
    // True once it waits for a lock; false if it ended first (it is then
    // reaped, its status in `status`). A lock is polled, and the writer
    // sleeps between the tries and nowhere else.
    bool waitsForALock(int *status);

private:
    pid_t pid_ = -1;
};

bool killedBySigkill(int status);
bool exitedWith(int status, int code);

// The file calls of a whole write of `path` by the process, in their order;
// empty if it failed. `callsFile` is where they are kept meanwhile.
QStringList writerCalls(bool asNobody, const QStringList &options, const QString &path, const QString &callsFile);
