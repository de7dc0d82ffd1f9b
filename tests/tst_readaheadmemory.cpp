// SPDX-License-Identifier: GPL-3.0-or-later
// The read-ahead within the memory the run may use: its decoders count a
// file's bytes before they read them and what a result really keeps once
// it is done, wait for room rather than fail, and leave nothing behind
// when they give way; one large picture in hand holds no other decoder up
// (large work: tst_readaheadlargework).
#include "DecoderSeams.h"
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "Memory.h"
#include "PictureFile.h"
#include "ReadAhead.h"
#include "ReadAheadFixtures.h"
#include "ScaleToJpeg.h"

#include <QDir>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pixalune;
using fixtures::inodeOf;
using fixtures::kTarget;
using fixtures::loadedOutcome;
using fixtures::outcomeOf;
using fixtures::plainJpeg;

namespace {

// A picture of many bytes that its small target keeps few of.
fixtures::Bytes grainyJpeg(int width, int height)
{
    return fixtures::makeJpeg({.width = width, .height = height, .sample = fixtures::textureSample});
}

} // namespace

class TestReadAheadMemory : public QObject, fixtures::ReadAheadFixture {
    Q_OBJECT

private slots:
    void init() { QVERIFY(makeFolder()); }
    void cleanup() { seam::reset(); }

    void waitsForMemoryAndNeverFails();
    void abandonedDecodingKeepsNothing();
    void givingWayKeepsNothingMadeMeanwhile();
    void runsAheadByMemoryNotByCount();
    void aPictureInHandHoldsNoOtherDecoderUp();
    void aFileTakenOverIsReadOnce();
    void aShrinkingResultWakesADecoder();
    void fileBytesAreHeldBeforeTheyAreRead();
};

void TestReadAheadMemory::waitsForMemoryAndNeverFails()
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

void TestReadAheadMemory::abandonedDecodingKeepsNothing()
{
    const Picture picture = fixtures::pictureOf(plainJpeg(64, 5));
    const std::atomic<bool> abandon{true};
    QCOMPARE(picture.decode(&abandon).kind, CodecStatus::Abandoned);
    QCOMPARE(picture.decodeCount(), 0);
    // Nothing was kept, so a later drawing decodes it as usual.
    QCOMPARE(picture.pixels().width, 64);
    QCOMPARE(picture.decodeCount(), 1);
}

// The run's own picture needs the memory of what was read ahead; a decoder
// that hands a picture over while the read-ahead gives way must not leave
// it behind, holding its share: leaveTheRest() has made its slot Left, and
// settle() leaves such a slot as it is (Decoders.h).
void TestReadAheadMemory::givingWayKeepsNothingMadeMeanwhile()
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

// A free decoder goes on to the next file while the run has not yet taken
// those before it: how far it runs ahead is bounded by memory, not by a
// count, so one large picture does not leave the other cores idle.
void TestReadAheadMemory::runsAheadByMemoryNotByCount()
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
void TestReadAheadMemory::aPictureInHandHoldsNoOtherDecoderUp()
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

// Memory is short for the next file, so its decoder waits with the file
// read; the run takes the file over at its turn and must not read it again
// (Claimed, Waiting, Taken in the table at the top of Decoders.h).
void TestReadAheadMemory::aFileTakenOverIsReadOnce()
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

// One decoder holds the first file's whole conversion, the other waits for
// room for the second. Once the first result is done it keeps far less
// than was held for it, and the waiting decoder must go on at once, not at
// the run's next take: the ledger's resize() notifies freed, and the slot
// goes from Waiting to Claimed again (Decoders.h).
void TestReadAheadMemory::aShrinkingResultWakesADecoder()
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

// Two decoders, and two files whose bytes fit in memory one at a time:
// whichever a decoder reads first, the other is not read while the first
// one's bytes are held, though each read alone would fit.
void TestReadAheadMemory::fileBytesAreHeldBeforeTheyAreRead()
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
    seam::eitherHeldUp[1] = inodeOf(sources[1]);
    seam::eitherHeldUp[0] = inodeOf(sources[0]);

    ReadAhead readAhead(sources, outputs, 2, kTarget);
    QVERIFY(seam::readHeldUp.try_acquire_for(std::chrono::seconds(60)));
    // Time for the other decoder to read the other file, were it to.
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

QTEST_MAIN(TestReadAheadMemory)
#include "tst_readaheadmemory.moc"
