// SPDX-License-Identifier: GPL-3.0-or-later
// The help's table of options as a terminal shows it: each description
// starts at one column, counted as a terminal counts them (two for a
// Chinese character), in both languages and whatever spacing the texts
// were written with.
#include "HelpColumns.h"
#include "ProgramRun.h"
#include "TerminalProgress.h"

#include <QSet>
#include <QTest>

using namespace pixalune;

// Checks alignOptionColumn on fixed texts and on the program's own --help output, always counting
// terminal columns, so a Chinese character counts as two.
class TestHelpColumns : public QObject {
    Q_OBJECT

private slots:
    void aligned_data();
    void aligned();
    void programHelp_data();
    void programHelp();
};

// Each row pairs a text as written with what alignOptionColumn must return. In these rows the
// descriptions land at column 17, or one space past the widest option name where that is further,
// and continuation lines move with them.
void TestHelpColumns::aligned_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("shown");
    QTest::newRow("English as written") << "  --batch        run once\n  --keep-folders each output\n"
                                           "                 goes on\n"
                                        << "  --batch        run once\n  --keep-folders each output\n"
                                           "                 goes on\n";
    // "--source 文件夹" takes 15 columns, not 12.
    QTest::newRow("a Chinese name") << "  --batch        不开窗口\n  --source 文件夹  运行的源文件夹\n"
                                       "  --width 宽      目标宽度\n                 接着说\n"
                                    << "  --batch         不开窗口\n  --source 文件夹 运行的源文件夹\n"
                                       "  --width 宽      目标宽度\n                  接着说\n";
    // One description starts a column early and the other a column late; both are moved to column
    // 17.
    QTest::newRow("spacing off by one") << "  --fit         shape kept\n  --version       show it\n"
                                        << "  --fit          shape kept\n  --version      show it\n";
    // A single space stays inside the name, so "-h, --help" is one name and the line is already
    // aligned.
    QTest::newRow("a name with a space and a comma") << "  -h, --help     show\n" << "  -h, --help     show\n";
    // The long name ends at column 20, so every option's description moves to column 21.
    QTest::newRow("a name wider than the column") << "  --a-very-long-name x\n  --b  y\n"
                                                  << "  --a-very-long-name x\n  --b                y\n";
    // Lines that are not option lines come back unchanged, double spaces included.
    QTest::newRow("other lines stay") << "Usage: pixalune [A]\n       pixalune --batch\n\nText  with  spaces.\n"
                                      << "Usage: pixalune [A]\n       pixalune --batch\n\nText  with  spaces.\n";
    // The indented line after the blank one is left as it is, not moved like a continuation line.
    QTest::newRow("indented text after the table stays")
        << "  --batch   run\n\n    indented\n" << "  --batch        run\n\n    indented\n";
}

void TestHelpColumns::aligned()
{
    QFETCH(QString, written);
    QFETCH(QString, shown);
    QCOMPARE(alignOptionColumn(written), shown);
}

void TestHelpColumns::programHelp_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "C.UTF-8";
    QTest::newRow("Chinese") << "zh_CN.UTF-8";
}

void TestHelpColumns::programHelp()
{
    // The lines that go on with a description set the column; each
    // option's description starts there, after a space, on a terminal.
    QFETCH(QString, language);
    const fixtures::ProcessResult help = fixtures::runProgram({QStringLiteral("--help")}, language);
    QCOMPARE(help.exitCode, 0);
    QStringList options;
    QSet<int> columns;
    bool inTable = false;
    // Option lines start with two spaces and a dash. Lines indented four or more spaces that
    // follow them are continuation lines, and their leading spaces give the column. Any other line
    // ends the table.
    for (const QString &line : help.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("  -"))) {
            inTable = true;
            options << line;
        } else if (inTable && line.startsWith(QLatin1String("    "))) {
            columns << int(line.size() - line.trimmed().size());
        } else {
            inTable = false;
        }
    }
    // Every continuation line, in both languages, must agree on a single column.
    QCOMPARE(columns.size(), 1);
    const int column = *columns.cbegin();
    // Fails the test if no table of options was found at all.
    QVERIFY(options.size() > 10);
    QStringList outOfLine;
    for (const QString &line : options) {
        qsizetype at = 0;
        // Grows the prefix one character at a time until it covers the column. A wide character
        // can make it overshoot by one.
        while (at < line.size() && TerminalProgress::columnsOf(line.left(at)) < column)
            ++at;
        // A line is out of line if its prefix overshoots the column, if no space comes just before
        // the column, or if the description starts with a second space.
        if (TerminalProgress::columnsOf(line.left(at)) != column || line[at - 1] != QLatin1Char(' ') ||
            line[at] == QLatin1Char(' '))
            outOfLine << line;
    }
    QVERIFY2(outOfLine.isEmpty(), qPrintable(QStringLiteral("column %1:\n").arg(column) + outOfLine.join('\n')));
}

QTEST_MAIN(TestHelpColumns)
#include "tst_helpcolumns.moc"
