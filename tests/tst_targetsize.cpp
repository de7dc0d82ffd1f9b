// SPDX-License-Identifier: GPL-3.0-or-later
// Target size and quality: the integer text form, sBtnClick and the
// quality track bar, and what the next conversion makes of them.
#include "ScriptedDialogs.h"
#include "FormFixture.h"
#include "IntegerText.h"
#include "JpegFixtures.h"
#include "TrackBar.h"

#include <QScrollBar>

using namespace pixalune;

// Checks, each against a fresh form that init starts and cleanup stops, how typed width and height
// texts, the size button and the quality track bar change the views and what the next save writes.
// A save is driven by clicking SpeedButton2 while ScopedScriptedDialogs answers its file prompts
// in order and records any error texts. The written JPEG is then read back through the fixtures to
// check its size, its pixels or its quantization tables. Test rows hold no state between them,
// since each gets a new fixture.
class TestTargetSize : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(f_.start()); }
    void cleanup() { f_.stop(); }

    void integerText_data();
    void integerText();
    void applySize_data();
    void applySize();
    void newSizeReachesTheNextSave();
    void negativeSizeFailsAtTheSurface();
    void sizeAboveTheLibraryLimit();
    void quality_data();
    void quality();
    void qualityReachesTheNextSave();

private:
    fixtures::FormFixture f_;
};

// Rows show that "$", "x", "X", "0x" and "0X" each start hex. Hex takes up to eight significant
// digits and wraps as two's complement ($FFFFFFFF is -1, $80000000 is INT_MIN). Leading zeros do
// not count toward that limit. Decimal must fit in int, and only leading ASCII spaces are allowed.
void TestTargetSize::integerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<int>("value");
    // Good rows use their text as the row tag; bad rows need their own tag because some texts are
    // empty or blank.
    auto ok = [](const char *text, int value) { QTest::newRow(text) << QString::fromUtf8(text) << true << value; };
    auto bad = [](const char *tag, const QString &text) { QTest::newRow(tag) << text << false << 0; };
    // 0x190 = 256 + 144 = 400, and 0x1F4 = 500.
    ok("$190", 400);
    ok("x1F4", 500);
    ok("X1f4", 500);
    ok("0x1f4", 500);
    ok("0X1F4", 500);
    ok("+300", 300);
    ok("  300", 300);
    ok("0012", 12);
    ok("0", 0);
    ok("-0", 0);
    ok("-17", -17);
    ok("2147483647", 2147483647);
    // The literal is a long long because 2147483648 does not fit an int; the cast then gives
    // INT_MIN.
    ok("-2147483648", int(-2147483648LL));
    ok("$FFFFFFFF", -1);
    ok("0xffffffff", -1);
    ok("$80000000", int(-2147483648LL));
    ok("$000000001", 1);
    bad("empty", "");
    bad("spaces", "   ");
    bad("sign only", "+");
    bad("prefix only", "$");
    bad("0x only", "0x");
    bad("trailing space", "12 ");
    bad("decimal point", "1.5");
    bad("exponent", "1e3");
    bad("full-width digits", QStringLiteral("１２"));
    bad("full-width space", QStringLiteral("\u300012"));
    bad("tab", "\t12");
    bad("one above", "2147483648");
    bad("one below", "-2147483649");
    bad("sign before prefix", "-$1");
    bad("nine hex digits", "$100000000");
    bad("hex digit in decimal", "12a");
    bad("letters", "abc");
}

void TestTargetSize::integerText()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(int, value);
    const auto got = readIntegerText(text);
    QCOMPARE(got.has_value(), reads);
    // Failing rows carry a value of 0 that is never compared.
    if (reads)
        QCOMPARE(*got, value);
}

void TestTargetSize::applySize_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QSize>("views");
    QTest::addColumn<QString>("widthAfter");
    QTest::addColumn<QString>("heightAfter");
    // The fixture's picture is 200×240. An unreadable text in either field puts both texts back
    // from the current view size. A zero, or "-0", applies nothing and leaves the texts as typed.
    QTest::newRow("bad width resets both") << "abc" << "480" << QSize(200, 240) << "200" << "240";
    QTest::newRow("bad height resets both") << "640" << "12 " << QSize(200, 240) << "200" << "240";
    QTest::newRow("zero height applies nothing") << "640" << "0" << QSize(200, 240) << "640" << "0";
    QTest::newRow("-0 is zero") << "-0" << "480" << QSize(200, 240) << "-0" << "480";
    // "  0640" reads as 640 and $1E0 as 480, and the texts are left unchanged.
    QTest::newRow("applied, texts as typed") << "  0640" << "$1E0" << QSize(640, 480) << "  0640" << "$1E0";
}

void TestTargetSize::applySize()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QSize, views);
    QFETCH(QString, widthAfter);
    QFETCH(QString, heightAfter);
    ScopedScriptedDialogs dialogs;
    const auto &ui = *f_.ui;
    ui.WEdit->setText(width);
    ui.HEdit->setText(height);
    QTest::mouseClick(ui.sBtn, Qt::LeftButton);
    QCOMPARE(ui.dImg->size(), views);
    QCOMPARE(ui.sImg->size(), views);
    // After every click the source view sits at the origin of its scroll area.
    QCOMPARE(ui.sImg->pos(), QPoint(0, 0));
    QCOMPARE(ui.WEdit->text(), widthAfter);
    QCOMPARE(ui.HEdit->text(), heightAfter);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestTargetSize::newSizeReachesTheNextSave()
{
    ScopedScriptedDialogs dialogs;
    const auto &ui = *f_.ui;
    const QString first = f_.filePath("first.jpg"), second = f_.filePath("second.jpg");
    // The two answers are used in order: the first save is at the old size, the second after the
    // resize.
    dialogs.pictureAnswers = {first, second};
    ui.SpeedButton2->click();
    ui.WEdit->setText("640");
    ui.HEdit->setText("480");
    ui.sBtn->click();
    // The views outgrow the scroll box, which scrolls.
    QVERIFY(ui.SBox1->horizontalScrollBar()->maximum() > 0);
    QVERIFY(ui.SBox1->verticalScrollBar()->maximum() > 0);
    ui.SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(fixtures::decodeWithLibrary(fixtures::readFile(first)).size(), QSize(200, 240));
    const QImage big = fixtures::decodeWithLibrary(fixtures::readFile(second));
    QCOMPARE(big.size(), QSize(640, 480));
    QCOMPARE(f_.form->drawingSurface().width(), 640);
    // The whole new area comes from the picture: the sample has no white
    // corner, a surface left white at the new edge would.
    const QColor corner = big.pixelColor(639, 479);
    QVERIFY(corner.lightness() < 250);
}

void TestTargetSize::negativeSizeFailsAtTheSurface()
{
    ScopedScriptedDialogs dialogs;
    const auto &ui = *f_.ui;
    ui.WEdit->setText("-5");
    ui.HEdit->setText("240");
    ui.sBtn->click();
    // A negative width is taken by the views as it stands. It fails only at the save, with the
    // error dialog and no file left behind.
    QCOMPARE(ui.dImg->viewWidth(), -5);
    dialogs.pictureAnswers = {f_.filePath("neg.jpg")};
    ui.SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList{QStringLiteral("系统资源不足.")});
    QVERIFY(!QFileInfo::exists(f_.filePath("neg.jpg")));
    // A later bad text shows the size as it stands, sign and all.
    ui.WEdit->setText("x");
    ui.sBtn->click();
    QCOMPARE(ui.WEdit->text(), QStringLiteral("-5"));
}

void TestTargetSize::sizeAboveTheLibraryLimit()
{
    ScopedScriptedDialogs dialogs;
    const auto &ui = *f_.ui;
    // This width is just past the largest dimension the JPEG library accepts. The library's own
    // error is reported, and no file remains.
    ui.WEdit->setText("65501");
    ui.HEdit->setText("2");
    ui.sBtn->click();
    dialogs.pictureAnswers = {f_.filePath("wide.jpg")};
    ui.SpeedButton2->click();
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(dialogs.errors[0].startsWith("JPEG error #"));
    QVERIFY(!QFileInfo::exists(f_.filePath("wide.jpg")));
}

void TestTargetSize::quality_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("shown");
    // Home goes to the minimum of 1 and End to 100. An arrow key steps by 1 and Page Down by 2.
    QTest::newRow("Home") << int(Qt::Key_Home) << 100 << "1%";
    QTest::newRow("End") << int(Qt::Key_End) << 37 << "100%";
    QTest::newRow("arrow steps 1") << int(Qt::Key_Left) << 100 << "99%";
    QTest::newRow("page steps 2") << int(Qt::Key_PageDown) << 100 << "98%";
}

void TestTargetSize::quality()
{
    QFETCH(int, key);
    QFETCH(int, from);
    QFETCH(QString, shown);
    auto &ui = *f_.ui;
    QCOMPARE(ui.CQ1->text(), QStringLiteral("100%"));
    // Setting the value directly moves the label and the selection end as a user's drag would.
    ui.JPGCQ->setValue(from); // as a drag would
    QCOMPARE(ui.CQ1->text(), QStringLiteral("%1%").arg(from));
    QCOMPARE(ui.JPGCQ->selEnd(), from);
    QTest::keyClick(ui.JPGCQ, Qt::Key(key));
    QCOMPARE(ui.CQ1->text(), shown);
    // After each key the selection runs from 0 to the new value.
    QCOMPARE(ui.JPGCQ->selEnd(), ui.JPGCQ->value());
    QCOMPARE(ui.JPGCQ->selStart(), 0);
}

void TestTargetSize::qualityReachesTheNextSave()
{
    ScopedScriptedDialogs dialogs;
    const auto &ui = *f_.ui;
    // At quality 50 the JPEG library scales its base tables by 100%. The file's tables should
    // therefore equal the standard's Annex K tables unchanged.
    ui.JPGCQ->setValue(50);
    QCOMPARE(ui.CQ1->text(), QStringLiteral("50%"));
    dialogs.pictureAnswers = {f_.filePath("q50.jpg")};
    ui.SpeedButton2->click();
    const auto tables = fixtures::quantTables(fixtures::readFile(f_.filePath("q50.jpg")));
    // Table 0 is luminance and table 1 is chrominance, 64 entries each.
    QCOMPARE(tables[0], std::vector<int>(fixtures::kAnnexKLuminance, fixtures::kAnnexKLuminance + 64));
    QCOMPARE(tables[1], std::vector<int>(fixtures::kAnnexKChrominance, fixtures::kAnnexKChrominance + 64));
}

QTEST_MAIN(TestTargetSize)
#include "tst_targetsize.moc"
