// SPDX-License-Identifier: GPL-3.0-or-later
// Writers that meet in one folder: a sweep and a writer that still lives,
// a file that takes a name while a new picture is written for it, and what
// somebody else puts in a folder we share with them. Each writer is a
// process of its own, held at the call where the meeting matters.
#include "Failure.h"
#include "JpegFixtures.h"
#include "SaveJpeg.h"
#include "ScratchFileSystem.h"
#include "WriterProcess.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace pixalune;
using fixtures::nativePath;
using Kind = ScratchFileSystem::Kind;
Q_DECLARE_METATYPE(std::optional<Kind>)

namespace {

const fixtures::Bytes kFirst(3000, 0x11);
const fixtures::Bytes kSecond(2000, 0x22);
const fixtures::Bytes kMine(1500, 0x77);

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList stopsBefore(const QStringList &calls)
{
    QStringList options;
    for (const QString &call : calls)
        options << "--stop-before" << call;
    return options;
}

bool continueUntilStopped(WriterProcess &writer)
{
    return ::kill(writer.pid(), SIGCONT) == 0 && WIFSTOPPED(writer.wait(true));
}

bool continueUntilDone(WriterProcess &writer, int code)
{
    return ::kill(writer.pid(), SIGCONT) == 0 && exitedWith(writer.wait(), code);
}

} // namespace

class TestWriteShared : public QObject {
    Q_OBJECT

private slots:
    void init();
    void aSweepKeepsALiveWritersFile_data();
    void aSweepKeepsALiveWritersFile();
    void aFileThatTookTheNameIsNotReplaced_data();
    void aFileThatTookTheNameIsNotReplaced();

private:
    // The folder the row writes in: a scratch file system or a temporary
    // folder; false with a skip reason where it cannot be had.
    bool makePlace(const std::optional<Kind> &kind, QString *skip);
    QString dst() const { return root_ + "/dst"; }
    QString out() const { return dst() + "/out.jpg"; }

    std::unique_ptr<ScratchFileSystem> fs_;
    std::unique_ptr<QTemporaryDir> tmp_;
    QString root_;
};

void TestWriteShared::init()
{
    fs_.reset();
    tmp_.reset();
}

bool TestWriteShared::makePlace(const std::optional<Kind> &kind, QString *skip)
{
    if (kind) {
        fs_ = std::make_unique<ScratchFileSystem>(*kind);
        *skip = fs_->skipReason();
        root_ = fs_->root();
    } else {
        tmp_ = std::make_unique<QTemporaryDir>();
        root_ = tmp_->path();
    }
    if (!skip->isEmpty())
        return false;
    fixtures::writeFile(root_ + "/first.bin", kFirst);
    fixtures::writeFile(root_ + "/second.bin", kSecond);
    return QDir().mkpath(dst());
}

void TestWriteShared::aSweepKeepsALiveWritersFile_data()
{
    QTest::addColumn<bool>("exists"); // an old picture to rename over
    QTest::newRow("a new name") << false;
    QTest::newRow("over an old file") << true;
}

// Where the file system has no unnamed files, a writer's new file has its
// hidden name from the moment it is made, before its writer can lock it. A
// second writer into the folder sweeps it just then: it must not take the
// file away from under the first writer, which goes on to finish it.
void TestWriteShared::aSweepKeepsALiveWritersFile()
{
    QFETCH(bool, exists);
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    if (exists)
        fixtures::writeFile(out(), kMine);
    // Held where its new file has a name but no lock yet (after the lock of
    // the old file, where there is one), and again before its first write.
    QStringList held{"flock", "write"};
    if (exists)
        held.prepend("flock");
    WriterProcess first(false, QStringList{"--from", root_ + "/first.bin", "--no-unnamed"} + stopsBefore(held), out());
    QVERIFY(WIFSTOPPED(first.wait(true)));
    if (exists)
        QVERIFY(continueUntilStopped(first));
    QCOMPARE(entries(dst()).filter(".tmp").size(), 1);

    // The second writer's sweep, held before it removes a name.
    WriterProcess second(false, QStringList{"--from", root_ + "/second.bin", "--no-unnamed"} + stopsBefore({"unlinkat"}),
                         dst() + "/other.jpg");
    QVERIFY(WIFSTOPPED(second.wait(true)));
    QVERIFY(continueUntilStopped(first));
    QVERIFY(continueUntilDone(second, 0));
    QVERIFY2(continueUntilDone(first, 0), "the first writer lost its new file to the sweep");
    QCOMPARE(fixtures::readFile(out()), kFirst);
    QCOMPARE(fixtures::readFile(dst() + "/other.jpg"), kSecond);
    QCOMPARE(entries(dst()), (QStringList{"other.jpg", "out.jpg"}));
}

void TestWriteShared::aFileThatTookTheNameIsNotReplaced_data()
{
    QTest::addColumn<std::optional<Kind>>("kind");
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("temporary folder, a hidden new file") << std::optional<Kind>() << false;
    QTest::newRow("temporary folder, an unnamed new file") << std::optional<Kind>() << true;
    // Neither has unnamed files nor a rename that refuses to replace:
    // ntfs-3g has links, exfat-fuse not even those.
    QTest::newRow("ntfs-3g") << std::optional(Kind::Ntfs3g) << false;
    QTest::newRow("exfat-fuse") << std::optional(Kind::ExfatFuse) << false;
}

// The name was free when the writer looked; while it writes, somebody puts
// a picture there and holds it locked. It gets what any existing file
// gets: the writer waits for the lock before it replaces anything.
void TestWriteShared::aFileThatTookTheNameIsNotReplaced()
{
    QFETCH(std::optional<Kind>, kind);
    QFETCH(bool, unnamedFiles);
    QString skip;
    if (!makePlace(kind, &skip))
        QSKIP(qPrintable(skip));
    QStringList options{"--from", root_ + "/first.bin"};
    if (!unnamedFiles)
        options << "--no-unnamed";
    WriterProcess writer(false, options + stopsBefore({"write"}), out());
    QVERIFY(WIFSTOPPED(writer.wait(true)));
    fixtures::writeFile(out(), kMine);
    const int theirs = ::open(nativePath(out()).c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(theirs >= 0);
    QCOMPARE(::flock(theirs, LOCK_EX), 0);
    QCOMPARE(::kill(writer.pid(), SIGCONT), 0);
    int status = 0;
    const bool waited = writer.waitsForALock(&status);
    QCOMPARE(fixtures::readFile(out()), kMine);
    ::close(theirs);
    QVERIFY2(waited, "the new picture replaced the file without its lock");
    QVERIFY(exitedWith(writer.wait(), 0));
    QCOMPARE(fixtures::readFile(out()), kFirst);
    QCOMPARE(entries(dst()), QStringList{"out.jpg"});
}

QTEST_GUILESS_MAIN(TestWriteShared)
#include "tst_writeshared.moc"
