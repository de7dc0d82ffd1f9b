// SPDX-License-Identifier: GPL-3.0-or-later
// The read-ahead on its own: what the run takes at each turn is what
// loading the file at that turn would give, failures included, however many
// decoders work ahead, whatever earlier outputs replace, and within the
// memory the run may use.
#include "DecoderSeams.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "Memory.h"
#include "PictureFile.h"
#include "ReadAhead.h"
#include "ReadAheadFixtures.h"
#include "SaveJpeg.h"
#include "ScaleToJpeg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

using namespace pixalune;
using fixtures::inodeOf;
using fixtures::kTarget;
using fixtures::loadedOutcome;
using fixtures::outcomeOf;
using fixtures::plainJpeg;

namespace {

// A file cut off in its entropy data, which decodes with the library's recovery.
fixtures::Bytes halfOf(fixtures::Bytes jpeg)
{
    jpeg.resize(jpeg.size() / 2);
    return jpeg;
}

} // namespace

class TestReadAhead : public QObject, fixtures::ReadAheadFixture {
    Q_OBJECT

private slots:
    void init() { QVERIFY(makeFolder()); }
    void cleanup() { seam::reset(); }

    void sameAsLoadingAtItsTurn_data();
    void sameAsLoadingAtItsTurn();
    void sourceReplacedByAnEarlierOutput_data();
    void sourceReplacedByAnEarlierOutput();
    void waitsForMemoryAndNeverFails();
    void abandonedDecodingKeepsNothing();
    void usesTheCoresItMayRunOn();
    void whatEarlierOutputsChange_data();
    void whatEarlierOutputsChange();
    void sourceReplacedTwice_data();
    void sourceReplacedTwice();
    void threadsThatCannotStart_data();
    void threadsThatCannotStart();
    void decoderTroubleIsNotTheFiles();
    void givingWayKeepsNothingMadeMeanwhile();
    void endsWithoutWaitingForAHeldUpRead();
    void runsAheadByMemoryNotByCount();
    void aPictureInHandHoldsNoOtherDecoderUp();
    void largeWorkInHandHoldsNoOtherDecoderUp_data();
    void largeWorkInHandHoldsNoOtherDecoderUp();
    void conversionFailuresAtTheirStep_data();
    void conversionFailuresAtTheirStep();
    void aFileTakenOverIsReadOnce();
    void endingStopsAnEncodingAtItsNextRow();
    void aShrinkingResultWakesADecoder();
    void aDecoderLetGoInAReadTouchesNothingOfTheRun();
    void troubleOpeningIsNotTheFiles_data();
    void troubleOpeningIsNotTheFiles();
    void fileBytesAreHeldBeforeTheyAreRead();
    void neverKilledUnderAMemoryLimit();
};

void TestReadAhead::sameAsLoadingAtItsTurn_data()
{
    QTest::addColumn<int>("decoders");
    for (int decoders : {0, 1, 2, 5})
        QTest::newRow(qPrintable(QStringLiteral("%1 decoders").arg(decoders))) << decoders;
}

void TestReadAhead::sameAsLoadingAtItsTurn()
{
    QFETCH(int, decoders);
    // Every kind of file a run meets, each outcome at its place in the list.
    const std::vector<std::pair<QString, fixtures::Bytes>> files = {
        {"colour.jpg", plainJpeg(40, 10)},
        {"gray.jpg", fixtures::makeJpeg({.width = 33, .height = 17, .components = 1})},
        {"progressive.jpg", fixtures::makeJpeg({.width = 50, .height = 20, .progressive = true})},
        {"empty.jpg", {}},                               // fails when decoded
        {"notjpeg.jpg", {'P', 'N', 'G', 0, 1, 2, 3}},    // fails when loaded
        {"cmyk.jpg", fixtures::makeJpeg({.components = 4})},
        {"cut.jpg", halfOf(fixtures::makeJpeg({.width = 64, .height = 64}))},
        {"last.jpg", plainJpeg(20, 90)},
    };
    FileList sources;
    std::vector<std::string> outputs;
    for (const auto &[name, bytes] : files) {
        fixtures::writeFile(dir_->filePath(name), bytes);
        sources.push_back(path(name));
        outputs.push_back(path("out/" + name));
    }
    sources.insert(sources.begin() + 2, path("missing.jpg"));
    outputs.insert(outputs.begin() + 2, path("out/missing.jpg"));

    QStringList expected, taken;
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    ReadAhead readAhead(sources, outputs, decoders, kTarget);
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); });
    QCOMPARE(taken, expected);
    QVERIFY(expected.contains(QStringLiteral("不能打开文件 ") + dir_->filePath("missing.jpg")));
}

void TestReadAhead::sourceReplacedByAnEarlierOutput_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the output's own path") << "path";
    QTest::newRow("a link to the output") << "link";
    QTest::newRow("a hard link to the output") << "hard link";
    QTest::newRow("a link to an output not yet made") << "dangling link";
}

// The run writes the output of file 0 over what file 1 is; file 1 must then
// be read as that output, as it is when each file is read at its turn.
void TestReadAhead::sourceReplacedByAnEarlierOutput()
{
    QFETCH(QString, how);
    const std::string output = path("dst/first.jpg");
    QVERIFY(QDir().mkpath(dir_->filePath("dst")));
    if (how != "dangling link")
        fixtures::writeFile(dir_->filePath("dst/first.jpg"), plainJpeg(30, 0));
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(40, 50));
    std::string second = output;
    if (how == "link" || how == "dangling link") {
        second = path("second.jpg");
        QCOMPARE(::symlink(output.c_str(), second.c_str()), 0);
    } else if (how == "hard link") {
        second = path("second.jpg");
        QCOMPARE(::link(output.c_str(), second.c_str()), 0);
    }
    const FileList sources{path("first.jpg"), second, path("first.jpg")};
    const std::vector<std::string> outputs{output, path("dst/second.jpg"), path("dst/third.jpg")};

    ReadAhead readAhead(sources, outputs, 3, kTarget);
    QVERIFY(outcomeOf([&] { return readAhead.take(0); }).contains('x'));
    // What the run writes for the first file: another picture than before.
    const fixtures::Bytes written = plainJpeg(70, 200);
    writeFileReplacing(output, written.data(), written.size());
    const QString expected = loadedOutcome(second);
    QCOMPARE(outcomeOf([&] { return readAhead.take(1); }), expected);
    QVERIFY(outcomeOf([&] { return readAhead.take(2); }).contains('x'));
}

void TestReadAhead::waitsForMemoryAndNeverFails()
{
    FileList sources;
    std::vector<std::string> outputs;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        fixtures::writeFile(dir_->filePath(name), plainJpeg(64, std::uint8_t(i * 10)));
        sources.push_back(path(name));
        outputs.push_back(path("out/" + name));
    }
    const std::uint64_t need = loadPicture(sources.front()).conversionNeed(kTarget.width, kTarget.height);
    QVERIFY(need > 64 * 24 * 3);
    // Room for one picture and a half: never two at once.
    const std::uint64_t budget = need + need / 2;
    setAvailableMemoryForTesting(budget);
    QStringList expected, taken;
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    ReadAhead readAhead(sources, outputs, 4, kTarget);
    Picture held; // the run keeps each picture until it takes the next
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); }, &held);
    QCOMPARE(taken, expected);
    // All that the decoders hold, files counted from before they are read,
    // stays within the budget; only the run's own pictures come on top,
    // the one it still holds and the one it loads itself at its turn.
    QVERIFY2(readAhead.mostBytesHeld() <= budget + 2 * need,
             qPrintable(QStringLiteral("%1 held, %2 a picture").arg(readAhead.mostBytesHeld()).arg(need)));
}

void TestReadAhead::abandonedDecodingKeepsNothing()
{
    const Picture picture = fixtures::pictureOf(plainJpeg(64, 5));
    const std::atomic<bool> abandon{true};
    QCOMPARE(picture.decode(&abandon).kind, CodecStatus::Abandoned);
    QCOMPARE(picture.decodeCount(), 0);
    // Nothing was kept, so a later drawing decodes it as usual.
    QCOMPARE(picture.pixels().width, 64);
    QCOMPARE(picture.decodeCount(), 1);
}

void TestReadAhead::usesTheCoresItMayRunOn()
{
    cpu_set_t all;
    QCOMPARE(::sched_getaffinity(0, sizeof all, &all), 0);
    QCOMPARE(usableCores(), CPU_COUNT(&all));
    QCOMPARE(readAheadDecoders(), usableCores());
    // Held to one core, as a user may start it with taskset.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
    const int onOne = usableCores();
    QCOMPARE(::sched_setaffinity(0, sizeof all, &all), 0);
    QCOMPARE(onOne, 1);

    setReadAheadDecoders(0);
    QCOMPARE(readAheadDecoders(), 0);
    setReadAheadDecoders(-1);
    QCOMPARE(readAheadDecoders(), usableCores());
}

void TestReadAhead::whatEarlierOutputsChange_data()
{
    // The tree, as "file PATH", "link PATH TARGET", "hard PATH FILE" or
    // "folder PATH"; the sources and outputs, each the file's turn in the run;
    // and which sources an earlier output may change.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("changed");
    const QStringList plain{"file src/a.jpg", "file dst/o.jpg"};
    QTest::newRow("unrelated") << plain << QStringList{"src/a.jpg", "src/a.jpg"}
                               << QStringList{"dst/x.jpg", "dst/y.jpg"} << "00";
    QTest::newRow("at an earlier output's name") << plain << QStringList{"src/a.jpg", "dst/o.jpg"}
                                                 << QStringList{"dst/o.jpg", "dst/y.jpg"} << "01";
    QTest::newRow("at its own output's name") << plain << QStringList{"dst/o.jpg", "src/a.jpg"}
                                              << QStringList{"dst/o.jpg", "dst/a.jpg"} << "00";
    QTest::newRow("at a later output's name") << plain << QStringList{"dst/o.jpg", "src/a.jpg"}
                                              << QStringList{"dst/z.jpg", "dst/o.jpg"} << "00";
    QTest::newRow("spelt with . and ..") << plain << QStringList{"src/a.jpg", "src/../dst/./o.jpg"}
                                         << QStringList{"dst/o.jpg", "dst/y.jpg"} << "01";
    QTest::newRow("a link to an earlier output")
        << (plain + QStringList{"link src/l.jpg dst/o.jpg"}) << QStringList{"src/a.jpg", "src/l.jpg"}
        << QStringList{"dst/o.jpg", "dst/l.jpg"} << "01";
    QTest::newRow("a link to a link at an earlier output's name")
        << QStringList{"file src/a.jpg", "file src/t.jpg", "link dst/o.jpg src/t.jpg", "link src/l.jpg dst/o.jpg"}
        << QStringList{"src/a.jpg", "src/l.jpg"} << QStringList{"dst/o.jpg", "dst/l.jpg"} << "01";
    QTest::newRow("a hard link of an earlier output")
        << (plain + QStringList{"hard src/h.jpg dst/o.jpg"}) << QStringList{"src/a.jpg", "src/h.jpg"}
        << QStringList{"dst/o.jpg", "dst/h.jpg"} << "01";
    QTest::newRow("through a folder link at an earlier output's name")
        << QStringList{"file src/a.jpg", "folder other", "file other/p.jpg", "link dst/o.jpg other"}
        << QStringList{"src/a.jpg", "dst/o.jpg/p.jpg"} << QStringList{"dst/o.jpg", "dst/p.jpg"} << "01";
    QTest::newRow("not there yet") << plain << QStringList{"src/a.jpg", "src/later.jpg"}
                                   << QStringList{"dst/o.jpg", "dst/later.jpg"} << "01";
    QTest::newRow("a link that leads nowhere yet")
        << (plain + QStringList{"link src/d.jpg dst/new.jpg"}) << QStringList{"src/a.jpg", "src/d.jpg"}
        << QStringList{"dst/new.jpg", "dst/d.jpg"} << "01";
}

void TestReadAhead::whatEarlierOutputsChange()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, outputs);
    QFETCH(QString, changed);
    QVERIFY(QDir().mkpath(dir_->filePath("src")) && QDir().mkpath(dir_->filePath("dst")));
    for (const QString &line : tree) {
        const QStringList part = line.split(' ');
        const std::string at = path(part[1]);
        if (part[0] == "file")
            fixtures::writeFile(dir_->filePath(part[1]), plainJpeg(16, 0));
        else if (part[0] == "folder")
            QVERIFY(QDir().mkpath(dir_->filePath(part[1])));
        else if (part[0] == "link")
            QCOMPARE(::symlink(path(part[2]).c_str(), at.c_str()), 0);
        else
            QCOMPARE(::link(path(part[2]).c_str(), at.c_str()), 0);
    }
    FileList sourcePaths;
    std::vector<std::string> outputPaths;
    for (const QString &source : sources)
        sourcePaths.push_back(path(source));
    for (const QString &output : outputs)
        outputPaths.push_back(path(output));
    QString found;
    for (const bool change : changedByEarlierOutputs(sourcePaths, outputPaths))
        found += change ? '1' : '0';
    QCOMPARE(found, changed);
}

void TestReadAhead::sourceReplacedTwice_data()
{
    QTest::addColumn<int>("decoders");
    for (int decoders : {1, 2, 5})
        QTest::newRow(qPrintable(QStringLiteral("%1 decoders").arg(decoders))) << decoders;
}

// Five folders, each with its own same.jpg; the folder listed last is the
// destination, so each output replaces its same.jpg once more before the
// run reaches it. Its first file stays open elsewhere, as a viewer would
// hold it, so the file system cannot give its inode number to an output.
void TestReadAhead::sourceReplacedTwice()
{
    QFETCH(int, decoders);
    QByteArray last[2];
    for (const int run : {0, 1}) {
        const QString root = QStringLiteral("run%1/").arg(run);
        FileList sources;
        std::vector<std::string> outputs;
        for (int i = 1; i <= 5; ++i) {
            const QString name = root + QStringLiteral("f%1/same.jpg").arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(dir_->filePath(name)).path()));
            fixtures::writeFile(dir_->filePath(name), plainJpeg(20 + 4 * i, std::uint8_t(40 * i)));
            sources.push_back(path(name));
        }
        for (int i = 1; i <= 5; ++i)
            outputs.push_back(sources.back());
        QFile held(dir_->filePath(root + "f5/same.jpg"));
        QVERIFY(held.open(QIODevice::ReadOnly));

        ReadAhead readAhead(sources, outputs, run == 0 ? 0 : decoders, kTarget);
        Surface surface;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const Picture picture = readAhead.take(i).picture;
            JpegImage jpeg;
            // Each output as wide as the picture it came from, so it tells
            // which one it was made of.
            scaleToJpeg(picture, surface, picture.width(), 10, 90, jpeg);
            writeFileReplacing(outputs[i], jpeg.streamData(), jpeg.streamSize());
        }
        last[run] = QFile::encodeName(QString::number(QFileInfo(held.fileName()).size())) + ' ' +
                    QByteArray::number(QImage(held.fileName()).width());
    }
    QCOMPARE(last[1], last[0]);
}

void TestReadAhead::threadsThatCannotStart_data()
{
    QTest::addColumn<int>("starting");
    QTest::newRow("none of three") << 0;
    QTest::newRow("one of three") << 1;
}

// As under a process limit on threads: the run goes on with the decoders
// that did start, or none.
void TestReadAhead::threadsThatCannotStart()
{
    QFETCH(int, starting);
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(6, sources, outputs);
    seam::threadsLeft = starting;
    const auto restore = qScopeGuard([] { seam::threadsLeft = -1; });
    std::size_t running = 0;
    const QString difference = differenceFromLoadingEach(sources, outputs, 3, &running);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(running, std::size_t(starting));
}

// Memory running out in a decoder's own work is no failure of the file: the
// run loads the file at its turn, as it would without a read-ahead.
void TestReadAhead::decoderTroubleIsNotTheFiles()
{
    FileList sources;
    std::vector<std::string> outputs;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        fixtures::writeFile(dir_->filePath(name), i == 3 ? fixtures::Bytes{'x'} : plainJpeg(30 + i, std::uint8_t(i)));
        sources.push_back(path(name));
        outputs.push_back(path("out/" + name));
    }
    seam::failDecoderAllocations = true;
    const auto restore = qScopeGuard([] { seam::failDecoderAllocations = false; });
    const QString difference = differenceFromLoadingEach(sources, outputs, 2);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The run's own picture needs the memory of what was read ahead; a decoder
// that hands a picture over while the read-ahead gives way must not leave
// it behind, holding its share.
void TestReadAhead::givingWayKeepsNothingMadeMeanwhile()
{
    QVERIFY(QDir().mkpath(dir_->filePath("dst")));
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(16, 0));
    // Replaced by the first output, so the run loads it itself at its turn.
    fixtures::writeFile(dir_->filePath("dst/first.jpg"),
                        fixtures::makeJpeg({.width = 300, .height = 200}));
    fixtures::writeFile(dir_->filePath("third.jpg"), plainJpeg(40, 9));
    const FileList sources{path("first.jpg"), path("dst/first.jpg"), path("third.jpg")};
    const std::vector<std::string> outputs{path("dst/first.jpg"), path("dst/second.jpg"), path("dst/third.jpg")};
    const std::uint64_t big = loadPicture(sources[1]).conversionNeed(kTarget.width, kTarget.height);
    const std::uint64_t small = loadPicture(sources[2]).conversionNeed(kTarget.width, kTarget.height);
    // Either fits alone; not both.
    setAvailableMemoryForTesting(big + small / 2);

    std::promise<void> atHandOver;
    std::atomic<ReadAhead *> watched{nullptr};
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        if (index != 2)
            return;
        atHandOver.set_value();
        // Held until the run has begun to give way.
        while (!watched.load() || !watched.load()->hasGivenWay())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });

    ReadAhead readAhead(sources, outputs, 2, kTarget);
    watched = &readAhead;
    (void)readAhead.take(0).picture;
    atHandOver.get_future().wait();
    const Picture own = readAhead.take(1).picture;
    QVERIFY(readAhead.hasGivenWay());
    QCOMPARE(readAhead.picturesHeld(), std::size_t(1));
    QCOMPARE(outcomeOf([&] { return readAhead.take(2); }), loadedOutcome(sources[2]));
}

// A file on a file system that does not answer (a network share gone
// away) holds its decoder up in a read; ending the run must not wait for it.
void TestReadAhead::endsWithoutWaitingForAHeldUpRead()
{
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(16, 0));
    fixtures::writeFile(dir_->filePath("slow.jpg"), plainJpeg(20, 1));
    const FileList sources{path("first.jpg"), path("slow.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/slow.jpg")};
    struct stat st {};
    QCOMPARE(::stat(sources[1].c_str(), &st), 0);
    seam::heldUpFile = st.st_ino;

    std::atomic<bool> ended{false};
    std::atomic<bool> waitedFor{false};
    std::thread backstop;
    {
        ReadAhead readAhead(sources, outputs, 2, kTarget);
        (void)readAhead.take(0).picture;
        QVERIFY(seam::readHeldUp.try_acquire_for(std::chrono::seconds(60)));
        // Lets the read go in any case, so that a read-ahead that waits for
        // it fails this test rather than hanging it.
        backstop = std::thread([&] {
            for (int i = 0; i < 20000 && !ended.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            waitedFor = !ended.load();
            seam::heldUpFile = 0;
            seam::letGo.release();
        });
        // The run stops here, before the slow file's turn.
    }
    ended = true;
    backstop.join();
    QVERIFY(!waitedFor);
}

// A free decoder goes on to the next file while the run has not yet taken
// those before it: how far it runs ahead is bounded by memory, not by a
// count, so one large picture does not leave the other cores idle.
void TestReadAhead::runsAheadByMemoryNotByCount()
{
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(6, sources, outputs);
    std::promise<void> farAhead;
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        if (index == 4)
            farAhead.set_value();
    });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    QStringList expected, taken;
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    ReadAhead readAhead(sources, outputs, 1, kTarget);
    // The run has taken nothing yet; the backstop only keeps a fault from hanging.
    QCOMPARE(farAhead.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); });
    QCOMPARE(taken, expected);
}

// While one decoder is busy with the file the run waits for, the other
// goes on ahead of it: at a large target only what the finished results
// really keep counts (their pixels, their stream), not what was held for
// them beforehand, nor the file in hand.
void TestReadAhead::aPictureInHandHoldsNoOtherDecoderUp()
{
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(6, sources, outputs);
    // 6 MB of pixels a result: the bound lets the other decoder run at
    // least three files ahead.
    const RunTarget large{1920, 1080, 85};
    std::promise<void> othersDone;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        if (index == 0)
            released.wait();
        if (index == 3)
            othersDone.set_value();
    });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    ReadAhead readAhead(sources, outputs, 2, large);
    // The backstop only keeps a fault from hanging.
    const bool ahead = othersDone.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    release.set_value();
    QVERIFY2(ahead, "the second decoder stopped behind the first file");
    for (std::size_t i = 0; i < sources.size(); ++i)
        QVERIFY(readAhead.take(i).conversion);
}

void TestReadAhead::largeWorkInHandHoldsNoOtherDecoderUp_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("largeDoneMeanwhile");
    // 4:4:4 coefficients of 1600 x 1800 are 16.5 MiB, of 1600 x 5600 51 MiB.
    QTest::newRow("two within the sum at once") << 1800 << 1;
    QTest::newRow("two over the sum one after the other") << 5600 << 0;
}

void TestReadAhead::largeWorkInHandHoldsNoOtherDecoderUp()
{
    QFETCH(int, height);
    QFETCH(int, largeDoneMeanwhile);
    // Two progressive files whose coefficients are large work, then small
    // ones. While one decoder is held in decoding whichever large one it
    // started first, the other decodes the second beside it where the two
    // fit in the large work's sum; where not, it puts that one off and goes
    // on with the small ones.
    FileList sources;
    std::vector<std::string> outputs;
    for (int width : {1600, 1601}) {
        const QString name = QStringLiteral("large%1.jpg").arg(width);
        fixtures::writeFile(dir_->filePath(name),
                            fixtures::makeJpeg({.width = width, .height = height, .progressive = true,
                                                .hSampling = 1, .vSampling = 1, .sample = fixtures::flatSample}));
        sources.push_back(path(name));
        outputs.push_back(path("out/" + name));
    }
    writePlainFiles(3, sources, outputs);
    std::mutex mutex;
    std::vector<std::size_t> handedOver;
    std::promise<void> othersDone;
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        const std::lock_guard lock(mutex);
        handedOver.push_back(index);
        if (handedOver.size() == std::size_t(3 + largeDoneMeanwhile))
            othersDone.set_value();
    });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    seam::holdDecodingFromWidth = 1600;
    ReadAhead readAhead(sources, outputs, 2, kTarget);
    seam::decodingHeld.acquire();
    // Before the read-ahead ends, which waits for the held decoder.
    bool goneOn = false;
    const auto goOn = qScopeGuard([&] {
        if (!goneOn)
            seam::decodingGoesOn.release();
    });
    // The backstop only keeps a fault from hanging.
    const bool ahead = othersDone.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    {
        const std::lock_guard lock(mutex);
        QVERIFY2(ahead, "the second decoder waited for the large work");
        const auto large = std::count_if(handedOver.begin(), handedOver.end(), [](std::size_t i) { return i < 2; });
        QCOMPARE(int(large), largeDoneMeanwhile);
        QCOMPARE(handedOver.size(), std::size_t(3 + largeDoneMeanwhile));
    }
    seam::decodingGoesOn.release();
    goneOn = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const QString expected = loadedOutcome(sources[i]);
        QCOMPARE(outcomeOf([&] { return readAhead.take(i); }), expected);
    }
}

void TestReadAhead::conversionFailuresAtTheirStep_data()
{
    QTest::addColumn<fixtures::Bytes>("bytes");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("decoding fails") << fixtures::Bytes{} << kTarget.width << kTarget.height;
    QTest::newRow("a surface below one row") << plainJpeg(30, 1) << 20 << 0;
    QTest::newRow("beyond what the encoder writes") << plainJpeg(30, 1) << 65501 << 2;
}

// Whatever the decoders did ahead, a failure at decoding leaves the surface
// made and nothing drawn and the object as it was; a target the surface or
// the encoder refuses fails the file at that step, nothing done ahead.
void TestReadAhead::conversionFailuresAtTheirStep()
{
    QFETCH(fixtures::Bytes, bytes);
    QFETCH(int, width);
    QFETCH(int, height);
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(40, 50));
    fixtures::writeFile(dir_->filePath("second.jpg"), bytes);
    const FileList sources{path("first.jpg"), path("second.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/second.jpg")};
    QStringList runs[2];
    for (const int decoders : {0, 2}) {
        const RunTarget target{width, height, 70};
        ReadAhead readAhead(sources, outputs, decoders, target);
        Surface surface;
        surface.ensureSize(5, 4);
        JpegImage jpeg;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            QString outcome;
            try {
                Prepared prepared = readAhead.take(i);
                scaleToJpeg(prepared.picture, surface, width, height, target.quality, jpeg, prepared.conversion.get());
                outcome = QStringLiteral("written");
            } catch (const Failure &failure) {
                outcome = failure.message();
            }
            const QByteArray pixels(reinterpret_cast<const char *>(surface.bits()),
                                    qsizetype(surface.stride() * std::size_t(surface.height())));
            runs[decoders == 0 ? 0 : 1]
                << outcome
                << QStringLiteral("%1x%2 %3").arg(surface.width()).arg(surface.height())
                       .arg(QCryptographicHash::hash(pixels, QCryptographicHash::Sha1).toHex())
                << QString::number(jpeg.streamSize()) + " " + QString::number(jpeg.quality());
        }
    }
    QCOMPARE(runs[1], runs[0]);
    QVERIFY2(!runs[0][3].startsWith("written"), qPrintable(runs[0].join('|')));
}

namespace {

// The threads this process runs now.
int threadsRunning() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// A picture of many bytes that its small target keeps few of.
fixtures::Bytes grainyJpeg(int width, int height)
{
    return fixtures::makeJpeg({.width = width, .height = height, .sample = fixtures::textureSample});
}

} // namespace

// Memory is short for the next file, so its decoder waits with the file
// read; the run takes the file over at its turn and must not read it again.
void TestReadAhead::aFileTakenOverIsReadOnce()
{
    fixtures::writeFile(dir_->filePath("first.jpg"), grainyJpeg(300, 200));
    fixtures::writeFile(dir_->filePath("second.jpg"), grainyJpeg(300, 200));
    const FileList sources{path("first.jpg"), path("second.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/second.jpg")};
    const QString expected = loadedOutcome(sources[1]);
    const Picture first = loadPicture(sources[0]);
    const std::uint64_t kept = first.fileBytes() + 2 * std::uint64_t(kTarget.width * kTarget.height * 3);
    const std::uint64_t need = loadPicture(sources[1]).conversionNeed(kTarget.width, kTarget.height);
    // The second file's bytes fit beside the first picture, its conversion not.
    setAvailableMemoryForTesting(need + kept / 2);
    seam::countedFile = inodeOf(sources[1]);

    ReadAhead readAhead(sources, outputs, 1, kTarget);
    Picture held;
    QVERIFY(outcomeOf([&] { return readAhead.take(0); }, &held).contains('x'));
    QCOMPARE(outcomeOf([&] { return readAhead.take(1); }), expected);
    QCOMPARE(seam::readsCounted.exchange(0), 1);
}

// Ending the run while a decoder encodes: the encoder stops at its next
// row, so the run's thread waits for a row, not for the whole encoding.
void TestReadAhead::endingStopsAnEncodingAtItsNextRow()
{
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(40, 3));
    seam::holdNextEncoding = true;
    seam::encodingGoesOnAtJoin = true;
    {
        ReadAhead readAhead({path("first.jpg")}, {path("out/first.jpg")}, 1, kTarget);
        QVERIFY(seam::encodingHeld.try_acquire_for(std::chrono::seconds(60)));
        // The run ends here; joining the decoder lets its encoder go on.
    }
    QVERIFY2(seam::rowsAfterHold.load() <= 1, qPrintable(QString::number(seam::rowsAfterHold.load())));
}

// One decoder holds the first file's whole conversion, the other waits for
// room for the second. Once the first result is done it keeps far less
// than was held for it, and the waiting decoder must go on at once, not at
// the run's next take.
void TestReadAhead::aShrinkingResultWakesADecoder()
{
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(300, 1));
    fixtures::writeFile(dir_->filePath("second.jpg"), plainJpeg(300, 2));
    const FileList sources{path("first.jpg"), path("second.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/second.jpg")};
    QStringList expected;
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    const std::uint64_t need = loadPicture(sources[0]).conversionNeed(kTarget.width, kTarget.height);
    const std::uint64_t kept = loadPicture(sources[0]).keptNeed(kTarget.width, kTarget.height);
    QVERIFY(kept < need / 2);
    // Both conversions do not fit at once; one of them beside a result does.
    setAvailableMemoryForTesting(need + need / 2);

    std::promise<void> secondDone;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        if (index == 0)
            released.wait();
        else
            secondDone.set_value();
    });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    // The second file is read once the first one's encoding holds all it needs.
    seam::heldUpFile = inodeOf(sources[1]);
    seam::holdNextEncoding = true;
    ReadAhead readAhead(sources, outputs, 2, kTarget);
    QVERIFY(seam::encodingHeld.try_acquire_for(std::chrono::seconds(60)));
    QVERIFY(seam::readHeldUp.try_acquire_for(std::chrono::seconds(60)));
    seam::heldUpFile = 0;
    seam::letGo.release();
    // Time for the second decoder to go to sleep for want of room; it goes
    // on as well if it has not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seam::encodingGoesOn.release();
    // The backstop only keeps a fault from hanging.
    const bool woken = secondDone.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    QVERIFY2(woken, "the second decoder slept on beside a finished result");
    QStringList taken;
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); });
    QCOMPARE(taken, expected);
}

// A decoder let go inside a read outlives the run's object: once its read
// returns it must end without touching anything of the run (the test hook
// in force by then least of all) and without going on to another step.
void TestReadAhead::aDecoderLetGoInAReadTouchesNothingOfTheRun()
{
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(16, 0));
    fixtures::writeFile(dir_->filePath("slow.jpg"), plainJpeg(20, 1));
    const FileList sources{path("first.jpg"), path("slow.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/slow.jpg")};
    const int before = threadsRunning();
    seam::heldUpFile = inodeOf(sources[1]);
    setDecoderHandOverHookForTesting([](std::size_t) {});
    {
        ReadAhead readAhead(sources, outputs, 2, kTarget);
        (void)readAhead.take(0).picture;
        QVERIFY(seam::readHeldUp.try_acquire_for(std::chrono::seconds(60)));
    }
    // What the process installs after the run is none of the run's business.
    std::atomic<int> calledAfterTheRun{0};
    setDecoderHandOverHookForTesting([&](std::size_t) { ++calledAfterTheRun; });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    seam::heldUpFile = 0;
    seam::letGo.release();
    // The backstop only keeps a fault from hanging.
    for (int i = 0; i < 20000 && threadsRunning() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(threadsRunning(), before);
    QCOMPARE(calledAfterTheRun.load(), 0);
}

void TestReadAhead::troubleOpeningIsNotTheFiles_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("out of descriptors") << EMFILE;
    QTest::newRow("the system out of descriptors") << ENFILE;
    QTest::newRow("out of memory") << ENOMEM;
}

// A decoder that cannot open a file for want of descriptors or memory
// leaves it to the run, which opens it at its turn.
void TestReadAhead::troubleOpeningIsNotTheFiles()
{
    QFETCH(int, error);
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(5, sources, outputs);
    seam::failDecoderOpens = error;
    const QString difference = differenceFromLoadingEach(sources, outputs, 2);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

namespace {

constexpr const char *kRunInGroup = "--run-in-memory-group";

// As many bytes as a large photograph of much detail: some 10 MB at 8000 x 6000.
std::uint8_t photographSample(int x, int y, int component)
{
    std::uint32_t grain = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u ^ std::uint32_t(component) * 97u;
    grain ^= grain >> 15;
    grain *= 0x2c1b3c6du;
    grain ^= grain >> 12;
    return std::uint8_t(std::clamp(int(fixtures::textureSample(x, y, component)) + int(grain % 48) - 24, 0, 255));
}

// What a memory cgroup of our own needs: the folder made for it, and the
// files that set its limit and take a process in. Empty when the machine
// gives none (no controller, no right to make a group).
struct MemoryGroup {
    QString folder;
    QString limitFile;
    QString procsFile;
};

MemoryGroup makeMemoryGroup(std::uint64_t limit)
{
    QFile membership(QStringLiteral("/proc/self/cgroup"));
    if (!membership.open(QIODevice::ReadOnly))
        return {};
    const QString name = QStringLiteral("/pixalune-test-%1").arg(::getpid());
    for (const QByteArray &line : membership.readAll().split('\n')) {
        const QList<QByteArray> part = line.split(':');
        if (part.size() < 3)
            continue;
        const QString group = QString::fromUtf8(part[2]);
        QString folder, limitName;
        if (part[1].split(',').contains("memory")) {
            folder = QStringLiteral("/sys/fs/cgroup/memory") + group;
            limitName = QStringLiteral("memory.limit_in_bytes");
        } else if (part[0] == "0" && part[1].isEmpty()) {
            folder = QStringLiteral("/sys/fs/cgroup") + group;
            limitName = QStringLiteral("memory.max");
        } else {
            continue;
        }
        folder = QDir::cleanPath(folder) + name;
        if (!QDir().mkdir(folder))
            continue;
        QFile limitFile(folder + "/" + limitName);
        if (!limitFile.open(QIODevice::WriteOnly) || limitFile.write(QByteArray::number(quint64(limit))) <= 0) {
            QDir().rmdir(folder);
            continue;
        }
        limitFile.close();
        // No swap to give way to, where the group has a say in it.
        for (const char *swap : {"memory.memsw.limit_in_bytes", "memory.swap.max"}) {
            QFile file(folder + "/" + swap);
            if (file.exists() && file.open(QIODevice::WriteOnly))
                file.write(swap[7] == 'm' ? QByteArray::number(quint64(limit)) : QByteArray("0"));
        }
        return {folder, limitFile.fileName(), folder + "/cgroup.procs"};
    }
    return {};
}

// The child: joins the group, then runs the files through a read-ahead
// as the window's run does (each picture held until the next is taken,
// one surface and one image object throughout), and prints each file's
// outcome on a line of its own.
int runInMemoryGroup(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    QFile procs(QString::fromLocal8Bit(argv[2]));
    if (!procs.open(QIODevice::WriteOnly) || procs.write(QByteArray::number(::getpid())) <= 0)
        return 3;
    procs.close();
    reuseFreedMemory();
    const RunTarget target{std::atoi(argv[3]), std::atoi(argv[4]), 85};
    FileList sources;
    std::vector<std::string> outputs;
    for (int i = 6; i < argc; ++i) {
        sources.push_back(argv[i]);
        outputs.push_back(std::string(argv[i]) + ".out");
    }
    ReadAhead readAhead(sources, outputs, std::atoi(argv[5]), target);
    Picture held;
    Surface surface;
    JpegImage jpeg;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        try {
            Prepared prepared = readAhead.take(i);
            held = prepared.picture;
            scaleToJpeg(held, surface, target.width, target.height, target.quality, jpeg, prepared.conversion.get());
            std::printf("converted\n");
        } catch (const Failure &failure) {
            std::printf("%s\n", failure.message().toUtf8().constData());
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

// Two decoders, and two files whose bytes fit in memory one at a time:
// the second is not read while the first one's bytes are held, though
// each read alone would fit.
void TestReadAhead::fileBytesAreHeldBeforeTheyAreRead()
{
    fixtures::writeFile(dir_->filePath("first.jpg"), grainyJpeg(1200, 800));
    fixtures::writeFile(dir_->filePath("second.jpg"), grainyJpeg(1200, 800));
    const FileList sources{path("first.jpg"), path("second.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/second.jpg")};
    QStringList expected;
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    const Picture first = loadPicture(sources[0]);
    const Picture second = loadPicture(sources[1]);
    const std::uint64_t budget = std::max(first.conversionNeed(kTarget.width, kTarget.height),
                                          second.conversionNeed(kTarget.width, kTarget.height));
    QVERIFY(first.fileBytes() + second.fileBytes() > budget);
    setAvailableMemoryForTesting(budget);
    seam::heldUpFile = inodeOf(sources[0]);
    seam::countedFile = inodeOf(sources[1]);

    ReadAhead readAhead(sources, outputs, 2, kTarget);
    QVERIFY(seam::readHeldUp.try_acquire_for(std::chrono::seconds(60)));
    // Time for the other decoder to read the second file, were it to.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int readMeanwhile = seam::readsCounted.load();
    seam::heldUpFile = 0;
    seam::letGo.release();
    QStringList taken;
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); });
    QCOMPARE(taken, expected);
    QCOMPARE(readMeanwhile, 0);
}

// Large baseline photographs and a progressive one, in turns, under a
// memory limit they do not all fit in at once: each converts or fails for
// want of memory, and the kernel never has to kill the run. Where the
// read-ahead took more than it held, some runs of this list were killed.
void TestReadAhead::neverKilledUnderAMemoryLimit()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("under a sanitizer the memory a run takes is the sanitizer's, not the program's");
#endif
    constexpr std::uint64_t kLimit = std::uint64_t(185) << 20;
    const MemoryGroup group = makeMemoryGroup(kLimit);
    if (group.folder.isEmpty())
        QSKIP("this machine lets the test make no memory cgroup of its own");
    const auto removeGroup = qScopeGuard([&] { QDir().rmdir(group.folder); });

    const QString baseline = dir_->filePath("baseline.jpg");
    const QString progressive = dir_->filePath("progressive.jpg");
    for (const QString &name : {baseline, progressive})
        fixtures::writeFile(name, fixtures::makeJpeg({.width = 8000, .height = 6000, .quality = 90,
                                                      .progressive = name == progressive,
                                                      .sample = photographSample}));
    const QStringList files{baseline, baseline, progressive, baseline, progressive, baseline, progressive};
    // Twice, as what the decoders meet at once changes from run to run.
    for (int run = 0; run < 2; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    QStringList{kRunInGroup, group.procsFile, "2000", "1500", "2"} + files);
        // Well within the test's own time, so that a child that hangs is
        // ended here rather than left behind.
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            QFAIL("the run under the limit hung");
        }
        const QString outcomes = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(QStringLiteral("killed after: ") + outcomes));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = outcomes.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), files.size());
        for (const QString &line : lines)
            QVERIFY2(line == "converted" || line == QStringLiteral("系统资源不足"), qPrintable(line));
    }
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kRunInGroup) == 0)
        return runInMemoryGroup(argc, argv);
    QGuiApplication app(argc, argv);
    TestReadAhead test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_readahead.moc"
