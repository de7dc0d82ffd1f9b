// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's options that size and encode each picture of a batch
// run: what each value and each combination asks for, or why it is refused.
#include "CommandLine.h"
#include "SizeOptions.h"

#include <QTest>

using namespace pixalune;

// Table-driven: byte sizes alone, then whole option lists after a fixed valid batch line.
class TestSizeOptions : public QObject {
    Q_OBJECT

private slots:
    void byteSize_data();
    void byteSize();
    void parse_data();
    void parse();
};

void TestSizeOptions::byteSize_data()
{
    QTest::addColumn<QString>("text");
    // A refused text maps to 0 in this column, since a refusal is an empty optional read as 0.
    QTest::addColumn<qint64>("bytes"); // 0: refused
    QTest::newRow("bytes") << "50000" << qint64(50000);
    QTest::newRow("one byte") << "1" << qint64(1);
    // K and k both multiply by 1024, M by 1024 squared.
    QTest::newRow("K") << "50K" << qint64(50 * 1024);
    QTest::newRow("k") << "50k" << qint64(50 * 1024);
    QTest::newRow("M") << "2M" << qint64(2 * 1024 * 1024);
    // 4096M, 4294967296 bytes, is the top; the same count written in plain bytes is accepted too.
    QTest::newRow("the largest") << "4096M" << qint64(4096) * 1024 * 1024;
    QTest::newRow("past the largest") << "4097M" << qint64(0);
    QTest::newRow("the largest in bytes") << "4294967296" << qint64(4294967296);
    // Digits too many for any integer are refused rather than wrapping.
    QTest::newRow("no digits overflow") << "99999999999999999999M" << qint64(0);
    QTest::newRow("zero") << "0" << qint64(0);
    // Zero is refused whether written bare or with a unit.
    QTest::newRow("0K") << "0K" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("unit alone") << "K" << qint64(0);
    // The unit is one letter right after the digits: a two letter unit, G, a fraction, a sign or a
    // space is refused.
    QTest::newRow("KB") << "50KB" << qint64(0);
    QTest::newRow("G") << "1G" << qint64(0);
    QTest::newRow("a fraction") << "1.5M" << qint64(0);
    QTest::newRow("negative") << "-5" << qint64(0);
    QTest::newRow("a space") << "50 K" << qint64(0);
}

void TestSizeOptions::byteSize()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    // value_or(0) reads a refusal as 0, matching the 0 rows.
    QCOMPARE(qint64(readByteSize(text).value_or(0)), bytes);
}

void TestSizeOptions::parse_data()
{
    QTest::addColumn<QStringList>("options");
    // "scale sides shrink progressive maxBytes", or a part of the refusal.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("refused");
    // Each row's refused flag defaults to false, so accepted rows give only name, options and
    // expected text.
    const auto row = [](const char *name, QStringList options, const char *expected, bool refused = false) {
        QTest::newRow(name) << options << expected << refused;
    };
    // No options: scale 0, both sides, nothing else asked.
    row("none: as ever", {}, "0 both - - 0");
    row("a percentage", {"--scale", "50"}, "50 both - - 0");
    row("the largest percentage", {"--scale=400"}, "400 both - - 0");
    // Percentages run from 1 to 400.
    row("past the largest", {"--scale", "401"}, "from 1 to 400", true);
    row("0 percent", {"--scale", "0"}, "\"0\"", true);
    row("a percent sign", {"--scale", "50%"}, "\"50%\"", true);
    row("a fraction", {"--scale", "12.5"}, "\"12.5\"", true);
    // --scale is refused with --width, --height or --fit, and the refusal names the clashing
    // option.
    row("scale with a width", {"--scale", "50", "--width", "5", "--height", "5"}, "--width", true);
    row("scale with a height under fit", {"--scale", "50", "--height", "5", "--fit"}, "--height", true);
    row("scale with fit", {"--scale", "50", "--fit"}, "--fit", true);
    row("scale twice", {"--scale", "50", "--scale", "60"}, "--scale is given twice", true);
    row("scale without a value", {"--scale"}, "--scale needs a value", true);
    // Under --fit a single side is accepted; sides then records which one.
    row("width alone under fit", {"--fit", "--width", "300"}, "0 width - - 0");
    row("height alone under fit", {"--height=300", "--fit"}, "0 height - - 0");
    row("both under fit", {"--fit", "--width", "3", "--height", "4"}, "0 both - - 0");
    // Between them these two rows check two parts of the refusal of a single side without --fit.
    row("width alone without fit", {"--width", "300"}, "one alone needs --fit", true);
    row("height alone without fit", {"--height", "300"}, "--width and --height go together", true);
    // A side of 65501 is refused, and the refusal quotes the value.
    row("width alone out of range", {"--fit", "--width", "65501"}, "65501", true);
    row("shrink with fit", {"--fit", "--shrink-only"}, "0 both shrink - 0");
    row("shrink with one side", {"--shrink-only", "--fit", "--width", "9"}, "0 width shrink - 0");
    row("shrink with scale", {"--shrink-only", "--scale", "90"}, "90 both shrink - 0");
    row("shrink alone", {"--shrink-only"}, "--shrink-only needs --fit or --scale", true);
    // --shrink-only with both sides but without --fit is still refused.
    row("shrink with the size alone", {"--shrink-only", "--width", "3", "--height", "4"}, "--shrink-only", true);
    row("shrink twice", {"--shrink-only", "--fit", "--shrink-only"}, "--shrink-only is given twice", true);
    row("shrink with a value", {"--shrink-only=yes", "--fit"}, "--shrink-only takes no value", true);
    row("progressive", {"--progressive"}, "0 both - progressive 0");
    row("progressive with a value", {"--progressive=1"}, "--progressive takes no value", true);
    row("a limit", {"--max-bytes", "50K"}, "0 both - - 51200");
    row("a bad limit", {"--max-bytes", "50KB"}, "\"50KB\"", true);
    row("a limit of 0", {"--max-bytes=0"}, "\"0\"", true);
    row("a limit twice", {"--max-bytes", "1", "--max-bytes", "2"}, "--max-bytes is given twice", true);
    // --auto-orient and --keep-going are accepted alongside; 2M comes out as 2097152 bytes.
    row("everything at once",
        {"--max-bytes", "2M", "--progressive", "--shrink-only", "--fit", "--height", "480", "--auto-orient",
         "--keep-going"},
        "0 height shrink progressive 2097152");
}

void TestSizeOptions::parse()
{
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    QFETCH(bool, refused);
    const CommandLine line =
        parseCommandLine(QStringList{"--batch", "--source", "/p", "--dest", "/o"} + options);
    QCOMPARE(line.action == CommandLine::Action::Refused, refused);
    if (refused) {
        // A refusal is checked by a fragment of its message only.
        QVERIFY2(line.problem.contains(expected), qPrintable(line.problem));
        return;
    }
    const RunOptions &o = line.options;
    // The sides enum read as the row's word: neither single side means both.
    const char *sides = o.sides == FitSides::WidthOnly ? "width" : o.sides == FitSides::HeightOnly ? "height" : "both";
    QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                 .arg(o.scalePercent)
                 .arg(QLatin1String(sides), QLatin1String(o.shrinkOnly ? "shrink" : "-"),
                      QLatin1String(o.progressive ? "progressive" : "-"))
                 .arg(o.maxBytes),
             expected);
    // Without these options every run's target is what it was.
    if (options.isEmpty())
        QCOMPARE(o.shaping(), Shaping{});
}

QTEST_MAIN(TestSizeOptions)
#include "tst_sizeoptions.moc"
