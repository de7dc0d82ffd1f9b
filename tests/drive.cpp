// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own batch run (pixalune --batch) with the window shown
// offscreen, and two more settings for the benchmarks:
//
//   pixalune-drive --source DIR --dest DIR [--width W --height H --quality Q] [--decoders N]
//                  [--cpu-report FILE]
//
// --decoders sets how many threads convert the files ahead of the run (0:
// none, each file is converted at its turn on the window's thread); the
// program itself uses one for each core it may run on. --cpu-report writes
// the CPU seconds the run took on the window's thread and in the whole
// process, for the share that no number of cores can shorten. Output and
// exit status are those of pixalune --batch.
#include "Application.h"
#include "Batch.h"
#include "CommandLine.h"
#include "Memory.h"
#include "QtNoise.h"
#include "ReadAhead.h"
#include "Utf8Locale.h"

#include <QApplication>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// utime + stime of a /proc stat file, in seconds; a thread's or, for
// /proc/self/stat, the whole process's, threads that have ended included.
double cpuSeconds(const std::string &statFile)
{
    std::ifstream in(statFile);
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// Takes "--name VALUE" out of the arguments; false when the value is missing.
bool takeOption(QStringList &args, const QString &name, QString &value)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return true;
    if (at + 1 >= args.size())
        return false;
    value = args[at + 1];
    args.remove(at, 2);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    pixalune::useUtf8Locale();
    pixalune::reuseFreedMemory();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    pixalune::quietRuntimeFolderWarnings();
    QApplication app(argc, argv);
    pixalune::setupApplication(app);

    QStringList args = QCoreApplication::arguments().mid(1);
    QString decoders, cpuReport;
    bool ok = takeOption(args, QStringLiteral("--decoders"), decoders);
    if (ok && !decoders.isEmpty()) {
        const int count = decoders.toInt(&ok);
        ok = ok && count >= 0;
        if (ok)
            pixalune::setReadAheadDecoders(count);
    }
    if (!ok) {
        std::fputs("pixalune-drive: --decoders takes 0 (one file after another) or more\n", stderr);
        return pixalune::kBadArguments;
    }
    if (!takeOption(args, QStringLiteral("--cpu-report"), cpuReport)) {
        std::fputs("pixalune-drive: --cpu-report takes a file\n", stderr);
        return pixalune::kBadArguments;
    }
    const pixalune::CommandLine line = pixalune::parseCommandLine(QStringList{QStringLiteral("--batch")} + args);
    if (line.action != pixalune::CommandLine::Action::Batch) {
        std::fputs(pixalune::refusalText(line).toLocal8Bit().constData(), stderr);
        return pixalune::kBadArguments;
    }
    const std::string windowStat = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/stat";
    const double windowBefore = cpuSeconds(windowStat);
    const double processBefore = cpuSeconds("/proc/self/stat");
    const int status = pixalune::runBatch(line, true);
    if (!cpuReport.isEmpty()) {
        std::ofstream report(cpuReport.toStdString());
        report << cpuSeconds(windowStat) - windowBefore << ' ' << cpuSeconds("/proc/self/stat") - processBefore
               << '\n';
    }
    return status;
}
