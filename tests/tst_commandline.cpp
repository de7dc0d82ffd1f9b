// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what each form of it asks for, the help in both
// languages, and a batch run without a window against the same run made
// through the window's own buttons.
#include "CommandLine.h"
#include "FolderDialog.h"
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "ProgramRun.h"
#include "ScriptedDialogs.h"
#include "TerminalProgress.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

using namespace pixalune;

// Registers the enum with Qt's meta-type system so that QTest::addColumn<Action> and QFETCH can
// carry it through data rows.
Q_DECLARE_METATYPE(CommandLine::Action)

using fixtures::filesUnder;
using fixtures::lines;
using fixtures::ProcessResult;
using fixtures::runProgram;

// Each *_data slot fills a table of rows, and QtTest runs the paired slot once per row; f_ holds
// the window and is used only by the batch comparison.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void switches_data();
    void switches();
    void helpListsEveryOption_data();
    void helpListsEveryOption();
    void qtOptionsLeftOut_data();
    void qtOptionsLeftOut();
    void qtOptionsStillWork();
    void refusedWithoutADisplay_data();
    void refusedWithoutADisplay();
    void terminalLine_data();
    void terminalLine();
    void batchAsTheWindowRuns_data();
    void batchAsTheWindowRuns();

private:
    // The window under test; batchAsTheWindowRuns starts it for each row and a scope guard stops
    // it, so no window state carries over from one row to the next.
    fixtures::FormFixture f_;
};

// Rows for parseCommandLine: the arguments, the expected action, the folders and numbers it should
// keep, and a piece of text the problem must contain.
void TestCommandLine::parse_data()
{
    using Action = CommandLine::Action;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("source");      // "-" for none
    QTest::addColumn<QString>("destination"); // "-" for none
    QTest::addColumn<QString>("sizeAndQuality"); // "W H Q", "-" where not given
    QTest::addColumn<QString>("problem");     // a part of it

    // problem defaults to "", which any text contains, so a row without it checks only that no
    // problem is reported, through the isEmpty comparison in parse.
    const auto row = [](const char *name, QStringList arguments, Action action, const char *source,
                        const char *destination, const char *sizeAndQuality, const char *problem = "") {
        QTest::newRow(name) << arguments << action << source << destination << sizeAndQuality << problem;
    };
    row("no arguments: the window as ever", {}, Action::Window, "-", "-", "- - -");
    row("a source folder", {"/p"}, Action::Window, "/p", "-", "- - -");
    row("both folders", {"/p", "o"}, Action::Window, "/p", "o", "- - -");
    // "--" ends option parsing, so "-x" after it is taken as the source folder instead of being
    // refused as an unknown option.
    row("a folder that looks like an option", {"--", "-x"}, Action::Window, "-x", "-", "- - -");
    // The window opens and says in its box what it cannot take.
    row("three folders", {"a", "b", "c"}, Action::Window, "-", "-", "- - -", "c");
    // A file: address becomes a local path with its percent escapes resolved, giving the text in
    // the source column.
    row("a file: address", {"file:///home/u/%E7%85%A7%E7%89%87"}, Action::Window, "/home/u/照片", "-", "- - -");
    // "localhost" counts as this computer, so the host is dropped and %20 becomes a space.
    row("an address with a host, a space and a folder", {"file://localhost/p/a%20b", "/o"}, Action::Window,
        "/p/a b", "/o", "- - -");
    // The scheme is matched without regard to case, and a single-slash address with raw spaces is
    // kept exactly as written.
    row("an address left unescaped", {"FILE:/p/照片 1"}, Action::Window, "/p/照片 1", "-", "- - -");
    // A colon alone does not make an address; "photos:2020" stays a plain relative path.
    row("a colon in a path", {"photos:2020"}, Action::Window, "photos:2020", "-", "- - -");
    // In window mode a refused address leaves both folders unset, even the acceptable "/p", and
    // the problem names the address.
    row("another scheme", {"/p", "sftp://host/p"}, Action::Window, "-", "-", "- - -", "sftp://host/p");
    row("the trash", {"trash:///a.jpg"}, Action::Window, "-", "-", "- - -", "only file:");
    row("another machine", {"file://elsewhere.invalid/p"}, Action::Window, "-", "-", "- - -", "this computer");
    // Here and in the next two rows, an incomplete escape, an escaped slash or a fragment makes
    // the address refused with a "well-formed" problem.
    row("a broken escape", {"file:///p/%E7%8"}, Action::Window, "-", "-", "- - -", "well-formed");
    row("an escaped slash", {"file:///p%2Fq"}, Action::Window, "-", "-", "- - -", "well-formed");
    row("a fragment", {"file:///p#q"}, Action::Window, "-", "-", "- - -", "well-formed");
    row("batch with addresses", {"--batch", "--source", "file:///p/%E7%85%A7", "--dest=file:/o"}, Action::Batch,
        "/p/照", "/o", "- - -");
    // In batch mode the same kind of address refuses the whole command line instead of opening the
    // window.
    row("batch with another scheme", {"--batch", "--source", "/p", "--dest", "smb://h/o"}, Action::Refused, "-",
        "-", "- - -", "smb://h/o");
    // --help is chosen even with a folder and an unknown option beside it, and neither is reported
    // as a problem.
    row("help wins", {"/p", "--help", "--bogus"}, Action::Help, "-", "-", "- - -");
    row("short help", {"-h"}, Action::Help, "-", "-", "- - -");
    row("version", {"--version"}, Action::Version, "-", "-", "- - -");
    row("unknown option", {"--colour"}, Action::Refused, "-", "-", "- - -", "--colour");
    row("batch options without --batch", {"--source", "/p"}, Action::Refused, "-", "-", "- - -", "--source");
    row("batch", {"--batch", "--source", "/p", "--dest", "/o"}, Action::Batch, "/p", "/o", "- - -");
    // Options may come before --batch and may use either "--name value" or "--name=value"; all
    // three numbers are kept.
    row("batch with everything", {"--quality=70", "--batch", "--width", "64", "--height=48", "--source=/p", "--dest", "/o"},
        Action::Batch, "/p", "/o", "64 48 70");
    // An empty --source value still counts as given and is kept as an empty string, not as absent.
    row("batch, empty source", {"--batch", "--source", "", "--dest", "/o"}, Action::Batch, "", "/o", "- - -");
    row("batch without --dest", {"--batch", "--source", "/p"}, Action::Refused, "-", "-", "- - -", "--dest");
    row("batch with a folder argument", {"--batch", "--source", "/p", "--dest", "/o", "/x"}, Action::Refused, "-",
        "-", "- - -", "/x");
    // A value option at the very end, with nothing after it, is refused, and the problem names
    // that option.
    row("value missing", {"--batch", "--source", "/p", "--dest"}, Action::Refused, "-", "-", "- - -", "--dest");
    row("given twice", {"--batch", "--source", "/p", "--source", "/q", "--dest", "/o"}, Action::Refused, "-", "-",
        "- - -", "--source");
    // Width and height go together: giving only one is refused, and the problem names the other.
    row("width alone", {"--batch", "--source", "/p", "--dest", "/o", "--width", "5"}, Action::Refused, "-", "-",
        "- - -", "--height");
    // Quality must lie from 1 to 100: 0 is refused naming --quality, and 101 is refused naming the
    // value.
    row("quality 0", {"--batch", "--source", "/p", "--dest", "/o", "--quality", "0"}, Action::Refused, "-", "-",
        "- - -", "--quality");
    row("quality 101", {"--batch", "--source", "/p", "--dest", "/o", "--quality", "101"}, Action::Refused, "-", "-",
        "- - -", "101");
    // Only decimal digits are accepted, so "0x10" is refused instead of being read as a number.
    row("hex width", {"--batch", "--source", "/p", "--dest", "/o", "--width", "0x10", "--height", "5"},
        Action::Refused, "-", "-", "- - -", "0x10");
    // 65500 is the largest side accepted and 65501 is refused; quality is not given, so it shows
    // as "-".
    row("width beyond JPEG", {"--batch", "--source", "/p", "--dest", "/o", "--width", "65501", "--height", "5"},
        Action::Refused, "-", "-", "- - -", "65501");
    row("largest JPEG", {"--batch", "--source", "/p", "--dest", "/o", "--width", "65500", "--height", "1"},
        Action::Batch, "/p", "/o", "65500 1 -");
}

// The problem must contain the row's fragment and must be empty exactly when the fragment is;
// Refused rows stop before the folders and numbers are checked.
void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, sizeAndQuality);
    QFETCH(QString, problem);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.action, action);
    QVERIFY2(line.problem.contains(problem), qPrintable(line.problem));
    QCOMPARE(line.problem.isEmpty(), problem.isEmpty());
    // What the window cannot take it says in Chinese, as its boxes do.
    QCOMPARE(line.itemsRefused.isEmpty(), action != CommandLine::Action::Window || problem.isEmpty());
    if (action == CommandLine::Action::Refused)
        return;
    // value_or("-") lets an absent folder match the column's "-", while a folder given as empty
    // stays "".
    QCOMPARE(line.source.value_or("-"), source);
    QCOMPARE(line.destination.value_or("-"), destination);
    // Unset numbers show as "-", so a single string such as "64 48 70" or "- - -" checks all three
    // at once.
    const auto shown = [](std::optional<int> n) { return n ? QString::number(*n) : QStringLiteral("-"); };
    QCOMPARE(QStringList({shown(line.width), shown(line.height), shown(line.quality)}).join(' '), sizeAndQuality);
}

// When a row is accepted, options lists the switches expected to be on, in the fixed order
// switches() uses; when it is refused, options is a piece of the problem text.
void TestCommandLine::switches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("options"); // those set, or a part of the refusal
    QTest::addColumn<bool>("refused");
    const QStringList batch{"--batch", "--source", "/p", "--dest", "/o"};
    QTest::newRow("none") << batch << "" << false;
    QTest::newRow("keep going") << batch + QStringList{"--keep-going"} << "--keep-going" << false;
    // A switch placed before --batch still counts.
    QTest::newRow("before --batch") << QStringList{"--keep-going"} + batch << "--keep-going" << false;
    QTest::newRow("without --batch") << QStringList{"--keep-going"} << "--keep-going is for --batch only" << true;
    QTest::newRow("with the window's folders") << QStringList{"/p", "/o", "--keep-going"}
                                               << "--keep-going is for --batch only" << true;
    QTest::newRow("given twice") << batch + QStringList{"--keep-going", "--keep-going"}
                                 << "--keep-going is given twice" << true;
    QTest::newRow("with a value") << batch + QStringList{"--keep-going=yes"} << "--keep-going takes no value" << true;
    // After "--" the switch is an ordinary folder argument, so the window starts with no switch
    // on.
    QTest::newRow("after --") << QStringList{"--", "--keep-going"} << "" << false;
    // The expected list follows the order in switches(), not the order the switches were given.
    QTest::newRow("all of them") << batch + QStringList{"--keep-dates", "--keep-going", "--keep-folders"}
                                 << "--keep-going --keep-folders --keep-dates" << false;
    QTest::newRow("folders without --batch") << QStringList{"--keep-folders", "/p"}
                                             << "--keep-folders is for --batch only" << true;
    QTest::newRow("dates twice") << batch + QStringList{"--keep-dates", "--keep-folders", "--keep-dates"}
                                 << "--keep-dates is given twice" << true;
    QTest::newRow("dates with a value") << batch + QStringList{"--keep-dates=no"} << "--keep-dates takes no value"
                                        << true;
    QTest::newRow("auto-orient") << batch + QStringList{"--auto-orient"} << "--auto-orient" << false;
    QTest::newRow("fit") << batch + QStringList{"--fit"} << "--fit" << false;
    QTest::newRow("smooth") << batch + QStringList{"--smooth"} << "--smooth" << false;
    QTest::newRow("smooth without --batch") << QStringList{"/p", "--smooth"} << "--smooth is for --batch only" << true;
    QTest::newRow("every one, any order") << batch + QStringList{"--fit", "--keep-going", "--auto-orient"}
                                          << "--keep-going --auto-orient --fit" << false;
    QTest::newRow("fit without --batch") << QStringList{"/p", "--fit"} << "--fit is for --batch only" << true;
    QTest::newRow("auto-orient without --batch") << QStringList{"--auto-orient"}
                                                 << "--auto-orient is for --batch only" << true;
    QTest::newRow("auto-orient twice") << batch + QStringList{"--auto-orient", "--fit", "--auto-orient"}
                                       << "--auto-orient is given twice" << true;
    QTest::newRow("fit with a value") << batch + QStringList{"--fit=1"} << "--fit takes no value" << true;
    QTest::newRow("progressive, shrink-only") << batch + QStringList{"--progressive", "--shrink-only", "--fit"}
                                              << "--fit --shrink-only --progressive" << false;
    QTest::newRow("progressive without --batch") << QStringList{"--progressive"}
                                                 << "--progressive is for --batch only" << true;
}

// Collects the switches that came out on, in one fixed order, and compares them joined by spaces,
// so "" means none is on; refused rows check only the problem text.
void TestCommandLine::switches()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, options);
    QFETCH(bool, refused);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.action == CommandLine::Action::Refused, refused);
    if (refused) {
        QVERIFY2(line.problem.contains(options), qPrintable(line.problem));
        return;
    }
    QStringList set;
    for (const auto &[name, on] : {std::pair{"--keep-going", line.options.keepGoing},
                                   std::pair{"--keep-folders", line.options.keepFolders},
                                   std::pair{"--keep-dates", line.options.keepDates},
                                   std::pair{"--auto-orient", line.options.autoOrient},
                                   std::pair{"--fit", line.options.fit},
                                   std::pair{"--shrink-only", line.options.shrinkOnly},
                                   std::pair{"--progressive", line.options.progressive},
                                   std::pair{"--smooth", line.options.smooth}})
        if (on)
            set << name;
    QCOMPARE(set.join(' '), options);
}

// Each row gives the locale to run under, the start of the help text, and a word the refusal must
// contain in that language.
void TestCommandLine::helpListsEveryOption_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QString>("needs");
    QTest::newRow("English") << "C.UTF-8" << "Usage: pixalune" << "needs";
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << "用法：pixalune" << "需要";
}

// Runs the built program with --help under the row's locale; the help must start with the usage
// line, list every option including Qt's -platform and -style, exit with 0 and leave stderr empty.
void TestCommandLine::helpListsEveryOption()
{
    QFETCH(QString, language);
    QFETCH(QString, usage);
    QFETCH(QString, needs);
    const ProcessResult help = runProgram({QStringLiteral("--help")}, language);
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.out.startsWith(usage), qPrintable(help.out));
    for (const char *option : {"--batch", "--source", "--dest", "--width", "--height", "--quality", "--keep-going",
                               "--keep-folders", "--keep-dates", "--auto-orient", "--fit", "--scale",
                               "--shrink-only", "--max-bytes", "--progressive", "--smooth", "--help", "--version",
                               "-platform", "-style"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);
    QCOMPARE(help.err, QString());
    // A refusal in the same language, and nothing run.
    const ProcessResult refused = runProgram({QStringLiteral("--batch")}, language);
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.out, QString());
    QVERIFY2(refused.err.contains(needs), qPrintable(refused.err));
}

// Rows for argumentsOutsideQt: the arguments given and what should remain once Qt's own options
// and their values are taken out.
void TestCommandLine::qtOptionsLeftOut_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ours");
    QTest::newRow("none") << QStringList{} << QStringList{};
    QTest::newRow("a platform and a style") << QStringList{"-platform", "xcb", "--style", "Fusion", "--batch"}
                                            << QStringList{"--batch"};
    // Qt options are recognised with one or two dashes and with "=value" attached.
    QTest::newRow("with =") << QStringList{"-style=Fusion", "--stylesheet=a.qss", "/p"} << QStringList{"/p"};
    QTest::newRow("flags") << QStringList{"-reverse", "--widgetcount", "a", "b"} << QStringList{"a", "b"};
    QTest::newRow("X11's own") << QStringList{"-display", ":1", "-name", "n", "/p"} << QStringList{"/p"};
    // The word after -title is its value, so "--help" goes with it and is not kept as ours.
    QTest::newRow("a value that looks like ours") << QStringList{"-title", "--help"} << QStringList{};
    // Single-dash options that Qt does not know, a lone "-" and "--" are all left in place.
    QTest::newRow("ours and unknown ones stay") << QStringList{"--source=/p", "-colour", "red", "-", "--"}
                                                << QStringList{"--source=/p", "-colour", "red", "-", "--"};
    // Qt reads its options after "--" too.
    QTest::newRow("after --") << QStringList{"--", "-platform", "x", "-x"} << QStringList{"--", "-x"};
    // A Qt option that lacks its value at the end is dropped on its own.
    QTest::newRow("a value missing at the end") << QStringList{"/p", "-platform"} << QStringList{"/p"};
}

// Builds an argv array as main receives it, with the program name first; bytes owns the encoded
// strings and must outlive argv, whose pointers point into it.
void TestCommandLine::qtOptionsLeftOut()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ours);
    std::vector<QByteArray> bytes{QByteArray("pixalune")};
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<const char *> argv;
    for (const QByteArray &argument : bytes)
        argv.push_back(argument.constData());
    QCOMPARE(argumentsOutsideQt(int(argv.size()), argv.data()), ours);
}

// Command lines that the real program must refuse, each with a piece of text its message must
// name.
void TestCommandLine::refusedWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem");
    QTest::newRow("an unknown option") << QStringList{"--bogus"} << "--bogus";
    QTest::newRow("three folders") << QStringList{"A", "B", "C"} << "C";
    QTest::newRow("a batch option alone") << QStringList{"--source", "/p"} << "--source";
    QTest::newRow("a batch switch with the window's folders") << QStringList{"/p", "/o", "--keep-folders"}
                                                              << "--keep-folders is for --batch only";
    // One of our options that follows a Qt option and its value is still found and refused.
    QTest::newRow("after a Qt option") << QStringList{"-style", "Fusion", "--quality=5"} << "--quality";
}

void TestCommandLine::refusedWithoutADisplay()
{
    // Refused before anything asks for a display, rather than Qt's abort.
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);
    // The refusal must exit with 2, print nothing on stdout, and print exactly two lines on
    // stderr: the problem after "pixalune: ", then the hint to try --help.
    const ProcessResult refused = runProgram(arguments);
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.out, QString());
    QVERIFY2(refused.err.startsWith(QStringLiteral("pixalune: ")) && refused.err.contains(problem) &&
                 refused.err.endsWith(QStringLiteral("Try \"pixalune --help\".\n")) && refused.err.count('\n') == 2,
             qPrintable(refused.err));
}

void TestCommandLine::qtOptionsStillWork()
{
    // Taken out by Qt before ours are read, values and all.
    const ProcessResult version =
        runProgram({QStringLiteral("-platform"), QStringLiteral("minimal"), QStringLiteral("-style"),
                    QStringLiteral("Fusion"), QStringLiteral("--version")});
    // Once Qt's options are removed only --version remains, which prints the name and
    // PIXALUNE_VERSION on one line and exits with 0.
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("pixalune " PIXALUNE_VERSION "\n"));
    // One Qt does not know of stays ours, and is refused.
    const ProcessResult unknown = runProgram({QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                              QStringLiteral("-colour"), QStringLiteral("red")});
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.contains(QStringLiteral("-colour")), qPrintable(unknown.err));
}

// Each row gives a status, a percent, the terminal's width in columns and the exact line expected;
// terminalLine also checks that the line is narrower than the terminal.
void TestCommandLine::terminalLine_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("line");
    QTest::newRow("fits") << "正在处理：/p/a.jpg" << 7 << 80 << "  7% 正在处理：/p/a.jpg";
    // 5 + 10 + 9 columns: one short of 25, so the terminal never wraps it.
    QTest::newRow("one column to spare") << "正在处理：/p/a.jpg" << 100 << 25 << "100% 正在处理：/p/a.jpg";
    // A third of the room for the start, the rest for the file's end.
    QTest::newRow("the middle left out") << "正在处理：/photos/2023/summer/IMG_0001.jpg" << 50 << 40
                                         << " 50% 正在处理：/…23/summer/IMG_0001.jpg";
    // When the cut would split a double-width character, the whole character is dropped, so the
    // line stays narrower than the terminal.
    QTest::newRow("a wide character is not halved") << "正在处理：/p/一二三四五.jpg" << 0 << 28
                                                    << "  0% 正在处…/一二三四五.jpg";
    // A newline in a file name is shown as "?" so that the progress stays on a single line.
    QTest::newRow("a newline in a name") << "正在处理：/p/a\nb.jpg" << 1 << 80 << "  1% 正在处理：/p/a?b.jpg";
    // With four columns only the padded percent fits, three columns wide, without its sign or the
    // status.
    QTest::newRow("a tiny terminal") << "正在处理：/p/a.jpg" << 1 << 4 << "  1";
}

void TestCommandLine::terminalLine()
{
    QFETCH(QString, status);
    QFETCH(int, percent);
    QFETCH(int, columns);
    QFETCH(QString, line);
    const QString shown = TerminalProgress::line(status, percent, columns);
    QCOMPARE(shown, line);
    // columnsOf counts display width, and the line must stay below the column count, so it never
    // fills the last column.
    QVERIFY(TerminalProgress::columnsOf(shown) < columns);
}

// Rows that compare a batch run with the same job done in the window: the destination, the extra
// batch options, the batch's expected exit code, and whether a file that fails to load is added.
void TestCommandLine::batchAsTheWindowRuns_data()
{
    QTest::addColumn<QString>("destination"); // under the sandbox; "@source" for the source itself
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("broken"); // one more file, which fails to load
    QTest::newRow("closing count") << "out" << QStringList{"--width", "64", "--height", "48", "--quality", "70"} << 0
                                   << false;
    QTest::newRow("default settings") << "out" << QStringList{} << 0 << false;
    // "@source" writes into the source folder itself and "gone" names a folder that is never made;
    // both expect exit code 3, while an unwritable destination and a broken file expect 1.
    QTest::newRow("same folder") << "@source" << QStringList{} << 3 << false;
    QTest::newRow("destination not writable") << "/proc" << QStringList{} << 1 << false;
    QTest::newRow("destination missing") << "gone" << QStringList{} << 3 << false;
    QTest::newRow("a broken file") << "out" << QStringList{} << 1 << true;
}

// Builds one source tree, does the job once through the window's buttons and once as a batch run,
// then requires stdout to match the window's message boxes, stderr its error boxes, and the
// written files to match.
void TestCommandLine::batchAsTheWindowRuns()
{
    QFETCH(QString, destination);
    QFETCH(QStringList, settings);
    QFETCH(int, exitCode);
    QFETCH(bool, broken);
    QVERIFY(f_.start());
    // The guard stops the fixture however the slot returns, including when a QVERIFY or QCOMPARE
    // fails.
    const auto stop = qScopeGuard([this] { f_.stop(); });
    const QString source = f_.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(source + "/sub"));
    if (broken)
        fixtures::writeFile(source + "/sub/broken.jpg", {'n', 'o'});
    // Three images of different sizes, one greyscale with a single component, and one with an
    // upper-case name in the subfolder.
    fixtures::writeFile(source + "/b.jpg", fixtures::makeJpeg({.width = 90, .height = 70, .sample = fixtures::uniqueSample}));
    fixtures::writeFile(source + "/sub/A.JPG", fixtures::makeJpeg({.width = 33, .height = 17}));
    fixtures::writeFile(source + "/sub/c.jpg", fixtures::makeJpeg({.width = 40, .height = 30, .components = 1}));
    // "@source" means the source itself, an absolute path is used as it is, and any other name is
    // made under the given folder, so the window and the batch write to separate places.
    const auto folder = [&](const QString &under, const QString &name) {
        return name == "@source" ? source : name.startsWith('/') ? name : under + "/" + name;
    };

    // Through the window's own controls, as a user does it.
    const QString byWindow = folder(f_.filePath("window"), destination);
    const QString byBatch = folder(f_.filePath("batch"), destination);
    // Only the "out" rows create their folders; "gone" must stay missing for both runs.
    for (const QString &made : {byWindow, byBatch})
        if (destination == "out")
            QVERIFY(QDir().mkpath(made));
    // Folder dialogs take their answers from folderAnswers, and message and error boxes are
    // recorded in messages and errors for the checks below.
    ScopedScriptedDialogs dialogs;
    // When the folder dialog could not take this destination, the window run is skipped and its
    // refusal text is expected at the end of the batch's stderr.
    const NamedFolder taken = takeNamedFolder(byWindow);
    // A name the folder dialog would refuse cannot be chosen in it at all.
    if (taken.path) {
        // The answers are used in click order: the source button first, then the destination
        // button.
        dialogs.folderAnswers = {source, byWindow};
        f_.ui->SSBtn->click();
        f_.ui->SDBtn->click();
    }
    // Settings go into the window as the batch gets them: width and height into their fields and
    // then sBtn is clicked, and quality onto JPGCQ.
    const int w = settings.indexOf("--width");
    if (w >= 0) {
        f_.ui->WEdit->setText(settings[w + 1]);
        // In these rows --height always comes with --width, so its index is taken to be found.
        f_.ui->HEdit->setText(settings[settings.indexOf("--height") + 1]);
        f_.ui->sBtn->click();
    }
    if (const int q = settings.indexOf("--quality"); q >= 0)
        f_.ui->JPGCQ->setValue(settings[q + 1].toInt());
    if (taken.path)
        f_.ui->GoBtn->click();

    // The batch gets the same source and settings, written to its own destination.
    const ProcessResult batch =
        runProgram(QStringList{"--batch", "--source", source, "--dest", byBatch} + settings);
    QCOMPARE(batch.exitCode, exitCode);
    // Each message box's text must appear as one line of stdout, in the same order.
    QCOMPARE(batch.out, lines(dialogs.messages));
    // When the window could not take the folder, the batch's stderr must end with that refusal as
    // a line of its own.
    const QString refusal = taken.path ? QString() : taken.refusal + QLatin1Char('\n');
    // The error box's text after the file the status line named, as in the
    // window when the box came.
    QStringList errors = dialogs.errors;
    // At most one error box is expected; its text is prefixed with the file the form was handling,
    // which the status line also names, to match the "file: message" lines the batch prints.
    if (!errors.isEmpty()) {
        QCOMPARE(errors.size(), 1);
        QVERIFY(!f_.form->fileInHand().isEmpty());
        QCOMPARE(f_.ui->L1->text(), QStringLiteral("正在处理：") + f_.form->fileInHand());
        errors[0].prepend(f_.form->fileInHand() + QStringLiteral(": "));
    }
    // Paths in the batch's stderr are rewritten to the window's destination before comparing,
    // because the two runs write to different folders.
    QCOMPARE(QString(batch.err).replace(byBatch, byWindow), lines(errors) + refusal);
    if (broken)
        QVERIFY2(batch.err.startsWith(source + "/sub/broken.jpg: JPEG error #"), qPrintable(batch.err));
    if (destination == "out") {
        // Only the "out" rows produce files; the batch output is compared with the window's output
        // as whole maps from filesUnder.
        const auto written = filesUnder(byBatch);
        if (!broken)
            QCOMPARE(written.keys(), (QStringList{"A.JPG", "b.jpg", "c.jpg"}));
        QVERIFY(written == filesUnder(byWindow));
    }
}

// QTEST_MAIN supplies main and creates the application object the window needs; the .moc include
// brings in the meta-object code for this Q_OBJECT class.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
