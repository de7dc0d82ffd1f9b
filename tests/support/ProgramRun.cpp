// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace fixtures {

ProcessResult runProgram(const QStringList &arguments, const QString &language)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // As a cron job has it: no display, and a runtime folder of its own so
    // that Qt has nothing to say about one.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("LC_ALL"), language);
    // One folder for every run in this test process, made on first use and removed when the
    // process exits.
    static QTemporaryDir runtime;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PIXALUNE_EXECUTABLE), arguments);
    // Two minutes. A run still going then yields the default result: exit code -1 and no output.
    if (!program.waitForFinished(120000))
        return {};
    // A crash also gives -1, so -1 alone does not tell a timeout from a crash.
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            QString::fromUtf8(program.readAllStandardOutput()), QString::fromUtf8(program.readAllStandardError())};
}

QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files are skipped, since QDir::Hidden is not in the filter, and so are files that
    // cannot be opened. Keys are relative paths such as "a/b.jpg".
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files[QDir(folder).relativeFilePath(file.fileName())] = file.readAll();
    }
    return files;
}

// ["a", "b"] gives "a\nb\n". An empty list gives an empty string.
QString lines(const QStringList &texts)
{
    QString joined;
    for (const QString &text : texts)
        joined += text + QLatin1Char('\n');
    return joined;
}

} // namespace fixtures
