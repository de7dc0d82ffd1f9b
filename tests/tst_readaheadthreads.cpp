// SPDX-License-Identifier: GPL-3.0-or-later
// The read-ahead's threads in trouble and at the run's end: a decoder
// short of memory or of descriptors leaves the file to the run, and ending
// the run waits neither for a read or a look at a file held up nor for a
// whole encoding, nor lets a decoder left in such a call touch the run
// once it returns, nor needs memory of its own. Waiting for a decoder, the
// run's thread is free for its window.
#include "DecoderSeams.h"
#include "JpegFixtures.h"
#include "ReadAhead.h"
#include "ReadAheadFixtures.h"

#include <QDir>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

using namespace pixalune;
using fixtures::inodeOf;
using fixtures::kTarget;
using fixtures::plainJpeg;

namespace {

// The threads this process runs now.
int threadsRunning() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Holds a decoder up in its read of the file, or in its look at it.
void holdUp(bool look, ino_t file) { (look ? seam::heldUpLook : seam::heldUpFile) = file; }
bool heldUp(bool look)
{
    return (look ? seam::lookHeldUp : seam::readHeldUp).try_acquire_for(std::chrono::seconds(60));
}
void letGo()
{
    seam::heldUpFile = 0;
    seam::heldUpLook = 0;
    seam::letGo.release();
}

} // namespace

class TestReadAheadThreads : public QObject, fixtures::ReadAheadFixture {
    Q_OBJECT

    // The calls a decoder may be held up in: its read of a file, and its
    // look at the file before it.
    static void heldUpCalls();

private slots:
    void init() { QVERIFY(makeFolder()); }
    void cleanup() { seam::reset(); }

    void decoderTroubleIsNotTheFiles();
    void endsWithoutWaitingForAHeldUpCall_data() { heldUpCalls(); }
    void endsWithoutWaitingForAHeldUpCall();
    void endingStopsAnEncodingAtItsNextRow();
    void endsWithNoMemoryLeft();
    void aDecoderLetGoTouchesNothingOfTheRun_data() { heldUpCalls(); }
    void aDecoderLetGoTouchesNothingOfTheRun();
    void troubleOpeningIsNotTheFiles_data();
    void troubleOpeningIsNotTheFiles();
    void waitingLeavesTheRunsThreadFree();
};

// Memory running out in a decoder's own work is no failure of the file: the
// run loads the file at its turn, as it would without a read-ahead.
void TestReadAheadThreads::decoderTroubleIsNotTheFiles()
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

void TestReadAheadThreads::heldUpCalls()
{
    QTest::addColumn<bool>("look");
    QTest::newRow("in a read") << false;
    QTest::newRow("in a look at the file") << true;
}

// A file on a file system that does not answer (a network share gone
// away) holds its decoder up in a read, or before that in its look at the
// file; ending the run (Stop, Exit, the last file done) must not wait for
// it, and takes effect within a second.
void TestReadAheadThreads::endsWithoutWaitingForAHeldUpCall()
{
    QFETCH(bool, look);
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(16, 0));
    fixtures::writeFile(dir_->filePath("slow.jpg"), plainJpeg(20, 1));
    const FileList sources{path("first.jpg"), path("slow.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/slow.jpg")};
    holdUp(look, inodeOf(sources[1]));

    std::atomic<bool> ended{false};
    std::atomic<bool> waitedFor{false};
    std::thread backstop;
    {
        ReadAhead readAhead(sources, outputs, 2, kTarget);
        (void)readAhead.take(0).picture;
        QVERIFY(heldUp(look));
        // Lets the call go after a second in any case, so that a read-ahead
        // that waits for it fails this test rather than hanging it.
        backstop = std::thread([&] {
            for (int i = 0; i < 1000 && !ended.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            waitedFor = !ended.load();
            letGo();
        });
        // The run stops here, before the slow file's turn.
    }
    ended = true;
    backstop.join();
    QVERIFY(!waitedFor);
}

// Ending the run while a decoder encodes: the encoder stops at its next
// row, so the run's thread waits for a row, not for the whole encoding.
void TestReadAheadThreads::endingStopsAnEncodingAtItsNextRow()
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

// A run may end (Stop, Exit, a failure) just as memory runs out, with
// files converted ahead and not taken: letting those go must need no
// memory, as ending in a destructor cannot fail. The run keeps what it
// took, the same as loading each file at its turn.
void TestReadAheadThreads::endsWithNoMemoryLeft()
{
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(4, sources, outputs);
    QStringList expected, taken;
    for (const std::string &source : sources)
        expected << fixtures::loadedOutcome(source);
    // One decoder settles each file before it starts on the next, so once
    // it hands file 2 over, file 1 waits in its slot, ready.
    std::binary_semaphore secondReady{0};
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        if (index == 2)
            secondReady.release();
    });
    const auto restore = qScopeGuard([] {
        seam::failAllocationsHere = false;
        setDecoderHandOverHookForTesting({});
    });
    auto readAhead = std::make_unique<ReadAhead>(sources, outputs, 1, kTarget);
    taken << fixtures::outcomeOf([&] { return readAhead->take(0); });
    QVERIFY(secondReady.try_acquire_for(std::chrono::seconds(60)));
    seam::failAllocationsHere = true;
    readAhead.reset();
    seam::failAllocationsHere = false;
    QCOMPARE(taken, expected.mid(0, 1));
}

// A decoder let go inside a read or a look at its file outlives the run's
// object: once the call returns it must end without touching anything of
// the run (the test hook in force by then least of all) and without going
// on to another step.
void TestReadAheadThreads::aDecoderLetGoTouchesNothingOfTheRun()
{
    QFETCH(bool, look);
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(16, 0));
    fixtures::writeFile(dir_->filePath("slow.jpg"), plainJpeg(20, 1));
    const FileList sources{path("first.jpg"), path("slow.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/slow.jpg")};
    const int before = threadsRunning();
    holdUp(look, inodeOf(sources[1]));
    setDecoderHandOverHookForTesting([](std::size_t) {});
    {
        ReadAhead readAhead(sources, outputs, 2, kTarget);
        (void)readAhead.take(0).picture;
        QVERIFY(heldUp(look));
    }
    // What the process installs after the run is none of the run's business.
    std::atomic<int> calledAfterTheRun{0};
    setDecoderHandOverHookForTesting([&](std::size_t) { ++calledAfterTheRun; });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    letGo();
    // The backstop only keeps a fault from hanging.
    for (int i = 0; i < 20000 && threadsRunning() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(threadsRunning(), before);
    QCOMPARE(calledAfterTheRun.load(), 0);
}

void TestReadAheadThreads::troubleOpeningIsNotTheFiles_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("out of descriptors") << EMFILE;
    QTest::newRow("the system out of descriptors") << ENFILE;
    QTest::newRow("out of memory") << ENOMEM;
}

// A decoder that cannot open a file for want of descriptors or memory
// leaves it to the run, which opens it at its turn.
void TestReadAheadThreads::troubleOpeningIsNotTheFiles()
{
    QFETCH(int, error);
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(5, sources, outputs);
    seam::failDecoderOpens = error;
    const QString difference = differenceFromLoadingEach(sources, outputs, 2);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The run waiting for a file a decoder is still making: the window answers
// its user meanwhile, at short intervals, with the ledger free for what it
// does (it may ask what is held), and the run gets the file as it would
// have without waiting.
void TestReadAheadThreads::waitingLeavesTheRunsThreadFree()
{
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(3, sources, outputs);
    QStringList expected, taken;
    for (const std::string &source : sources)
        expected << fixtures::loadedOutcome(source);
    std::binary_semaphore secondGoes{0};
    setDecoderHandOverHookForTesting([&](std::size_t index) {
        if (index == 1)
            (void)secondGoes.try_acquire_for(std::chrono::seconds(60));
    });
    const auto restore = qScopeGuard([] { setDecoderHandOverHookForTesting({}); });
    ReadAhead *self = nullptr;
    int calls = 0;
    bool ledgerFree = true;
    ReadAhead readAhead(sources, outputs, 1, kTarget, [&] {
        // From another thread, so that a lock still held fails this rather
        // than hanging it.
        auto asked = std::make_shared<std::promise<std::size_t>>();
        std::future<std::size_t> held = asked->get_future();
        std::thread([asked, self] { asked->set_value(self->picturesHeld()); }).detach();
        ledgerFree = ledgerFree && held.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (++calls == 5)
            secondGoes.release();
    });
    self = &readAhead;
    for (std::size_t index = 0; index < sources.size(); ++index)
        taken << fixtures::outcomeOf([&] { return readAhead.take(index); });
    QCOMPARE(taken, expected);
    QVERIFY(ledgerFree);
    QVERIFY2(calls >= 5, qPrintable(QString::number(calls)));
}

QTEST_MAIN(TestReadAheadThreads)
#include "tst_readaheadthreads.moc"
