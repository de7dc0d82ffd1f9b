// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"
#include "Batch.h"
#include "CommandLine.h"
#include "FileCollector.h"
#include "HelpText.h"
#include "Memory.h"
#include "NoDisplay.h"
#include "QtNoise.h"
#include "Unit1.h"
#include "Utf8Locale.h"

#include <QApplication>

#include <cstdio>
#include <optional>

namespace {

void print(std::FILE *stream, const QString &text) { std::fputs(text.toLocal8Bit().constData(), stream); }

} // namespace

int main(int argc, char *argv[])
{
    pixalune::useUtf8Locale();
    pixalune::reuseFreedMemory();
    pixalune::raiseOpenFileLimit();
    // Read before Qt starts: only the window needs a display, and a help,
    // a version or a mistyped option must work on a server, under cron.
    const pixalune::CommandLine line = pixalune::parseCommandLine(pixalune::argumentsOutsideQt(argc, argv));
    switch (line.action) {
    case pixalune::CommandLine::Action::Help:
        print(stdout, pixalune::helpText());
        return 0;
    case pixalune::CommandLine::Action::Version:
        print(stdout, pixalune::versionText());
        return 0;
    case pixalune::CommandLine::Action::Refused:
        print(stderr, pixalune::refusalText(line));
        return pixalune::kBadArguments;
    case pixalune::CommandLine::Action::Batch:
        // A -platform option still has the last word.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        pixalune::quietRuntimeFolderWarnings();
        break;
    case pixalune::CommandLine::Action::Window:
        break;
    }
    // Takes Qt's own options out of argv. The window needs a display, and
    // without one a start ends with a word on --batch, not Qt's abort.
    // Items the window cannot take are said in its box; where no display
    // can be opened, the refusal ends the program as before.
    std::optional<pixalune::WindowStart> windowStart;
    if (line.action == pixalune::CommandLine::Action::Window && line.itemsRefused.isEmpty())
        windowStart.emplace();
    else if (line.action == pixalune::CommandLine::Action::Window)
        windowStart.emplace(pixalune::refusalText(line), pixalune::kBadArguments);
    QApplication app(argc, argv);
    windowStart.reset();
    // The title comes first: it names the application and captions its boxes.
    pixalune::setupApplication(app);
    if (line.action == pixalune::CommandLine::Action::Batch)
        return pixalune::runBatch(line);

    TForm1 Form1;
    pixalune::placeMainWindow(Form1);
    Form1.show();
    // Each folder named on the command line as if chosen in its dialog; a
    // refused one, or items it cannot take, are answered by a box over the
    // window.
    pixalune::startWindowWith(Form1, line);
    return app.exec();
}
