// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryGroup.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace fixtures {

MemoryGroup makeMemoryGroup(std::uint64_t limit)
{
    // Each line of /proc/self/cgroup reads id:controllers:path. A v1 memory hierarchy lists
    // "memory" among its comma-separated controllers. The v2 line has id 0 and an empty controller
    // list.
    QFile membership(QStringLiteral("/proc/self/cgroup"));
    if (!membership.open(QIODevice::ReadOnly))
        return {};
    // The pid in the name keeps two test processes from making the same folder.
    const QString name = QStringLiteral("/pixalune-test-%1").arg(::getpid());
    for (const QByteArray &line : membership.readAll().split('\n')) {
        const QList<QByteArray> part = line.split(':');
        if (part.size() < 3)
            continue;
        const QString group = QString::fromUtf8(part[2]);
        QString folder, limitName;
        if (part[1].split(',').contains("memory")) {
            folder = QStringLiteral("/sys/fs/cgroup/memory") + group;
            limitName = QStringLiteral("memory.limit_in_bytes");
        } else if (part[0] == "0" && part[1].isEmpty()) {
            folder = QStringLiteral("/sys/fs/cgroup") + group;
            limitName = QStringLiteral("memory.max");
        } else {
            continue;
        }
        // cleanPath drops the trailing slash of a root group, so "/" under v2 gives
        // "/sys/fs/cgroup" followed by the name.
        folder = QDir::cleanPath(folder) + name;
        // mkdir fails where the folder exists or there is no right to make it. The next line of
        // the file is then tried, and the result is empty if no line works.
        if (!QDir().mkdir(folder))
            continue;
        QFile limitFile(folder + "/" + limitName);
        // If the limit cannot be set, the folder just made is removed again before the next line
        // is tried.
        if (!limitFile.open(QIODevice::WriteOnly) || limitFile.write(QByteArray::number(quint64(limit))) <= 0) {
            QDir().rmdir(folder);
            continue;
        }
        limitFile.close();
        // No swap to give way to, where the group has a say in it.
        for (const char *swap : {"memory.memsw.limit_in_bytes", "memory.swap.max"}) {
            QFile file(folder + "/" + swap);
            // swap[7] is 'm' only for the v1 name, whose file bounds memory plus swap together, so
            // it gets the same limit. swap.max gets 0. A file this group lacks is skipped.
            if (file.exists() && file.open(QIODevice::WriteOnly))
                file.write(swap[7] == 'm' ? QByteArray::number(quint64(limit)) : QByteArray("0"));
        }
        return {folder, limitFile.fileName(), folder + "/cgroup.procs"};
    }
    return {};
}

} // namespace fixtures
