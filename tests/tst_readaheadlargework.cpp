// SPDX-License-Identifier: GPL-3.0-or-later
// Large work (a progressive file's coefficients) side by side where memory
// allows: decoders hold it together only up to a sum that follows what the
// system can give, put off a file whose work does not fit rather than wait
// for it, and count the run's own conversion's work beside theirs
// (MemoryLedger.h).
#include "DecoderSeams.h"
#include "JpegFixtures.h"
#include "Memory.h"
#include "MemoryLedger.h"
#include "ReadAhead.h"
#include "ReadAheadFixtures.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace pixalune;
using fixtures::inodeOf;
using fixtures::kTarget;
using fixtures::loadedOutcome;
using fixtures::outcomeOf;

namespace {

// A progressive 4:4:4 file, whose coefficients are 6 bytes a pixel.
fixtures::Bytes progressiveJpeg(int width, int height)
{
    return fixtures::makeJpeg({.width = width, .height = height, .progressive = true, .hSampling = 1,
                               .vSampling = 1, .sample = fixtures::flatSample});
}

} // namespace

class TestReadAheadLargeWork : public QObject, fixtures::ReadAheadFixture {
    Q_OBJECT

private slots:
    void init() { QVERIFY(makeFolder()); }
    void cleanup() { seam::reset(); }

    void largeWorkInHandHoldsNoOtherDecoderUp_data();
    void largeWorkInHandHoldsNoOtherDecoderUp();
    void theRunsOwnLargeWorkCounts();
    void aHoldingThatCannotBeMadeCountsNothing();
};

void TestReadAheadLargeWork::largeWorkInHandHoldsNoOtherDecoderUp_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("budgetMiB");
    QTest::addColumn<int>("largeDoneMeanwhile");
    // 4:4:4 coefficients of 1600 x 1800 are 16.5 MiB, of 1600 x 5600 51 MiB,
    // of 1600 x 7200 66 MiB. Large work held at once may come to an eighth
    // of what the system can give, never less than 64 MiB (MemoryLedger.h).
    QTest::newRow("two within 64 MiB at once, where 512 MiB is left") << 1800 << 512 << 1;
    QTest::newRow("two over 64 MiB one after the other, where 512 MiB is left") << 5600 << 512 << 0;
    QTest::newRow("each over 64 MiB, alone, where 512 MiB is left") << 7200 << 512 << 0;
    QTest::newRow("two within an eighth at once, where 1 GiB is left") << 5600 << 1024 << 1;
}

void TestReadAheadLargeWork::largeWorkInHandHoldsNoOtherDecoderUp()
{
    QFETCH(int, height);
    QFETCH(int, budgetMiB);
    QFETCH(int, largeDoneMeanwhile);
    // Two progressive files whose coefficients are large work, then small
    // ones. While one decoder is held in decoding whichever large one it
    // started first (alone, even above the sum), the other decodes the
    // second beside it where the two fit in the large work's sum; where
    // not, it puts that one off (Claimed to Deferred, Decoders.h) and goes
    // on with the small ones, and takes it up again once the first is done.
    setAvailableMemoryForTesting(std::uint64_t(budgetMiB) << 20);
    FileList sources;
    std::vector<std::string> outputs;
    for (int width : {1600, 1601}) {
        const QString name = QStringLiteral("large%1.jpg").arg(width);
        fixtures::writeFile(dir_->filePath(name), progressiveJpeg(width, height));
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

// The run loads a large progressive file itself (an earlier output
// replaces it) while a decoder comes to another: the run's conversion
// counts its large work until the run's next take, so the decoder puts its
// file off and goes on with the next rather than hold both at once; the
// run's next take lets it take the file up, read once.
void TestReadAheadLargeWork::theRunsOwnLargeWorkCounts()
{
    // 51 MiB of coefficients each: two are over 64 MiB, all the sum where
    // 512 MiB is left.
    setAvailableMemoryForTesting(std::uint64_t(512) << 20);
    fixtures::writeFile(dir_->filePath("first.jpg"), fixtures::plainJpeg(30, 1));
    fixtures::writeFile(dir_->filePath("own.jpg"), progressiveJpeg(1600, 5600));
    fixtures::writeFile(dir_->filePath("large.jpg"), progressiveJpeg(1601, 5600));
    fixtures::writeFile(dir_->filePath("last.jpg"), fixtures::plainJpeg(31, 2));
    const FileList sources{path("first.jpg"), path("own.jpg"), path("large.jpg"), path("last.jpg")};
    // The first output replaces own.jpg, which the run then loads at its turn.
    const std::vector<std::string> outputs{path("own.jpg"), path("out/own.jpg"), path("out/large.jpg"),
                                           path("out/last.jpg")};
    QStringList expected;
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    std::mutex mutex;
    std::vector<std::size_t> handedOver;
    std::promise<void> lastDone;
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        const std::lock_guard lock(mutex);
        handedOver.push_back(index);
        if (index == 3)
            lastDone.set_value();
    });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    // The decoder comes to large.jpg only once the run has taken own.jpg.
    seam::heldUpLook = inodeOf(sources[2]);
    bool lookLetGo = false;
    const auto letGo = qScopeGuard([&] {
        if (!lookLetGo)
            seam::letGo.release();
    });

    ReadAhead readAhead(sources, outputs, 1, kTarget);
    QCOMPARE(outcomeOf([&] { return readAhead.take(0); }), expected[0]);
    QVERIFY(seam::lookHeldUp.try_acquire_for(std::chrono::seconds(60)));
    Picture own; // the run converts it, and holds it until its next take
    QCOMPARE(outcomeOf([&] { return readAhead.take(1); }, &own), expected[1]);
    seam::heldUpLook = 0;
    seam::letGo.release();
    lookLetGo = true;
    // The backstop only keeps a fault from hanging.
    const bool ahead = lastDone.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    {
        const std::lock_guard lock(mutex);
        QVERIFY2(ahead, "the decoder waited for the run's large work");
        QCOMPARE(handedOver, (std::vector<std::size_t>{0, 3}));
    }
    seam::countedFile = inodeOf(sources[2]);
    for (std::size_t i = 2; i < sources.size(); ++i)
        QCOMPARE(outcomeOf([&] { return readAhead.take(i); }), expected[int(i)]);
    QCOMPARE(seam::readsCounted.exchange(0), 0);
}

// A holding is made under the ledger's mutex. Where its shared state
// cannot be allocated, the holding made a moment before goes at once: the
// bad_alloc reaches the caller with nothing counted, and the mutex is not
// taken a second time by the thread that holds it.
void TestReadAheadLargeWork::aHoldingThatCannotBeMadeCountsNothing()
{
    const std::shared_ptr<MemoryLedger> ledger = MemoryLedger::make();
    std::promise<bool> threw;
    std::future<bool> answered = threw.get_future();
    // On a thread of its own, left behind if it deadlocks.
    std::thread([ledger, threw = std::move(threw)]() mutable {
        bool failed = false;
        {
            const std::lock_guard lock(ledger->mutex);
            seam::allocationsHereBeforeOneFails = 1; // the holding passes, its shared state fails
            try {
                (void)ledger->hold(std::uint64_t(30) << 20);
            } catch (const std::bad_alloc &) {
                failed = true;
            }
            seam::allocationsHereBeforeOneFails = -1;
        }
        threw.set_value(failed);
    }).detach();
    QVERIFY2(answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready,
             "the holding that could not be made took the ledger's mutex again");
    QVERIFY(answered.get());
    {
        const std::lock_guard lock(ledger->mutex);
        QCOMPARE(ledger->reserved(), std::uint64_t(0));
        QCOMPARE(ledger->held(), std::size_t(0));
    }
    // And the ledger goes on counting.
    Holding holding;
    {
        const std::lock_guard lock(ledger->mutex);
        holding = ledger->hold(1000);
        QCOMPARE(ledger->reserved(), std::uint64_t(1000));
    }
    holding.reset();
    const std::lock_guard lock(ledger->mutex);
    QCOMPARE(ledger->reserved(), std::uint64_t(0));
}

QTEST_MAIN(TestReadAheadLargeWork)
#include "tst_readaheadlargework.moc"
