// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtNoise.h"

#include <QString>
#include <QtGlobal>

namespace pixalune {

namespace {

QtMessageHandler previous = nullptr;

bool aboutTheRuntimeFolder(QtMsgType type, const QString &message)
{
    return type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: ")) &&
           (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.contains(QLatin1String("runtime directory")));
}

void filter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (aboutTheRuntimeFolder(type, message))
        return;
    previous(type, context, message);
}

} // namespace

void quietRuntimeFolderWarnings()
{
    // Qt's own handler is what the first installation hands back.
    if (!previous)
        previous = qInstallMessageHandler(filter);
}

} // namespace pixalune
