// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real main window offscreen through one batch run, as a user
// would: folders through the ".." buttons, size and quality through their
// controls, then Start. Every box it was shown is printed on its own line.
//
//   pixalune-drive --source DIR --dest DIR [--width W --height H --quality Q] [--decoders N]
//
// --decoders sets how many threads read the pictures ahead of the run (0:
// none, each file is loaded at its turn on the window's thread); the
// program itself uses one for each core it may run on.
//
// Exit: 0 closing count, 1 error box, 3 stopped by a folder test, 2 bad arguments.
#include "Application.h"
#include "Dialogs.h"
#include "FormControls.h"
#include "ReadAhead.h"
#include "Unit1.h"

#include <QApplication>
#include <QMap>

#include <cstdio>

namespace {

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
    const QStringList known{"--source", "--dest", "--width", "--height", "--quality", "--decoders"};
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
    ui.GoBtn->click();

    for (const QString &text : dialogs.shown)
        std::printf("%s\n", text.toUtf8().constData());
    if (!dialogs.errors.isEmpty())
        return 1;
    if (!dialogs.messages.isEmpty() && dialogs.messages.back().startsWith(QStringLiteral("成功缩放 ")))
        return 0;
    return 3;
}
