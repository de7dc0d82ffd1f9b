// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a screen reader follows it over AT-SPI: where the focus
// is during and after a run, what it is told of the run's progress, and
// the bar's value. Run by screenreader_test.sh under Xvfb with a session
// bus of its own; on its own, or where AT-SPI cannot be listened to from
// Python, it skips.
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "RunVoice.h"
#include "ScriptedDialogs.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace pixalune;

namespace {

// The listener in another process: it hears this one as a screen reader
// does, and answers questions about it.
class ScreenReader {
public:
    QString start()
    {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        process_.start(QStringLiteral(SYSTEM_PYTHON3),
                       {QStringLiteral(ATSPI_LISTENER), QString::number(QCoreApplication::applicationPid())});
        if (!QTest::qWaitFor([this] { return ready_ || process_.state() == QProcess::NotRunning; }, 20000))
            return QStringLiteral("the AT-SPI listener did not start");
        if (!ready_)
            return QStringLiteral("no AT-SPI listener: ") + QString::fromUtf8(process_.readAll()).trimmed();
        return {};
    }
    ~ScreenReader()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished();
    }

    // The answer to one command, or null when none came.
    QJsonValue ask(const QString &command)
    {
        const qsizetype before = answers_.size();
        process_.write((command + QLatin1Char('\n')).toUtf8());
        if (!QTest::qWaitFor([&] { return answers_.size() > before; }, 10000))
            return {};
        return answers_.last();
    }
    QStringList focused()
    {
        QStringList names;
        for (const QJsonValue &name : ask(QStringLiteral("focused")).toObject().value("focused").toArray())
            names << name.toString();
        return names;
    }
    // What reports the focus once the reader has caught up with its
    // events: the names expected, or what it says after a while.
    QStringList focusedOnceSettled(const QStringList &expected)
    {
        QStringList names;
        static_cast<void>(QTest::qWaitFor([&] { return (names = focused()) == expected; }, 5000));
        return names;
    }
    // What a screen reader speaks unasked: an announcement, or a
    // notification that shows.
    bool spoke(const QString &text) const
    {
        for (const QJsonObject &event : events_) {
            const QString type = event.value("event").toString();
            if ((type.startsWith("object:announcement") && event.value("text").toString() == text) ||
                (type.startsWith("object:state-changed:showing") && event.value("detail1").toInt() == 1 &&
                 event.value("role").toString() == "notification" && event.value("name").toString() == text))
                return true;
        }
        return false;
    }

private:
    void read()
    {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line == "\"ready\"")
                ready_ = true;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (!object.isEmpty())
                (object.contains("event") ? events_ : answers_) << object;
        }
    }

    QProcess process_;
    bool ready_ = false;
    QList<QJsonObject> events_;
    QList<QJsonObject> answers_;
};

// A key pressed and released where the focus is. QTest's own keys go to
// the shortcut map first, which under xcb takes Enter for itself.
void press(Qt::Key key)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
}

// After k of n files, as the panel shows it.
int percent(int done, int total) { return total > 0 ? done * 100 / total : 0; }

// What reaches Qt's bridge to AT-SPI, as it goes out: installed before
// any window exists, so that the window's own filter hands on to it.
struct Sent {
    qint64 at;
    const QObject *object;
    QAccessible::Event type;
    QString text; // a label's, as it was then
};
QList<Sent> sent;
QElapsedTimer sinceStart;

void recordAndSend(QAccessibleEvent *event)
{
    const auto *label = qobject_cast<const QLabel *>(event->object());
    sent.append({sinceStart.elapsed(), event->object(), event->type(), label ? label->text() : QString()});
    // Handed on as Qt would, with whatever handler called this put back.
    const QAccessible::UpdateHandler calling = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(calling);
}

// How a label is told to a reader: an announcement where Qt has them,
// else a notification that shows.
bool isTelling(QAccessible::Event type)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    return type == QAccessible::Announcement;
#else
    return type == QAccessible::ObjectShow;
#endif
}

} // namespace

class TestScreenReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { f_.stop(); }

    void focusIsWhereTheFrameIs();
    void runIsSpoken();
    void longRunIsPaced();

private:
    void prepareRun(int files);

    fixtures::FormFixture f_;
    std::unique_ptr<ScreenReader> reader_;
};

void TestScreenReader::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a display and a session bus: run by screenreader_test.sh");
    sinceStart.start();
    QAccessible::installUpdateHandler(recordAndSend);
    reader_ = std::make_unique<ScreenReader>();
    if (const QString why = reader_->start(); !why.isEmpty())
        QSKIP(qPrintable(why));
}

void TestScreenReader::init()
{
    QVERIFY(f_.start());
    f_.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_.form.get()));
    // Qt's bridge comes up once the accessibility bus is there.
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!reader_->focused().isEmpty(), 20000);
}

void TestScreenReader::prepareRun(int files)
{
    const QString source = f_.filePath("src"), destination = f_.filePath("dst");
    QVERIFY(QDir().mkpath(source) && QDir().mkpath(destination));
    for (int i = 0; i < files; ++i)
        fixtures::writeFile(source + QStringLiteral("/p%1.jpg").arg(i), fixtures::makeJpeg({}));
    QVERIFY(f_.form->setFolder(TForm1::Folder::Source, source));
    QVERIFY(f_.form->setFolder(TForm1::Folder::Destination, destination));
}

void TestScreenReader::focusIsWhereTheFrameIs()
{
    // Enter on Start, Tab and space on Stop, as in the window's own test
    // of the keys; at each step the control with the frame is the one the
    // reader is told has the focus.
    ScopedScriptedDialogs dialogs;
    prepareRun(3);
    const auto &ui = *f_.ui;
    ui.GoBtn->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(reader_->focused(), QStringList{"开始"});
    QStringList running, afterTab;
    QTimer::singleShot(0, f_.form.get(), [&] {
        running = reader_->focusedOnceSettled({"开始"});
        press(Qt::Key_Tab);
        afterTab = reader_->focusedOnceSettled({"停止"});
        press(Qt::Key_Space);
    });
    press(Qt::Key_Return);
    QCOMPARE(running, QStringList{"开始"});
    QCOMPARE(afterTab, QStringList{"停止"});
    QVERIFY(StopRequested);
    QTRY_COMPARE(reader_->focused(), QStringList{"开始"});
}

void TestScreenReader::runIsSpoken()
{
    // A short run: at every dispatch point the percentage at each new
    // tenth of the way and the list's status line have been spoken, and
    // the bar's value is the percentage the panel shows; the files' status
    // lines, which come within two seconds of the list's, are not told.
    ScopedScriptedDialogs dialogs;
    const int files = 3;
    prepareRun(files);
    const auto &ui = *f_.ui;
    const QStringList told{"正在获取文件列表...", "0%", "33%", "66%", "100%"};
    QStringList shown, heard, unheard, values;
    bool inside = false;
    QTimer everyDispatch;
    connect(&everyDispatch, &QTimer::timeout, this, [&] {
        if (inside || !ui.P1->isVisible())
            return;
        inside = true;
        for (const QString &text : {ui.L1->text(), ui.L2->text()}) {
            if (shown.contains(text))
                continue;
            shown << text;
            if (told.contains(text))
                (QTest::qWaitFor([&] { return reader_->spoke(text); }, 5000) ? heard : unheard) << text;
        }
        const QJsonArray value = reader_->ask(QStringLiteral("value 处理进度")).toObject().value("value").toArray();
        QString shownValue = QStringLiteral("%1 of 0..100").arg(percent(ui.PB1->value(), ui.PB1->maximum()));
        QString toldValue = value.size() == 3 ? QStringLiteral("%1 of %2..%3")
                                                    .arg(value[0].toDouble())
                                                    .arg(value[1].toDouble())
                                                    .arg(value[2].toDouble())
                                              : QStringLiteral("nothing");
        if (values.isEmpty() || values.last() != toldValue)
            values << toldValue;
        if (toldValue != shownValue)
            unheard << QStringLiteral("the bar at %1 tells %2").arg(shownValue, toldValue);
        inside = false;
    });
    const qsizetype before = sent.size();
    everyDispatch.start(0);
    ui.GoBtn->click();
    everyDispatch.stop();
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 3个图像！"});
    QVERIFY2(unheard.isEmpty(), qPrintable(unheard.join(" | ")));
    QCOMPARE(heard, told);
    QCOMPARE(values, (QStringList{"0 of 0..100", "33 of 0..100", "66 of 0..100", "100 of 0..100"}));
    for (int i = 0; i < files; ++i)
        QVERIFY(shown.contains(QStringLiteral("正在处理：") + f_.filePath(QStringLiteral("src/p%1.jpg").arg(i))));
    // The list's status line first, any other two seconds after the last.
    QList<Sent> statusTold;
    for (const Sent &one : sent.mid(before))
        if (one.object == ui.L1 && isTelling(one.type))
            statusTold << one;
    QVERIFY(!statusTold.isEmpty());
    QCOMPARE(statusTold.first().text, QStringLiteral("正在获取文件列表..."));
    for (qsizetype i = 1; i < statusTold.size(); ++i)
        QVERIFY2(statusTold[i].at - statusTold[i - 1].at >= RunVoice::kStatusInterval, qPrintable(statusTold[i].text));
}

void TestScreenReader::longRunIsPaced()
{
    // A run of 300 files that lasts some seconds, as photos do: what goes
    // out to a reader is the status line at most every two seconds, the
    // percentage and the bar's value at each tenth, and no other change
    // of theirs; Stop and the closing box are told as ever.
    ScopedScriptedDialogs dialogs;
    const int files = 300;
    prepareRun(files);
    const auto &ui = *f_.ui;
    QTimer slow;
    connect(&slow, &QTimer::timeout, this, [&] {
        if (ui.P1->isVisible())
            QThread::msleep(25);
    });
    slow.start(0);
    const qsizetype before = sent.size();
    QElapsedTimer took;
    took.start();
    ui.GoBtn->click();
    const qint64 lasted = took.elapsed();
    slow.stop();
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 300个图像！"});
    QList<qint64> statusTold;
    QStringList percentTold, changes;
    int barValues = 0;
    for (const Sent &one : sent.mid(before)) {
        if (one.object == ui.L1 && isTelling(one.type))
            statusTold << one.at;
        else if (one.object == ui.L2 && isTelling(one.type))
            percentTold << one.text;
        else if (one.object == ui.PB1 && one.type == QAccessible::ValueChanged)
            ++barValues;
        // Qt 6.8 also reports each new width of the status line as it
        // takes its text's (LocationChanged, AT-SPI's bounds-changed),
        // which no reader speaks.
        else if ((one.object == ui.L1 || one.object == ui.L2) && one.type != QAccessible::NameChanged &&
                 one.type != QAccessible::ObjectHide && one.type != QAccessible::LocationChanged)
            changes << QStringLiteral("%1 of %2").arg(int(one.type)).arg(one.object->objectName());
    }
    QVERIFY2(lasted > 3 * 2000, qPrintable(QString::number(lasted)));
    QVERIFY2(statusTold.size() >= 3 && statusTold.size() <= lasted / 2000 + 1,
             qPrintable(QStringLiteral("%1 in %2 ms").arg(statusTold.size()).arg(lasted)));
    for (qsizetype i = 1; i < statusTold.size(); ++i)
        QVERIFY2(statusTold[i] - statusTold[i - 1] >= RunVoice::kStatusInterval, qPrintable(QString::number(statusTold[i] - statusTold[i - 1])));
    QStringList tenths;
    for (int step = 0; step <= 100; step += 10)
        tenths << QStringLiteral("%1%").arg(step);
    QCOMPARE(percentTold, tenths);
    QCOMPARE(barValues, 11);
    QVERIFY2(changes.isEmpty(), qPrintable(changes.join(", ")));
    QVERIFY2(QTest::qWaitFor([&] { return reader_->spoke(QStringLiteral("100%")); }, 5000), "100% was not heard");
}

QTEST_MAIN(TestScreenReader)
#include "tst_screenreader.moc"
