// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the command line asks for, once Qt's own options (-platform,
// -style, ...) are left out of it:
//
//   pixalune [SOURCE [DESTINATION]]   (paths or file: addresses)
//   pixalune --batch --source DIR --dest DIR [--width W --height H] [--quality Q] [OPTION...]
//   pixalune --help | --version

#include "RunOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pixalune {

struct CommandLine {
    enum class Action { Window, Batch, Help, Version, Refused };
    Action action = Action::Window;
    // The window's folders, or a batch run's --source and --dest.
    std::optional<QString> source;
    std::optional<QString> destination;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<int> quality;
    // What a batch run does beyond the window's run.
    RunOptions options;
    // Why the arguments were refused, in the user's language.
    QString problem;
    // What of the items named to the window it cannot take (a third
    // folder, an address of another machine), in Chinese as the window's
    // boxes are; the window then opens without them and says so, or, with
    // no display to open, the program ends with problem as for bad
    // arguments.
    QString itemsRefused;
};

// The arguments after the program's name.
CommandLine parseCommandLine(const QStringList &arguments);

// The raw arguments after the program's name without the options that Qt
// takes out of them for itself (-platform NAME, --style=NAME, ...), read
// as Qt reads them, so that what the command line asks for is known before
// anything needs a display.
QStringList argumentsOutsideQt(int argc, const char *const *argv);

// What standard error is told of a refused command line, in the language
// of the locale (Chinese or English), ending in a newline.
QString refusalText(const CommandLine &line);

} // namespace pixalune
