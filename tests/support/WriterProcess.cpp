// SPDX-License-Identifier: GPL-3.0-or-later
#include "WriterProcess.h"

#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

WriterProcess::WriterProcess(bool asNobody, const QStringList &options, const QString &path, const QString &calls,
                             const QString &out)
{
    QStringList argv;
    if (asNobody)
        argv << QStandardPaths::findExecutable(QStringLiteral("setpriv")) << "--reuid=nobody"
             << "--regid=nogroup" << "--clear-groups";
    argv << WRITE_FILE_EXECUTABLE << options;
    if (!calls.isEmpty())
        argv << "--list-calls";
    argv << path;
    std::vector<QByteArray> bytes;
    for (const QString &arg : argv)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char *> pointers;
    for (QByteArray &arg : bytes)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray err = QFile::encodeName(calls.isEmpty() ? QStringLiteral("/dev/null") : calls);
    const QByteArray printed = QFile::encodeName(out.isEmpty() ? QStringLiteral("/dev/null") : out);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, printed.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

WriterProcess::~WriterProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int WriterProcess::wait(bool untilStopped)
{
    int status = -1;
    if (::waitpid(pid_, &status, untilStopped ? WUNTRACED : 0) == pid_ && !WIFSTOPPED(status))
        pid_ = -1;
    return status;
}

bool WriterProcess::waitsForALock(int *status)
{
    const QString calls = QStringLiteral("/proc/%1/syscall").arg(pid_);
    const auto waiting = [](const QByteArray &call) {
        for (const long number : {long(SYS_flock), long(SYS_nanosleep), long(SYS_clock_nanosleep)})
            if (call.startsWith(QByteArray::number(number) + ' '))
                return true;
        return false;
    };
    for (;;) {
        QFile file(calls);
        if (file.open(QIODevice::ReadOnly) && waiting(file.readAll()))
            return true;
        if (::waitpid(pid_, status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        ::usleep(1000);
    }
}

bool killedBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

QStringList writerCalls(bool asNobody, const QStringList &options, const QString &path, const QString &callsFile)
{
    if (!exitedWith(WriterProcess(asNobody, options, path, callsFile).wait(), 0))
        return {};
    QFile calls(callsFile);
    return calls.open(QIODevice::ReadOnly) ? QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
}
