// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window keeps a screen reader waiting during a run: while
// runs of photos go on, a thread of this program calls into the window
// over the accessibility bus, on a connection of its own, as a reader does
// (the root's ChildCount, which the window's thread answers), a call every
// 10 ms or as soon as the one before is answered, and times each round
// trip. Prints, for each run, how long
// it took, how many calls it answered and their median, 95th percentile
// and longest wait, in milliseconds.
// Needs a display and a session bus with the accessibility bus on it;
// bench/atspi-latency runs it beside Orca through tests/orca_test.sh.
//   pixalune-bench-atspi [RUNS [FILES [WIDTH HEIGHT]]]
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "WhenModal.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr double kPeriodMs = 10;

// Calls the window's accessible root until told to stop, keeping the
// round trips made while a run lasts.
class Caller : public QThread {
public:
    Caller(QString address, QString service) : address_(std::move(address)), service_(std::move(service)) {}

    std::atomic<bool> during{false};
    std::atomic<bool> done{false};

    std::vector<double> takeTimes()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(times_, {});
    }

protected:
    void run() override
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("latency-probe"));
        while (!done) {
            QDBusMessage call = QDBusMessage::createMethodCall(service_, QStringLiteral("/org/a11y/atspi/accessible/root"),
                                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("Get"));
            call << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("ChildCount");
            const bool counted = during;
            QElapsedTimer took;
            took.start();
            const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
            const double ms = double(took.nsecsElapsed()) / 1e6;
            if (reply.type() != QDBusMessage::ReplyMessage && !done)
                std::fprintf(stderr, "call failed: %s\n", qPrintable(reply.errorMessage()));
            else if (counted && during) {
                const std::lock_guard lock(mutex_);
                times_.push_back(ms);
            }
            // A call every 10 ms at most, so that a window answering sooner
            // is not asked more often than one that answers late, and the
            // runs of the two do the same work.
            if (ms < kPeriodMs)
                QThread::usleep((unsigned long)((kPeriodMs - ms) * 1000));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("latency-probe"));
    }

private:
    QString address_, service_;
    std::mutex mutex_;
    std::vector<double> times_;
};

double percentile(std::vector<double> values, double part)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(part * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int files = argc > 2 ? std::atoi(argv[2]) : 300;
    const int width = argc > 4 ? std::atoi(argv[3]) : 1600, height = argc > 4 ? std::atoi(argv[4]) : 1200;

    fixtures::FormFixture f;
    if (!f.start())
        return 2;
    f.form->activateWindow();
    if (!QTest::qWaitForWindowActive(f.form.get()))
        return 2;
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000)) {
        std::fprintf(stderr, "the window's accessibility did not start\n");
        return 77;
    }
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
        QStringLiteral("GetAddress")));
    // The connection Qt's bridge answers readers on.
    const QDBusConnection bridge(QStringLiteral("a11y"));
    if (!address.isValid() || !bridge.isConnected()) {
        std::fprintf(stderr, "no accessibility bus here\n");
        return 77;
    }

    const QString source = f.filePath(QStringLiteral("src")), destination = f.filePath(QStringLiteral("dst"));
    QDir().mkpath(source);
    QDir().mkpath(destination);
    fixtures::JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.sample = fixtures::textureSample;
    const fixtures::Bytes jpeg = fixtures::makeJpeg(recipe);
    for (int i = 0; i < files; ++i)
        fixtures::writeFile(source + QStringLiteral("/p%1.jpg").arg(i, 4, 10, QLatin1Char('0')), jpeg);
    f.form->setFolder(TForm1::Folder::Source, source);
    f.form->setFolder(TForm1::Folder::Destination, destination);

    Caller caller(address.value(), bridge.baseService());
    caller.start();
    std::printf("run\tms\tcalls\tmedian\tp95\tmax\n");
    for (int run = 1; run <= runs; ++run) {
        bool answered = false;
        whenModal([&](QWidget *box) {
            caller.during = false;
            if (auto *ok = box->findChild<QPushButton *>())
                ok->click();
            answered = true;
        });
        QElapsedTimer took;
        took.start();
        caller.during = true;
        f.ui->GoBtn->click();
        caller.during = false;
        const qint64 ms = took.elapsed();
        if (!answered)
            return 1;
        const std::vector<double> times = caller.takeTimes();
        std::printf("%d\t%lld\t%zu\t%.2f\t%.2f\t%.2f\n", run, ms, times.size(), percentile(times, 0.5),
                    percentile(times, 0.95), times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
        std::fflush(stdout);
        // Over outputs of the run before: the same work each time.
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
    }
    // The window answers the last call while the caller ends.
    caller.done = true;
    return QTest::qWaitFor([&] { return caller.isFinished(); }, 60000) ? 0 : 1;
}
