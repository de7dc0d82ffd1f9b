// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real main window offscreen through one batch run, as a user
// would: folders through the ".." buttons, size and quality through their
// controls, then Start. Every box it was shown is printed on its own line.
//
//   pixalune-drive --source DIR --dest DIR [--width W --height H --quality Q] [--decoders N]
//                  [--cpu-report FILE]
//
// --decoders sets how many threads convert the files ahead of the run (0:
// none, each file is converted at its turn on the window's thread); the
// program itself uses one for each core it may run on. --cpu-report writes
// the CPU seconds the run took on the window's thread and in the whole
// process, for the share that no number of cores can shorten.
//
// Exit: 0 closing count, 1 error box, 3 stopped by a folder test, 2 bad arguments.
#include "Application.h"
#include "Dialogs.h"
#include "FormControls.h"
#include "ReadAhead.h"
#include "Unit1.h"

#include <QApplication>
#include <QMap>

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

int usage(const char *why)
{
    std::fprintf(stderr, "pixalune-drive: %s\nusage: pixalune-drive --source DIR --dest DIR [--width W --height H "
                         "--quality Q] [--decoders N]\n", why);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QMap<QString, QString> options;
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QStringList known{"--source", "--dest", "--width", "--height", "--quality", "--decoders", "--cpu-report"};
    for (qsizetype i = 0; i < args.size(); i += 2) {
        if (!known.contains(args[i]) || i + 1 >= args.size() || options.contains(args[i]))
            return usage(qPrintable("bad argument " + args[i]));
        options[args[i]] = args[i + 1];
    }
    if (!options.contains("--source") || !options.contains("--dest"))
        return usage("--source and --dest are needed");
    if (options.contains("--width") != options.contains("--height"))
        return usage("--width and --height go together");
    bool qualityOk = true;
    const int quality = options.value("--quality", "100").toInt(&qualityOk);
    if (!qualityOk || quality < 1 || quality > 100)
        return usage("--quality takes 1 to 100");
    if (options.contains("--decoders")) {
        bool decodersOk = true;
        const int decoders = options["--decoders"].toInt(&decodersOk);
        if (!decodersOk || decoders < 0)
            return usage("--decoders takes 0 (one file after another) or more");
        pixalune::setReadAheadDecoders(decoders);
    }

    pixalune::setupApplication(app);
    TForm1 form;
    form.show();
    const fixtures::FormControls ui(&form);
    pixalune::ScopedScriptedDialogs dialogs;
    dialogs.folderAnswers = {options["--source"], options["--dest"]};
    ui.SSBtn->click();
    ui.SDBtn->click();
    if (options.contains("--width")) {
        ui.WEdit->setText(options["--width"]);
        ui.HEdit->setText(options["--height"]);
        ui.sBtn->click();
    }
    ui.JPGCQ->setValue(quality);
    const std::string windowStat = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/stat";
    const double windowBefore = cpuSeconds(windowStat);
    const double processBefore = cpuSeconds("/proc/self/stat");
    ui.GoBtn->click();
    if (options.contains("--cpu-report")) {
        std::ofstream report(options["--cpu-report"].toStdString());
        report << cpuSeconds(windowStat) - windowBefore << ' ' << cpuSeconds("/proc/self/stat") - processBefore
               << '\n';
    }

    for (const QString &text : dialogs.shown)
        std::printf("%s\n", text.toUtf8().constData());
    if (!dialogs.errors.isEmpty())
        return 1;
    if (!dialogs.messages.isEmpty() && dialogs.messages.back().startsWith(QStringLiteral("成功缩放 ")))
        return 0;
    return 3;
}
