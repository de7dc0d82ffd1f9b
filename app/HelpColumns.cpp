// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpColumns.h"

#include "TerminalProgress.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace pixalune {

namespace {

// Where the English help has always had its descriptions: past
// "  --keep-folders ", its longest name.
constexpr int kNarrowestColumn = 17;

struct OptionLine {
    QString name;
    QString description;
};

std::optional<OptionLine> optionLine(const QString &line)
{
    if (!line.startsWith(QLatin1String("  -")))
        return std::nullopt;
    const QString rest = line.mid(2);
    qsizetype end = rest.indexOf(QLatin1String("  "));
    if (end < 0)
        end = rest.indexOf(QLatin1Char(' '));
    if (end < 0)
        return OptionLine{rest, {}};
    return OptionLine{rest.left(end), rest.mid(end).trimmed()};
}

// A line that goes on with the description above it: indented further
// than an option's line is.
bool continuesDescription(const QString &line)
{
    return line.startsWith(QLatin1String("    ")) && !line.trimmed().isEmpty();
}

} // namespace

QString alignOptionColumn(const QString &help)
{
    QStringList lines = help.split(QLatin1Char('\n'));
    int column = kNarrowestColumn;
    for (const QString &line : lines)
        if (const auto option = optionLine(line))
            column = std::max(column, 2 + TerminalProgress::columnsOf(option->name) + 1);
    bool inTable = false;
    for (QString &line : lines) {
        if (const auto option = optionLine(line)) {
            inTable = true;
            if (option->description.isEmpty())
                continue;
            const QString start = QLatin1String("  ") + option->name;
            const int padding = std::max(1, column - TerminalProgress::columnsOf(start));
            line = start + QString(padding, QLatin1Char(' ')) + option->description;
        } else if (inTable && continuesDescription(line)) {
            line = QString(column, QLatin1Char(' ')) + line.trimmed();
        } else {
            inTable = false;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace pixalune
