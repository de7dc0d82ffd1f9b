// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "FileUri.h"
#include "FolderDialog.h"
#include "LocaleText.h"
#include "Paths.h"
#include "SizeOptions.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

namespace pixalune {

namespace {

// libjpeg's own limit on a side; the window's edits take more, which the
// encoder then refuses.
constexpr int kLargestSide = 65500;

// Decimal digits only: a script's typo must not become a size.
std::optional<int> wholeNumber(const QString &value, int lowest, int highest)
{
    if (value.isEmpty() || value.size() > 6)
        return std::nullopt;
    for (const QChar c : value)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const int number = value.toInt();
    if (number < lowest || number > highest)
        return std::nullopt;
    return number;
}

// The switches of a batch run: each turns on a rule or a step that the
// window's run does not have.
struct Switch {
    const char *name;
    bool RunOptions::*member;
};
constexpr Switch kSwitches[] = {
    {"--keep-going", &RunOptions::keepGoing},
    {"--keep-folders", &RunOptions::keepFolders},
    {"--keep-dates", &RunOptions::keepDates},
    {"--auto-orient", &RunOptions::autoOrient},
    {"--fit", &RunOptions::fit},
    {"--keep-metadata", &RunOptions::keepMetadata},
    {"--to-srgb", &RunOptions::toSrgb},
    {"--shrink-only", &RunOptions::shrinkOnly},
    {"--progressive", &RunOptions::progressive},
    {"--smooth", &RunOptions::smooth},
};

const Switch *switchNamed(const QString &name)
{
    for (const Switch &candidate : kSwitches)
        if (name == QLatin1String(candidate.name))
            return &candidate;
    return nullptr;
}

CommandLine refused(const QString &problem)
{
    CommandLine line;
    line.action = CommandLine::Action::Refused;
    line.problem = problem;
    return line;
}

// Why a name that is an address is not taken, in English and in Chinese.
std::pair<const char *, const char *> addressRefusal(NamedItem::Refusal refusal)
{
    if (refusal == NamedItem::Refusal::NotLocal)
        return {"%1 is not a file or folder on this computer; of addresses, only file: ones are taken",
                "%1 不是本机上的文件或文件夹；地址只接受 file: 的"};
    return {"%1 is not a well-formed file: address", "%1 不是格式正确的 file: 地址"};
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    bool batch = false;
    bool optionsEnded = false;
    QStringList folders;
    QStringList switches;
    struct Valued {
        const char *name;
        std::optional<QString> value;
    };
    Valued valued[] = {{"--source", {}}, {"--dest", {}},  {"--width", {}},    {"--height", {}},
                       {"--quality", {}}, {"--scale", {}}, {"--max-bytes", {}}};

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            folders << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (argument == QLatin1String("--version")) {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (argument == QLatin1String("--batch")) {
            batch = true;
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (const Switch *given = switchNamed(name)) {
            if (equals >= 0)
                return refused(localeText("%1 takes no value", "%1 不带值").arg(name));
            if (std::exchange(line.options.*given->member, true))
                return refused(localeText("%1 is given twice", "%1 给出了两次").arg(name));
            switches << name;
            continue;
        }
        Valued *option = nullptr;
        for (Valued &candidate : valued)
            if (name == QLatin1String(candidate.name))
                option = &candidate;
        if (!option)
            return refused(localeText("unknown option %1", "未知的选项 %1").arg(name));
        if (option->value)
            return refused(localeText("%1 is given twice", "%1 给出了两次").arg(name));
        if (equals >= 0) {
            option->value = argument.mid(equals + 1);
        } else {
            if (i + 1 >= arguments.size())
                return refused(localeText("%1 needs a value", "%1 缺少它的值").arg(name));
            option->value = arguments[++i];
        }
    }

    auto &[source, destination, width, height, quality, scale, maxBytes] = valued;
    if (!batch) {
        for (const Valued &option : valued)
            if (option.value)
                return refused(localeText("%1 is for --batch only", "%1 只用于 --batch").arg(QLatin1String(option.name)));
        if (!switches.isEmpty())
            return refused(localeText("%1 is for --batch only", "%1 只用于 --batch").arg(switches.first()));
        // What the window cannot take it says in its own box, and opens.
        const auto refuseItems = [&line](std::pair<const char *, const char *> words, const QString &item) {
            line.problem = localeText(words.first, words.second).arg(item);
            line.itemsRefused = QString::fromUtf8(words.second).arg(item);
            return line;
        };
        for (QString &folder : folders) {
            const NamedItem item = namedItem(folder);
            if (!item.path)
                return refuseItems(addressRefusal(item.refusal), folder);
            folder = *item.path;
        }
        // A file manager hands over every item of a selection: the files of
        // one folder, and the folder itself, stand for it once.
        QStringList standFor;
        for (qsizetype i = 0; i < folders.size();) {
            const QString folder = takeNamedFolder(folders[i]).path.value_or(folders[i]);
            if (standFor.contains(folder)) {
                folders.removeAt(i);
            } else {
                standFor << folder;
                ++i;
            }
        }
        if (folders.size() > 2)
            return refuseItems({"at most a source and a destination folder, not also %1",
                                "最多给出源文件夹和目标文件夹，多余的是 %1"},
                               folders[2]);
        if (!folders.isEmpty())
            line.source = folders[0];
        if (folders.size() > 1)
            line.destination = folders[1];
        return line;
    }

    line.action = CommandLine::Action::Batch;
    if (!folders.isEmpty())
        return refused(localeText("--batch takes its folders from --source and --dest, not %1",
                            "--batch 的文件夹由 --source 和 --dest 给出，不接受 %1")
                           .arg(folders[0]));
    if (!source.value || !destination.value)
        return refused(localeText("--batch needs --source and --dest", "--batch 需要 --source 和 --dest"));
    for (Valued *folder : {&source, &destination}) {
        const NamedItem item = namedItem(*folder->value);
        if (!item.path) {
            const auto [english, chinese] = addressRefusal(item.refusal);
            return refused(localeText(english, chinese).arg(*folder->value));
        }
        folder->value = item.path;
    }
    line.source = source.value;
    line.destination = destination.value;
    const auto number = [](const Valued &option, int lowest, int highest, std::optional<int> &into) {
        if (!option.value)
            return true;
        into = wholeNumber(*option.value, lowest, highest);
        return into.has_value();
    };
    for (auto [option, highest, into] : {std::tuple{&width, kLargestSide, &line.width},
                                         std::tuple{&height, kLargestSide, &line.height},
                                         std::tuple{&quality, 100, &line.quality}})
        if (!number(*option, 1, highest, *into))
            return refused(localeText("%1 takes a whole number from 1 to %2, not \"%3\"",
                                "%1 须为 1 到 %2 的整数，而不是“%3”")
                               .arg(QLatin1String(option->name))
                               .arg(highest)
                               .arg(*option->value));
    if (const auto problem = takeSizeOptions(line, scale.value, maxBytes.value))
        return refused(*problem);
    return line;
}

QStringList argumentsOutsideQt(int argc, const char *const *argv)
{
    // The options of Qt 6's application classes, its X11 platform and its
    // QML debugger; each is taken with "-" or "--", and one of the first
    // kind takes the next argument as its value, when there is one.
    static constexpr const char *withValue[] = {
        "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-geometry",
        "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-session", "-smkey", "-style", "-stylesheet",
        "-display", "-name", "-visual",
    };
    static constexpr const char *alone[] = {"-reverse", "-testability", "-widgetcount", "-nograb", "-dograb",
                                            "-qdevel", "-qdebug", "-sync"};
    static constexpr const char *withEquals[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};
    const auto among = [](const std::string &argument, const auto &names) {
        return std::any_of(std::begin(names), std::end(names), [&](const char *name) { return argument == name; });
    };

    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i] ? argv[i] : "";
        if (argument.size() < 2 || argument[0] != '-') {
            arguments << heldPath(QByteArray(argv[i] ? argv[i] : ""));
            continue;
        }
        // Qt reads "--name" as "-name"; our own options never clash with its.
        if (argument[1] == '-')
            argument.erase(0, 1);
        if (among(argument, withValue)) {
            ++i;
            continue;
        }
        if (among(argument, alone) || std::any_of(std::begin(withEquals), std::end(withEquals), [&](const char *name) {
                return argument.starts_with(name);
            }))
            continue;
        arguments << heldPath(QByteArray(argv[i]));
    }
    return arguments;
}

QString refusalText(const CommandLine &line)
{
    return QStringLiteral("pixalune: ") + line.problem + QLatin1Char('\n') +
           localeText("Try \"pixalune --help\".\n", "请运行“pixalune --help”查看用法。\n");
}

} // namespace pixalune
