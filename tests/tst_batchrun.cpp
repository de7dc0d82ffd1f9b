// SPDX-License-Identifier: GPL-3.0-or-later
// The batch run: its three folder tests, the road of one run, the panel it
// drives, Stop and Exit at its dispatch points, and its end after a failure.
// What it meets on disk is in tst_batchdisk.
#include "ScriptedDialogs.h"
#include "FileCollector.h"
#include "JpegFixtures.h"
#include "Memory.h"
#include "ReadAhead.h"
#include "TreeContents.h"
#include "TreeRun.h"

#include <QDir>
#include <QScopeGuard>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <semaphore>

using namespace pixalune;

namespace {

// Runs the callback at every dispatch point of a run: a zero timer fires
// each time pending events are processed.
class AtEveryDispatch {
public:
    explicit AtEveryDispatch(std::function<void()> callback)
    {
        QObject::connect(&timer_, &QTimer::timeout, std::move(callback));
        timer_.start(0);
    }

private:
    QTimer timer_;
};

// One tree for a run, made the same way in two places so that a run
// one file after another and a run with read-ahead can be held side by side.
struct RunTree {
    QString source;
    QString destination;
    // Called at every dispatch point of the run, with its number from 1.
    std::function<void(int)> atDispatch;
};

fixtures::Bytes pictureOfLevel(int width, int level, int height = 30)
{
    return fixtures::makeJpeg({.width = width, .height = height, .sample = [level](int x, int y, int c) {
                                   return std::uint8_t(level + 3 * x + y + 70 * c);
                               }});
}

QString listed(const QString &source, std::size_t index)
{
    const FileList order = GetFileList(fixtures::nativePath(source), ".jpg");
    return index < order.size() ? QString::fromStdString(order[index]) : QString();
}

// How many rows of the picture hold anything but the background.
int rowsDrawn(const QImage &picture, const QColor &background)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) {
                ++rows;
                break;
            }
    return rows;
}

} // namespace

class TestBatchRun : public QObject, fixtures::TreeRun {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startTree()); }
    void cleanup() { f_.stop(); }

    void folderTests_data();
    void folderTests();
    void wholeRun();
    void percentages_data();
    void percentages();
    void statusLineShowsItsWholeText();
    void emptySourceCountsZero();
    void scanShowsAnEmptyBar();
    void stopDuringTheScan();
    void stopAfterTheLastFile();
    void stopThenStartAgain();
    void stopWhileWaitingForAFile();
    void thirdFileFails();
    void destinationGone();
    void exitDuringARun();
    void closeBoxDuringARun();
    void singleSaveDuringARun();
    void closeBoxEndsTheProgramAfterTheRun();
    void sourceViewNeverDecodesInARun_data();
    void sourceViewNeverDecodesInARun();
    void readAheadChangesNothingShown_data();
    void readAheadChangesNothingShown();
    void keyAfterTheRunStartsTheNext_data();
    void keyAfterTheRunStartsTheNext();

private:
    ScopedScriptedDialogs *dialogs_ = nullptr;
};

void TestBatchRun::folderTests_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    QTest::newRow("both empty") << "" << "" << "请选择源JPG图像所在路径！";
    QTest::newRow("source empty") << "" << "/b/" << "请选择源JPG图像所在路径！";
    QTest::newRow("destination empty") << "/a/" << "" << "请选目标JPG图像保存路径！";
    QTest::newRow("the same") << "/a/" << "/a/" << "源路径和目标路径不能相同！";
    QTest::newRow("case differs: a run") << "/nowhere/A/" << "/nowhere/a/" << "成功缩放 0个图像！";
    // "@" stands for the sandbox, where "alias" is a link to "src".
    QTest::newRow("a link to the source") << "@/src/" << "@/alias/" << "源路径和目标路径不能相同！";
    QTest::newRow("the source spelt with ./") << "@/src/" << "@/src/./" << "源路径和目标路径不能相同！";
    QTest::newRow("inside the source: a run") << "@/src/" << "@/src/sub/" << "成功缩放 0个图像！";
}

void TestBatchRun::folderTests()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, message);
    QVERIFY(QFile::link(f_.filePath("src"), f_.filePath("alias")));
    const QString sandbox = f_.filePath("");
    ScopedScriptedDialogs dialogs;
    StopRequested = true;
    run(source.replace('@', sandbox), destination.replace('@', sandbox));
    QCOMPARE(dialogs.shown, QStringList{message});
    const bool ran = message.startsWith("成功");
    QCOMPARE(StopRequested, !ran); // a failed test leaves the flag as it was
    QVERIFY(f_.ui->GoBtn->isEnabled());
    QVERIFY(!f_.ui->StopBtn->isEnabled());
}

void TestBatchRun::wholeRun()
{
    ScopedScriptedDialogs dialogs;
    writeSources(2);
    writeSources(1, "src/sub");
    fixtures::writeFile(f_.filePath("src/notes.txt"), {'x'});
    fixtures::writeFile(f_.filePath("src/sub/p0.jpeg"), fixtures::makeJpeg({}));

    QStringList states;
    AtEveryDispatch watch([&] {
        const auto &ui = *f_.ui;
        states << QStringLiteral("%1|%2|%3|%4").arg(ui.P1->isVisible()).arg(ui.GoBtn->isEnabled())
                      .arg(ui.StopBtn->isEnabled()).arg(ui.WEdit->isEnabled());
    });
    run(src(), dst());
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 3个图像！"});
    QCOMPARE(outputs(), (QStringList{"p0.jpg", "p1.jpg"}));
    for (const QString &name : outputs())
        QCOMPARE(fixtures::decodeWithLibrary(fixtures::readFile(dst() + name)).size(), QSize(200, 240));
    // Locked while running, as at start after it.
    QVERIFY(!states.isEmpty());
    for (const QString &state : states)
        QCOMPARE(state, QStringLiteral("1|0|1|0"));
    const auto &ui = *f_.ui;
    QVERIFY(!ui.P1->isVisible());
    QVERIFY(ui.GoBtn->isEnabled() && ui.JPGCQ->isEnabled() && ui.SSBtn->isEnabled() && !ui.StopBtn->isEnabled());
    QVERIFY(ui.L1->text().startsWith("正在处理：" + src()));
    QCOMPARE(ui.PB1->maximum(), 3);
    QCOMPARE(ui.PB1->value(), 3);
    QCOMPARE(ui.L2->text(), QStringLiteral("100%"));
    QVERIFY(!StopRequested);
}

void TestBatchRun::percentages_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("one file") << 1 << QStringList{"0%", "100%"};
    QTest::newRow("three files") << 3 << QStringList{"0%", "33%", "66%", "100%"};
    QTest::newRow("eight files") << 8
                                 << QStringList{"0%", "12%", "25%", "37%", "50%", "62%", "75%", "87%", "100%"};
}

void TestBatchRun::percentages()
{
    QFETCH(int, files);
    QFETCH(QStringList, shown);
    ScopedScriptedDialogs dialogs;
    writeSources(files);
    QStringList seen;
    QString status;
    AtEveryDispatch watch([&] {
        const QString text = f_.ui->L2->text();
        if (seen.isEmpty() || seen.back() != text)
            seen << text;
        if (status.isEmpty())
            status = f_.ui->L1->text();
    });
    run(src(), dst());
    QCOMPARE(seen, shown);
    QCOMPARE(status, QStringLiteral("正在获取文件列表..."));
}

void TestBatchRun::statusLineShowsItsWholeText()
{
    ScopedScriptedDialogs dialogs;
    fixtures::writeFile(f_.filePath("src/img_26.jpg"), fixtures::makeJpeg({}));
    QImage shown;
    AtEveryDispatch grab([&] {
        if (f_.ui->L1->text().endsWith("img_26.jpg") && shown.isNull())
            shown = f_.ui->L1->grab().toImage();
    });
    run(src(), dst());
    QVERIFY(!shown.isNull());
    // The same text drawn with room to spare: the label must show every row
    // of it, the underscore's included.
    const QLabel &label = *f_.ui->L1;
    const QColor background = label.palette().color(QPalette::Window);
    QImage whole(shown.width(), 3 * shown.height(), QImage::Format_RGB32);
    whole.fill(background);
    {
        QPainter painter(&whole);
        painter.setFont(label.font());
        painter.setPen(label.palette().color(QPalette::WindowText));
        painter.drawText(0, shown.height() + QFontMetrics(label.font()).ascent(), label.text());
    }
    QCOMPARE(rowsDrawn(shown, background), rowsDrawn(whole, background));
}

void TestBatchRun::emptySourceCountsZero()
{
    ScopedScriptedDialogs dialogs;
    run(src(), dst());
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 0个图像！"});
    QCOMPARE(f_.ui->PB1->maximum(), 0);
}

void TestBatchRun::scanShowsAnEmptyBar()
{
    ScopedScriptedDialogs dialogs;
    run(src(), dst()); // over no files: the bar's range is 0 to 0
    writeSources(2);
    QStringList scanning;
    AtEveryDispatch watch([&] {
        const QProgressBar &bar = *f_.ui->PB1;
        if (f_.ui->L1->text() == "正在获取文件列表...")
            scanning << QStringLiteral("%1 %2").arg(bar.value() == bar.minimum()).arg(bar.minimum() < bar.maximum());
    });
    run(src(), dst());
    QVERIFY(!scanning.isEmpty());
    // Empty, and not Qt's busy indicator.
    QCOMPARE(scanning, QStringList(scanning.size(), "1 1"));
    QCOMPARE(dialogs.shown, (QStringList{"成功缩放 0个图像！", "成功缩放 2个图像！"}));
}

void TestBatchRun::stopDuringTheScan()
{
    ScopedScriptedDialogs dialogs;
    writeSources(4);
    AtEveryDispatch stop([&] {
        if (f_.ui->StopBtn->isEnabled())
            f_.ui->StopBtn->click();
    });
    run(src(), dst());
    QVERIFY(dialogs.shown.isEmpty());
    QVERIFY(outputs().isEmpty());
    QVERIFY(StopRequested);
    QVERIFY(f_.ui->GoBtn->isEnabled());
    QVERIFY(!f_.ui->P1->isVisible());
}

void TestBatchRun::stopAfterTheLastFile()
{
    ScopedScriptedDialogs dialogs;
    writeSources(3);
    AtEveryDispatch stop([&] {
        if (f_.ui->L2->text() == "100%" && f_.ui->StopBtn->isEnabled())
            f_.ui->StopBtn->click();
    });
    run(src(), dst());
    QCOMPARE(outputs().size(), 3);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestBatchRun::stopThenStartAgain()
{
    ScopedScriptedDialogs dialogs;
    writeSources(3);
    {
        AtEveryDispatch stop([&] {
            if (f_.ui->StopBtn->isEnabled())
                f_.ui->StopBtn->click();
        });
        run(src(), dst());
    }
    QVERIFY(dialogs.shown.isEmpty());
    f_.ui->GoBtn->click();
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 3个图像！"});
}

// Stop while the run waits for a decoder still making the next file: the
// window takes it meanwhile, and the run finishes that file, as it takes
// Stop between files.
void TestBatchRun::stopWhileWaitingForAFile()
{
    ScopedScriptedDialogs dialogs;
    writeSources(3);
    const FileList order = GetFileList(fixtures::nativePath(src()), ".jpg");
    const QString second = QFileInfo(QString::fromStdString(order[1])).fileName();
    std::binary_semaphore secondGoes{0};
    setReadAheadDecoders(1);
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        if (index == 1)
            (void)secondGoes.try_acquire_for(std::chrono::seconds(20));
    });
    const auto restore = qScopeGuard([] {
        setDecoderHandOverHookForTesting({});
        setReadAheadDecoders(-1);
    });
    bool clicked = false;
    AtEveryDispatch stop([&] {
        // The second file named, the bar still at the first: its turn, and
        // the decoder held.
        if (!clicked && f_.ui->P1->isVisible() && f_.ui->PB1->value() == 1 && f_.ui->L1->text().endsWith(second)) {
            clicked = true;
            f_.ui->StopBtn->click();
            secondGoes.release();
        }
    });
    run(src(), dst());
    QVERIFY(clicked);
    QCOMPARE(outputs().size(), 2);
    QVERIFY(dialogs.shown.isEmpty());
    QVERIFY(StopRequested);
}

void TestBatchRun::thirdFileFails()
{
    ScopedScriptedDialogs dialogs;
    writeSources(4);
    const FileList order = GetFileList(fixtures::nativePath(src()), ".jpg");
    QCOMPARE(order.size(), std::size_t(4));
    fixtures::writeFile(QString::fromStdString(order[2]), {}); // decoding an empty file fails
    run(src(), dst());
    const auto name = [&](int i) { return QFileInfo(QString::fromStdString(order[std::size_t(i)])).fileName(); };
    QStringList written{name(0), name(1)};
    written.sort();
    QCOMPARE(outputs(), written);
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(dialogs.errors[0].startsWith("JPEG error #"));
    QVERIFY(dialogs.messages.isEmpty());
    const auto &ui = *f_.ui;
    QVERIFY(!ui.P1->isVisible());
    QVERIFY(ui.GoBtn->isEnabled() && !ui.StopBtn->isEnabled());
    // A new run can start at once; it fails at the same file.
    ui.GoBtn->click();
    QCOMPARE(dialogs.errors.size(), 2);
}

void TestBatchRun::destinationGone()
{
    ScopedScriptedDialogs dialogs;
    writeSources(1);
    run(src(), f_.filePath("gone") + "/");
    QCOMPARE(dialogs.shown, QStringList{"不能创建文件 " + f_.filePath("gone/p0.jpg") + "."});
}

void TestBatchRun::exitDuringARun()
{
    ScopedScriptedDialogs dialogs;
    writeSources(5);
    bool shownAfterExit = false;
    AtEveryDispatch exit([&] {
        if (f_.ui->L2->text() == "20%" && !StopRequested) {
            f_.ui->CloseBtn->click();
            shownAfterExit = f_.form->isVisible() && f_.ui->P1->isVisible();
        }
    });
    run(src(), dst());
    QCOMPARE(outputs().size(), 1);
    QVERIFY(dialogs.shown.isEmpty());
    QVERIFY(StopRequested);
    // The window stays until the run's handler has returned, then goes.
    QVERIFY(shownAfterExit);
    QVERIFY(!f_.form->isVisible());
}

void TestBatchRun::closeBoxDuringARun()
{
    ScopedScriptedDialogs dialogs;
    writeSources(5);
    // Every file is awaited, as on a loaded machine, so the window also
    // answers while the run waits with the close's own state still shown.
    setReadAheadDecoders(1);
    setDecoderHandOverHookForTesting([](std::size_t) { QThread::msleep(5); });
    const auto restore = qScopeGuard([] {
        setDecoderHandOverHookForTesting({});
        setReadAheadDecoders(-1);
    });
    bool closed = false;
    QString seenLast;
    QStringList seenAfterClose;
    AtEveryDispatch closeBox([&] {
        // Once for each new state: a run reading ahead also answers while
        // it waits for a file, the state of the close itself included.
        const QString seen = QStringLiteral("%1 %2").arg(f_.form->isVisible()).arg(f_.ui->L2->text());
        if (closed && seen != seenLast)
            seenAfterClose << seen;
        seenLast = seen;
        if (f_.ui->L2->text() == "20%" && !closed) {
            closed = true;
            f_.form->close(); // the title bar's close, which sets no flag
        }
    });
    run(src(), dst());
    QCOMPARE(outputs().size(), 5);
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 5个图像！"});
    QVERIFY(!StopRequested);
    // In sight with its progress through every remaining file, closed after.
    QCOMPARE(seenAfterClose, (QStringList{"1 40%", "1 60%", "1 80%", "1 100%"}));
    QVERIFY(!f_.form->isVisible());
}

void TestBatchRun::singleSaveDuringARun()
{
    ScopedScriptedDialogs dialogs;
    writeSources(3);
    const QString single = f_.filePath("single.jpg");
    dialogs.pictureAnswers = {f_.filePath("gone/x.jpg"), single};
    int clicks = 0;
    AtEveryDispatch save([&] {
        const QString shown = f_.ui->L2->text();
        if ((shown == "33%" && clicks == 0) || (shown == "66%" && clicks == 1)) {
            ++clicks;
            f_.ui->SpeedButton2->click(); // the first fails, the run goes on
        }
    });
    run(src(), dst());
    QCOMPARE(dialogs.shown, (QStringList{"不能创建文件 " + f_.filePath("gone/x.jpg") + ".", "成功缩放 3个图像！"}));
    QCOMPARE(outputs().size(), 3);
    QVERIFY(QFileInfo::exists(single));
}

void TestBatchRun::closeBoxEndsTheProgramAfterTheRun()
{
    // The real boxes and the real event loop: the closing count comes while
    // the program is already ending, and goes at once by itself.
    writeSources(3);
    f_.ui->sPath->setText(src());
    f_.ui->dPath->setText(dst());
    bool closed = false;
    bool hiddenDuringTheRun = false;
    bool answeredByHand = false;
    AtEveryDispatch watch([&] {
        if (closed && !f_.form->isVisible() && !f_.ui->P1->isHidden()) // while the run goes on
            hiddenDuringTheRun = true;
        if (f_.ui->L2->text() == "33%" && !closed) {
            closed = true;
            f_.form->close();
        }
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (!box->property("seen").toBool())
                QTimer::singleShot(3000, box, [&answeredByHand, box] {
                    answeredByHand = true;
                    box->accept();
                });
            box->setProperty("seen", true);
        }
    });
    QTimer::singleShot(0, f_.ui->GoBtn, &QPushButton::click);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(outputs().size(), 3);
    QVERIFY(!answeredByHand);
    QVERIFY(!hiddenDuringTheRun);
    QVERIFY(!f_.form->isVisible());
}

void TestBatchRun::keyAfterTheRunStartsTheNext_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("key");
    QTest::newRow("run to its end, Enter") << false << int(Qt::Key_Return);
    QTest::newRow("run to its end, space") << false << int(Qt::Key_Space);
    QTest::newRow("stopped by Enter on Stop, Enter") << true << int(Qt::Key_Return);
    QTest::newRow("stopped by Enter on Stop, space") << true << int(Qt::Key_Space);
}

void TestBatchRun::keyAfterTheRunStartsTheNext()
{
    // A keyboard user's road: Enter on Start, perhaps Enter on Stop; the
    // focus stays on Start, greyed, for the run, and is there for real
    // after it, so one more key starts the next run, which runs to its end.
    QFETCH(bool, stop);
    QFETCH(int, key);
    ScopedScriptedDialogs dialogs;
    writeSources(3);
    f_.ui->sPath->setText(src());
    f_.ui->dPath->setText(dst());
    f_.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_.form.get()));
    QWidget *focusedWhileRunning = nullptr;
    int runs = 0;
    AtEveryDispatch press([&] {
        if (!f_.ui->P1->isVisible())
            return;
        if (!focusedWhileRunning)
            focusedWhileRunning = QApplication::focusWidget();
        if (stop && runs == 0 && f_.ui->L2->text() == "33%" && !StopRequested) {
            f_.ui->StopBtn->setFocus(Qt::TabFocusReason);
            QTest::keyClick(f_.ui->StopBtn, Qt::Key_Return);
        }
    });
    f_.ui->GoBtn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f_.ui->GoBtn, Qt::Key_Return);
    ++runs;
    QCOMPARE(focusedWhileRunning, f_.ui->GoBtn);
    QCOMPARE(outputs().size(), stop ? 1 : 3);
    QStringList shown = stop ? QStringList{} : QStringList{"成功缩放 3个图像！"};
    QCOMPARE(dialogs.shown, shown);

    QCOMPARE(QApplication::focusWidget(), f_.ui->GoBtn);
    QVERIFY(f_.ui->GoBtn->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QVERIFY(f_.form->isVisible());
    QVERIFY(!StopRequested); // not Exit, but a run that ended by itself
    QCOMPARE(outputs().size(), 3);
    QCOMPARE(dialogs.shown, shown << "成功缩放 3个图像！");
    QCOMPARE(QApplication::focusWidget(), f_.ui->GoBtn);
}

// Each tree is made twice, run once one file after another and once with
// two decoders reading ahead; the files, the boxes and the counts must be
// the same.
void TestBatchRun::sourceViewNeverDecodesInARun_data()
{
    QTest::addColumn<int>("decoders");
    QTest::newRow("no decoder") << 0;
    QTest::newRow("two decoders") << 2;
}

// The source view holds each file's bytes only; covered by the output
// view, it never decodes them, and no picture is held whole.
void TestBatchRun::sourceViewNeverDecodesInARun()
{
    QFETCH(int, decoders);
    setReadAheadDecoders(decoders);
    const auto restore = qScopeGuard([] { setReadAheadDecoders(-1); });
    ScopedScriptedDialogs dialogs;
    writeSources(5);
    QStringList decoded;
    AtEveryDispatch watch([&] {
        if (f_.ui->P1->isVisible() && f_.ui->L2->text() != "0%")
            decoded << QString::number(f_.ui->sImg->picture().decodeCount()) +
                           (f_.ui->sImg->picture().hasPixels() ? "+" : "");
    });
    run(src(), dst());
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 5个图像！"});
    // At least once a file; a run reading ahead also answers while it
    // waits for one.
    QVERIFY2(decoded.size() >= 5, qPrintable(decoded.join(' ')));
    QCOMPARE(decoded, QStringList(decoded.size(), "0"));
}

void TestBatchRun::readAheadChangesNothingShown_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<int>("stopAt"); // the dispatch point that clicks Stop, 0 for none
    QTest::newRow("plain") << "plain" << 0;
    QTest::newRow("destination inside the source, names repeated") << "repeated names" << 0;
    QTest::newRow("a link in the source to an output") << "link to an output" << 0;
    QTest::newRow("the third file fails to decode") << "third fails" << 0;
    QTest::newRow("a file deleted after the scan") << "deleted after the scan" << 0;
    QTest::newRow("a budget smaller than two pictures") << "tight memory" << 0;
    // Four files in one folder: six entries scanned, then four files.
    for (int at = 1; at <= 11; ++at)
        QTest::newRow(qPrintable(QStringLiteral("Stop at dispatch point %1").arg(at))) << "plain" << at;
}

void TestBatchRun::readAheadChangesNothingShown()
{
    QFETCH(QString, tree);
    QFETCH(int, stopAt);
    const auto make = [&](const QString &root) {
        RunTree made{root + "/src/", root + "/dst/", {}};
        QDir().mkpath(root + "/src");
        QDir().mkpath(root + "/dst");
        const auto write = [&](const QString &name, const fixtures::Bytes &bytes) {
            QDir().mkpath(QFileInfo(root + "/src/" + name).path());
            fixtures::writeFile(root + "/src/" + name, bytes);
        };
        if (tree == "plain" || tree == "third fails" || tree == "deleted after the scan") {
            for (int i = 0; i < 4; ++i)
                write(QStringLiteral("p%1.jpg").arg(i), pictureOfLevel(40 + i, 20 * i));
        } else if (tree == "tight memory") {
            for (int i = 0; i < 4; ++i)
                write(QStringLiteral("p%1.jpg").arg(i), pictureOfLevel(1000 + i, 20 * i, 200));
        } else {
            // One picture of the same name in each of several folders.
            for (int i = 0; i < 5; ++i)
                write(QStringLiteral("s%1/same.jpg").arg(i), pictureOfLevel(40 + i, 30 * i));
        }
        if (tree == "third fails")
            fixtures::writeFile(listed(made.source, 2), {});
        if (tree == "deleted after the scan") {
            // Gone once the scan has listed it, before any file is
            // converted. A file that another program deletes while the run
            // goes on may already have been read ahead, and then converts.
            const QString fourth = listed(made.source, 3);
            made.atDispatch = [fourth](int at) {
                if (at == 6)
                    QFile::remove(fourth);
            };
        }
        if (tree == "repeated names") {
            // The folder listed last is the destination: every output before
            // it replaces its picture before the run reaches it.
            made.destination = QFileInfo(listed(made.source, 4)).path() + "/";
        }
        if (tree == "link to an output") {
            // Listed after outputs that replace what it points to.
            fixtures::writeFile(made.destination + "same.jpg", pictureOfLevel(20, 250));
            const QString last = QFileInfo(listed(made.source, 4)).path();
            QFile::link(made.destination + "same.jpg", last + "/link.jpg");
        }
        if (stopAt > 0)
            made.atDispatch = [stopAt, this](int at) {
                if (at == stopAt && f_.ui->StopBtn->isEnabled())
                    f_.ui->StopBtn->click();
            };
        return made;
    };

    QStringList shown[2], contents[2];
    for (int decoders : {0, 2}) {
        const QString root = f_.filePath(QStringLiteral("run%1").arg(decoders));
        const RunTree made = make(root);
        if (tree == "tight memory")
            setAvailableMemoryForTesting(std::uint64_t(1003 * 200 * 3) * 3 / 2);
        const auto restore = qScopeGuard([] {
            setAvailableMemoryForTesting(0);
            setReadAheadDecoders(-1);
        });
        setReadAheadDecoders(decoders);
        ScopedScriptedDialogs dialogs;
        // The points of a run one file after another: the scan's, and the
        // one after each file, which has moved the bar. A run reading ahead
        // also answers while it waits for a file, with the bar where the
        // point before left it; Stop there is taken after that file, so
        // those points are not counted.
        int dispatches = 0, bar = 0;
        AtEveryDispatch watch([&] {
            if (!f_.ui->P1->isVisible() || !made.atDispatch)
                return;
            if (f_.ui->L1->text() != QStringLiteral("正在获取文件列表...") && f_.ui->PB1->value() == bar)
                return;
            bar = f_.ui->PB1->value();
            made.atDispatch(++dispatches);
        });
        run(made.source, made.destination);
        const int slot = decoders == 0 ? 0 : 1;
        shown[slot] = dialogs.shown.replaceInStrings(root, "<root>");
        contents[slot] = fixtures::contentsOf(root);
    }
    QCOMPARE(shown[1], shown[0]);
    QCOMPARE(contents[1], contents[0]);
    if (stopAt == 0 && tree != "third fails" && tree != "deleted after the scan")
        QVERIFY2(shown[0].size() == 1 && shown[0][0].startsWith("成功缩放 "), qPrintable(shown[0].join('|')));
}

QTEST_MAIN(TestBatchRun)
#include "tst_batchrun.moc"
