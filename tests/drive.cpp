// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own batch run (pixalune --batch) with the window shown
// offscreen, and one more setting for the benchmarks:
//
//   pixalune-drive --source DIR --dest DIR [--width W --height H --quality Q] [--decoders N]
//
// --decoders sets how many threads read the pictures ahead of the run (0:
// none, each file is loaded at its turn on the window's thread); the
// program itself uses one for each core it may run on. Output and exit
// status are those of pixalune --batch.
#include "Application.h"
#include "Batch.h"
#include "CommandLine.h"
#include "ReadAhead.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    pixalune::setupApplication(app);

    QStringList args = QCoreApplication::arguments().mid(1);
    if (const qsizetype at = args.indexOf(QStringLiteral("--decoders")); at >= 0) {
        bool ok = false;
        const int decoders = at + 1 < args.size() ? args[at + 1].toInt(&ok) : -1;
        if (!ok || decoders < 0) {
            std::fputs("pixalune-drive: --decoders takes 0 (one file after another) or more\n", stderr);
            return pixalune::kBadArguments;
        }
        pixalune::setReadAheadDecoders(decoders);
        args.remove(at, 2);
    }
    const pixalune::CommandLine line = pixalune::parseCommandLine(QStringList{QStringLiteral("--batch")} + args);
    if (line.action != pixalune::CommandLine::Action::Batch) {
        std::fputs(pixalune::refusalText(line).toLocal8Bit().constData(), stderr);
        return pixalune::kBadArguments;
    }
    return pixalune::runBatch(line, true);
}
