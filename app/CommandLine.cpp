// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "FileUri.h"
#include "FolderDialog.h"
#include "HelpColumns.h"
#include "Paths.h"
#include "SizeOptions.h"

#include <QLocale>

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

bool inChinese() { return QLocale().language() == QLocale::Chinese; }

QString text(const char *english, const char *chinese)
{
    return inChinese() ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}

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
                return refused(text("%1 takes no value", "%1 不带值").arg(name));
            if (std::exchange(line.options.*given->member, true))
                return refused(text("%1 is given twice", "%1 给出了两次").arg(name));
            switches << name;
            continue;
        }
        Valued *option = nullptr;
        for (Valued &candidate : valued)
            if (name == QLatin1String(candidate.name))
                option = &candidate;
        if (!option)
            return refused(text("unknown option %1", "未知的选项 %1").arg(name));
        if (option->value)
            return refused(text("%1 is given twice", "%1 给出了两次").arg(name));
        if (equals >= 0) {
            option->value = argument.mid(equals + 1);
        } else {
            if (i + 1 >= arguments.size())
                return refused(text("%1 needs a value", "%1 缺少它的值").arg(name));
            option->value = arguments[++i];
        }
    }

    auto &[source, destination, width, height, quality, scale, maxBytes] = valued;
    if (!batch) {
        for (const Valued &option : valued)
            if (option.value)
                return refused(text("%1 is for --batch only", "%1 只用于 --batch").arg(QLatin1String(option.name)));
        if (!switches.isEmpty())
            return refused(text("%1 is for --batch only", "%1 只用于 --batch").arg(switches.first()));
        // What the window cannot take it says in its own box, and opens.
        const auto refuseItems = [&line](std::pair<const char *, const char *> words, const QString &item) {
            line.problem = text(words.first, words.second).arg(item);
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
        return refused(text("--batch takes its folders from --source and --dest, not %1",
                            "--batch 的文件夹由 --source 和 --dest 给出，不接受 %1")
                           .arg(folders[0]));
    if (!source.value || !destination.value)
        return refused(text("--batch needs --source and --dest", "--batch 需要 --source 和 --dest"));
    for (Valued *folder : {&source, &destination}) {
        const NamedItem item = namedItem(*folder->value);
        if (!item.path) {
            const auto [english, chinese] = addressRefusal(item.refusal);
            return refused(text(english, chinese).arg(*folder->value));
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
            return refused(text("%1 takes a whole number from 1 to %2, not \"%3\"",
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

QString helpText()
{
    return alignOptionColumn(text(
        "Usage: pixalune [SOURCE [DESTINATION]]\n"
        "       pixalune --batch --source DIR --dest DIR [--width W --height H] [--quality Q]\n"
        "                [--keep-going] [--keep-folders] [--keep-dates]\n"
        "                [--auto-orient] [--fit] [--width W | --height H] [--scale P]\n"
        "                [--shrink-only] [--max-bytes N] [--progressive]\n"
        "                [--keep-metadata] [--to-srgb] [--smooth]\n"
        "\n"
        "Resizes every .jpg file under a folder tree to one size and quality.\n"
        "\n"
        "Without --batch the window opens; SOURCE and DESTINATION, when given, are\n"
        "taken as the source and destination folders, as if chosen in their dialogs.\n"
        "\n"
        "  --batch        run once without a window, then exit\n"
        "  --source DIR   the source folder of the run\n"
        "  --dest DIR     the destination folder of the run\n"
        "  --width W      the target width in pixels, 1 to 65500 (the window's 200)\n"
        "  --height H     the target height in pixels, 1 to 65500 (the window's 240);\n"
        "                 --width and --height go together (but see --fit)\n"
        "  --quality Q    the JPEG quality, 1 to 100 (the window's 100)\n"
        "  --keep-going   a file that fails is reported and the run goes on; after\n"
        "                 the closing count comes the number of files that failed\n"
        "  --keep-folders each output goes into the sub-folder of the destination\n"
        "                 that mirrors its source's, made as needed, so same-named\n"
        "                 files are all kept; a destination inside the source is\n"
        "                 left out of the run\n"
        "  --keep-dates   each output gets its source's modification time\n"
        "  --auto-orient  a photo whose Exif orientation says it is turned or mirrored\n"
        "                 is turned upright first; the target size is the upright one's\n"
        "  --fit          the target becomes the largest size within W x H that keeps\n"
        "                 the picture's shape: the side that limits it is W or H\n"
        "                 exactly, the other is rounded to the nearest pixel (halves\n"
        "                 up), never below 1; with --auto-orient, the upright shape;\n"
        "                 --width or --height alone (with --fit): that side\n"
        "                 is exact and the other follows the picture's shape\n"
        "  --scale P      each side P percent of the picture's (1 to 400), rounded\n"
        "                 to the nearest pixel (halves up), never below 1; with\n"
        "                 --auto-orient, of the upright picture; not with --width,\n"
        "                 --height or --fit\n"
        "  --shrink-only  with --fit or --scale: a picture they would enlarge keeps\n"
        "                 its own size (re-encoded at the quality)\n"
        "  --max-bytes N  each output is the one of the highest quality from --quality\n"
        "                 down to 1 whose file has at most N bytes (N, NK or NM: bytes,\n"
        "                 1024 or 1024 x 1024 bytes); a picture that no quality brings\n"
        "                 within N fails and nothing is written for it\n"
        "  --progressive  each output is a progressive JPEG of the same pixels, as\n"
        "                 cjpeg -progressive makes it\n"
        "  --keep-metadata each output keeps its source's ICC profile, Exif, XMP,\n"
        "                 IPTC and comments, after its JFIF header; the Exif\n"
        "                 thumbnail is left out and, where --auto-orient turned the\n"
        "                 picture, the orientation becomes 1; the pixels are those\n"
        "                 of the run without it\n"
        "  --to-srgb      a photo whose ICC profile is not sRGB has its colours\n"
        "                 converted to sRGB (Little CMS, perceptual intent); one\n"
        "                 without a profile is left as it is; a profile that cannot\n"
        "                 be read fails the file; with --keep-metadata the output\n"
        "                 carries an sRGB profile, never the source's\n"
        "  --smooth       pixels are filtered, not point-sampled: a reduction averages\n"
        "                 detail finer than the target can hold (Lanczos-3, after\n"
        "                 libjpeg's own reduction by 2, 4 or 8 where it leaves\n"
        "                 1.85 times the target), an enlargement is bilinear; gray\n"
        "                 photos are filtered in all 256 levels, not dithered\n"
        "  -h, --help     show this help and exit\n"
        "  --version      show the version and exit\n"
        "  --             what follows is a folder, even if it starts with \"-\"\n"
        "\n"
        "Qt's own options, such as -platform NAME or -style NAME, work as well.\n"
        "\n"
        "A batch run prints each message the window would show: the closing count\n"
        "and the folder tests on standard output, errors and refused folders on\n"
        "standard error, an error that ends the run at a file after that file's\n"
        "path and \": \". On a terminal, standard error shows the progress as the\n"
        "window's panel does (the percentage and the file in hand) on one line,\n"
        "rewritten in place and wiped at the end; a pipe or a file gets none of it.\n"
        "Exit status: 0 after the closing count, 1 after an error (with --keep-going:\n"
        "when any file failed), 3 when a folder is refused or a folder test stops\n"
        "the run, 2 for bad arguments (nothing is run).\n",
        "用法：pixalune [源文件夹 [目标文件夹]]\n"
        "      pixalune --batch --source 文件夹 --dest 文件夹 [--width 宽 --height 高] [--quality 质量]\n"
        "               [--keep-going] [--keep-folders] [--keep-dates]\n"
        "               [--auto-orient] [--fit] [--width 宽 | --height 高] [--scale 百分比]\n"
        "               [--shrink-only] [--max-bytes 大小] [--progressive]\n"
        "               [--keep-metadata] [--to-srgb] [--smooth]\n"
        "\n"
        "把一个文件夹树中的每个 .jpg 文件缩放到同一尺寸和质量。\n"
        "\n"
        "不带 --batch 时打开窗口；给出的源文件夹和目标文件夹如同在各自的对话框中选定。\n"
        "\n"
        "  --batch        不开窗口，运行一次后退出\n"
        "  --source 文件夹  运行的源文件夹\n"
        "  --dest 文件夹    运行的目标文件夹\n"
        "  --width 宽      目标宽度（像素），1 到 65500（窗口中为 200）\n"
        "  --height 高     目标高度（像素），1 到 65500（窗口中为 240）；\n"
        "                 --width 和 --height 须一起给出（--fit 除外）\n"
        "  --quality 质量   JPEG 质量，1 到 100（窗口中为 100）\n"
        "  --keep-going   某个文件失败时报告它并继续运行；结束计数之后\n"
        "                 给出失败的文件数\n"
        "  --keep-folders 每个输出写入目标文件夹中与源文件所在子文件夹\n"
        "                 对应的子文件夹（按需创建），同名文件因此都得以\n"
        "                 保留；源文件夹中的目标文件夹不参与运行\n"
        "  --keep-dates   每个输出取其源文件的修改时间\n"
        "  --auto-orient  照片的 EXIF 方向标记表明它被旋转或镜像时，先把它摆正；\n"
        "                 目标尺寸指摆正后的照片\n"
        "  --fit          目标改为宽 × 高之内保持图像宽高比的最大尺寸：起限制作用的一边\n"
        "                 恰为宽或高，另一边四舍五入到整像素（0.5 进位），至少为 1；\n"
        "                 与 --auto-orient 同用时按摆正后的宽高比\n"
        "                 带 --fit 时可只给 --width 或 --height：该边恰为给定值，\n"
        "                 另一边随图像的宽高比而定\n"
        "  --scale 百分比   每边为图像该边的百分之几（1 到 400），四舍五入到整像素\n"
        "                 （0.5 进位），至少为 1；与 --auto-orient 同用时按摆正后的图像；\n"
        "                 不能与 --width、--height 或 --fit 同用\n"
        "  --shrink-only  与 --fit 或 --scale 同用：会被放大的图像保持原尺寸\n"
        "                 （按所给质量重新编码）\n"
        "  --max-bytes 大小 每个输出取从 --quality 往下到 1 之间、文件不超过该大小的\n"
        "                 最高质量（大小以字节计，或带 K、M，即 1024、1024 × 1024 字节）；\n"
        "                 任何质量都超过该大小的图像算作失败，不写出\n"
        "  --progressive  每个输出写成同样像素的渐进式 JPEG，与 cjpeg -progressive 相同\n"
        "  --keep-metadata 每个输出保留其源文件的 ICC 颜色配置文件、EXIF、XMP、IPTC\n"
        "                 和注释，放在 JFIF 头之后；不保留 EXIF 缩略图；--auto-orient\n"
        "                 摆正了照片时，方向标记改为 1；像素与不带此选项时相同\n"
        "  --to-srgb      ICC 颜色配置文件不是 sRGB 的照片，其颜色转换到 sRGB（Little\n"
        "                 CMS，可感知意图）；没有配置文件的照片保持原样；无法读取的\n"
        "                 配置文件使该文件失败；与 --keep-metadata 同用时输出带 sRGB\n"
        "                 配置文件，绝不带源文件的\n"
        "  --smooth       像素经过滤波而不是点采样：缩小时把目标容纳不下的细节平均掉\n"
        "                 （Lanczos-3，仍留有目标尺寸的 1.85 倍时先由 libjpeg 自身缩小到\n"
        "                 1/2、1/4 或 1/8），放大时用双线性插值；灰度照片以全部 256\n"
        "                 级灰度滤波，不做抖动\n"
        "  -h, --help     显示本帮助并退出\n"
        "  --version      显示版本并退出\n"
        "  --             其后都是文件夹，即使以“-”开头\n"
        "\n"
        "Qt 自身的选项（如 -platform 名称、-style 名称）同样可用。\n"
        "\n"
        "批处理打印窗口会显示的每条消息：结束时的计数和文件夹检查写到标准输出，\n"
        "错误和被拒绝的文件夹写到标准错误，在某个文件处中止运行的错误前面是该文件的\n"
        "路径和“: ”。标准错误是终端时，其上的一行像窗口的进度面板一样显示进度（百分比\n"
        "和正在处理的文件），原地改写，结束时清除；管道或文件中没有这一行。\n"
        "退出状态：0 显示了结束计数，1 出现错误（带 --keep-going 时：有文件失败），\n"
        "3 文件夹被拒绝或文件夹检查中止了运行，2 参数有误（什么也不运行）。\n"));
}

QString versionText() { return QStringLiteral("pixalune %1\n").arg(QStringLiteral(PIXALUNE_VERSION)); }

QString refusalText(const CommandLine &line)
{
    return QStringLiteral("pixalune: ") + line.problem + QLatin1Char('\n') +
           text("Try \"pixalune --help\".\n", "请运行“pixalune --help”查看用法。\n");
}

} // namespace pixalune
