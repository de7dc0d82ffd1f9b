// SPDX-License-Identifier: GPL-3.0-or-later
// A run as Orca speaks it, with the keys a blind user presses: Orca
// itself runs beside the window (orca_test.sh) and writes every utterance
// to its debug file, which is read here. A run of 300 files is followed
// (its progress spoken along the way, then the closing count), and Tab
// to 停止 during a run is spoken while the run goes on, and Space then is
// echoed and stops it. On its own, or where Orca does not start, it skips.
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "ReadAhead.h"
#include "WhenModal.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kFiles = 300;
// What a small photo costs its decoder beyond the fixture's own, with one
// decoder: the run then lasts as long as a run of such photos does, some
// seconds, and the window waits for each file, as it waits for photos.
constexpr int kMillisecondsPerFile = 8;

// What Orca has spoken so far, from its debug file, read as it grows.
class OrcaLog {
public:
    explicit OrcaLog(QString path) : path_(std::move(path)) {}

    QStringList spoken()
    {
        if (!log_.isOpen()) {
            log_.setFileName(path_);
            if (!log_.open(QIODevice::ReadOnly))
                return {};
        }
        static const QRegularExpression utterance(QStringLiteral("SPEECH OUTPUT: '([^']*)'"));
        // Whole lines only: Orca may be writing the last one.
        while (log_.canReadLine() || log_.bytesAvailable() > 0) {
            partial_ += log_.readLine();
            if (!partial_.endsWith('\n'))
                break;
            if (const QRegularExpressionMatch match = utterance.match(QString::fromUtf8(partial_)); match.hasMatch())
                said_ << match.captured(1).trimmed();
            partial_.clear();
        }
        return said_;
    }
    // Whether Orca speaks, after the first `from` utterances, one that
    // contains the text, within the time. The window answers Orca at once
    // meanwhile, as it does a user waiting for its words, in an event loop
    // of its own (QTest's waits look at the window every 10 ms).
    bool speaks(const QString &text, qsizetype from, int milliseconds = 15000)
    {
        const auto spokenNow = [&] {
            const QStringList said = spoken();
            return std::any_of(said.cbegin() + std::min(from, said.size()), said.cend(),
                               [&](const QString &one) { return one.contains(text); });
        };
        if (spokenNow())
            return true;
        QEventLoop loop;
        QTimer look;
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (spokenNow() || waited.elapsed() >= milliseconds)
                loop.quit();
        });
        look.start(5);
        loop.exec();
        return spokenNow();
    }

private:
    QString path_;
    QFile log_;
    QByteArray partial_;
    QStringList said_;
};

// A key as the keyboard gives it: through the X server (XTest), to the
// window that has the keyboard, so that Orca hears it as it hears a user's
// (its log's "KEYBOARD_EVENT") before the window gets it.
bool press(const char *key)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)}) == 0;
}

} // namespace

class TestOrca : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup() { f_.stop(); }

    void runIsFollowed();
    void stopIsHeard();

private:
    void prepareRun();

    fixtures::FormFixture f_;
    std::unique_ptr<OrcaLog> orca_;
};

void TestOrca::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("ORCA_DEBUG_FILE"))
        QSKIP("needs Orca, a display and a session bus: run by orca_test.sh");
    orca_ = std::make_unique<OrcaLog>(qEnvironmentVariable("ORCA_DEBUG_FILE"));
    // Orca's first words once it has started.
    if (!QTest::qWaitFor([this] { return !orca_->spoken().isEmpty(); }, 60000))
        QSKIP("Orca did not start here");
    pixalune::setReadAheadDecoders(1);
    pixalune::setDecoderHandOverHookForTesting([](std::size_t) { QThread::msleep(kMillisecondsPerFile); });
}

void TestOrca::cleanupTestCase()
{
    pixalune::setDecoderHandOverHookForTesting({});
    pixalune::setReadAheadDecoders(-1);
}

void TestOrca::init()
{
    QVERIFY(f_.start());
    f_.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_.form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
}

void TestOrca::prepareRun()
{
    const QString source = f_.filePath("src"), destination = f_.filePath("dst");
    QVERIFY(QDir().mkpath(source) && QDir().mkpath(destination));
    const fixtures::Bytes jpeg = fixtures::makeJpeg({});
    for (int i = 0; i < kFiles; ++i)
        fixtures::writeFile(source + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0')), jpeg);
    QVERIFY(f_.form->setFolder(TForm1::Folder::Source, source));
    QVERIFY(f_.form->setFolder(TForm1::Folder::Destination, destination));
    // Orca on the window, as a user who has just come to it hears it.
    const qsizetype before = orca_->spoken().size();
    f_.ui->GoBtn->setFocus(Qt::TabFocusReason);
    QVERIFY2(orca_->speaks(QStringLiteral("开始"), before, 30000), qPrintable(orca_->spoken().mid(before).join(" | ")));
}

void TestOrca::runIsFollowed()
{
    // Space on 开始; the run is spoken as it goes, then its closing box.
    prepareRun();
    const qsizetype before = orca_->spoken().size();
    bool answered = false;
    QStringList duringBox;
    whenModal([&](QWidget *box) {
        duringBox << (orca_->speaks(QStringLiteral("成功缩放 %1个图像！").arg(kFiles), before) ? "spoken" : "silent");
        if (auto *ok = box->findChild<QPushButton *>())
            ok->click();
        answered = true;
    });
    QElapsedTimer took;
    took.start();
    QVERIFY(press("space"));
    QTRY_VERIFY_WITH_TIMEOUT(answered, 120000);
    const QStringList said = orca_->spoken().mid(before);
    qInfo("Orca during the run of %d files (%lld ms): %s", kFiles, took.elapsed(), qPrintable(said.join(" | ")));
    QCOMPARE(duringBox, QStringList{"spoken"});
    // The progress: the status line or the percentage, at least three
    // times before the closing count, which comes last of them.
    static const QRegularExpression progress(QStringLiteral("正在处理：|^\\d+%$|\\b\\d+%$"));
    const qsizetype closing = std::find_if(said.cbegin(), said.cend(),
                                           [](const QString &one) { return one.contains(QStringLiteral("成功缩放 ")); }) -
                              said.cbegin();
    QVERIFY(closing < said.size());
    const qsizetype progressSpoken = std::count_if(said.cbegin(), said.cbegin() + closing,
                                                   [](const QString &one) { return progress.match(one).hasMatch(); });
    QVERIFY2(progressSpoken >= 3, qPrintable(said.join(" | ")));
    QVERIFY2(std::none_of(said.cbegin() + closing + 1, said.cend(),
                          [](const QString &one) { return progress.match(one).hasMatch(); }),
             qPrintable(said.join(" | ")));
}

void TestOrca::stopIsHeard()
{
    // Space on 开始, then, half a second into the run, Tab to 停止, which
    // Orca speaks while the run goes on, and Space, which Orca echoes and
    // which stops the run.
    prepareRun();
    const qsizetype before = orca_->spoken().size();
    qsizetype afterTab = 0, afterSpace = 0;
    QElapsedTimer sinceRun, sinceTab;
    qint64 stopTook = -1;
    enum { Waiting, Running, Tabbed, Pressed } step = Waiting;
    bool heardStop = false, pressed = true;
    connect(f_.ui->StopBtn, &QPushButton::clicked, this, [&] { stopTook = sinceTab.elapsed(); });
    QTimer keys;
    connect(&keys, &QTimer::timeout, this, [&] {
        if (step == Waiting && f_.ui->P1->isVisible()) {
            step = Running;
            sinceRun.start();
        } else if (step == Running && sinceRun.elapsed() >= 500) {
            step = Tabbed;
            afterTab = orca_->spoken().size();
            sinceTab.start();
            pressed = press("Tab") && pressed;
        } else if (step == Tabbed && f_.ui->StopBtn->hasFocus()) {
            // As a user does: Space once 停止 is heard.
            step = Pressed;
            heardStop = orca_->speaks(QStringLiteral("停止"), afterTab, 60000);
            afterSpace = orca_->spoken().size();
            pressed = press("space") && pressed;
        }
    });
    keys.start(5);
    QVERIFY(press("space"));
    QTRY_VERIFY_WITH_TIMEOUT(step == Pressed && StopRequested && !f_.ui->P1->isVisible(), 60000);
    keys.stop();
    QVERIFY(pressed);
    QVERIFY2(!QApplication::activeModalWidget(), "a stopped run showed a box");
    QVERIFY2(heardStop, qPrintable(orca_->spoken().mid(before).join(" | ")));
    // The key itself, as Orca echoes a key a user presses.
    QVERIFY2(orca_->speaks(QStringLiteral("space"), afterSpace), qPrintable(orca_->spoken().mid(afterSpace).join(" | ")));
    const QStringList said = orca_->spoken().mid(before);
    qInfo("Orca during the stopped run: %s; from Tab to Stop: %lld ms", qPrintable(said.join(" | ")), stopTook);
    // Within the time the reader took to speak it and a key's round trip
    // through it: not held up by a reader that has fallen behind.
    QVERIFY2(stopTook >= 0 && stopTook < 20000, qPrintable(QString::number(stopTook)));
}

QTEST_MAIN(TestOrca)
#include "tst_orca.moc"
