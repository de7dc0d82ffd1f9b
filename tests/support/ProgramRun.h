// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program itself run as a script runs it, and what a run left behind.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace fixtures {

struct ProcessResult {
    int exitCode = -1; // -1 when it did not end by itself in time
    QString out;
    QString err;
};

// The program with these arguments, as a cron job has it: no display, the
// locale's language, a runtime folder of its own.
ProcessResult runProgram(const QStringList &arguments, const QString &language = QStringLiteral("C.UTF-8"));

// Every file under the folder, by its path relative to it, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &folder);

// The texts, each ended by a newline, as a console prints them.
QString lines(const QStringList &texts);

} // namespace fixtures
