// SPDX-License-Identifier: GPL-3.0-or-later
// The writer at the edges a user meets: a full disk on file systems that
// cannot reserve room, a file another program holds, a file-size limit, a
// name that is not UTF-8. Each ends in the error box with the old picture
// whole and nothing of ours left.
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "SaveJpeg.h"
#include "ScratchFileSystem.h"
#include "SyscallSpy.h"
#include "WriterProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixalune;
using fixtures::failureOf;
using fixtures::nativePath;
using Kind = ScratchFileSystem::Kind;
Q_DECLARE_METATYPE(Kind)

namespace {

const QString kWriteError = QStringLiteral("写流发生错误");

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList qStringList(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

qint64 blocksOf(const QString &path)
{
    struct stat st {};
    return ::stat(nativePath(path).c_str(), &st) == 0 ? qint64(st.st_blocks) : -1;
}

} // namespace

class TestWriteLimits : public QObject {
    Q_OBJECT

private slots:
    void fullDisk_data();
    void fullDisk();
    void someoneElsesLock_data();
    void someoneElsesLock();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void aNameThatIsNotUtf8();
};

void TestWriteLimits::fullDisk_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("exists"); // else a new name, written to a file of ours first
    for (const Kind kind : {Kind::Ext2, Kind::Ext4, Kind::Ntfs3g, Kind::ExfatFuse}) {
        QTest::addRow("%s: rewritten in place", qPrintable(ScratchFileSystem::name(kind))) << kind << true;
        QTest::addRow("%s: a new name", qPrintable(ScratchFileSystem::name(kind))) << kind << false;
    }
}

// A full disk where the folder takes no backup, so the old file is
// rewritten in place with nothing beside it: ext2 and the FUSE file
// systems cannot reserve room, ext4 keeps what a failed reservation got.
// The failure must come before an old byte changes, give back any room,
// and leave nothing of ours, not even under a FUSE file system's own
// hidden name for an open file.
void TestWriteLimits::fullDisk()
{
    QFETCH(Kind, kind);
    QFETCH(bool, exists);
    ScratchFileSystem fs(kind);
    if (!fs.skipReason().isEmpty())
        QSKIP(qPrintable(fs.skipReason()));
    const QString folder = fs.filePath("dst");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/out.jpg";
    // Room for part of the new picture: more than a page, which ext2
    // allocates whole, and than one request of a FUSE file system, which
    // each get whole or not at all; so the write, left to itself, stops
    // with some of it written.
    const qint64 room = 192 * 1024;
    const fixtures::Bytes old(1000, 0xAB), longer(std::size_t(1000 + 448 * 1024), 0xCD);
    if (exists)
        fixtures::writeFile(path, old);
    QVERIFY(fs.fill(room));
    const qint64 blocks = blocksOf(path), free = fs.freeBytes();
    const QStringList before = entries(folder);

    spy::Watch watch(nativePath(folder));
    watch.refuseNewFiles = exists;
    QCOMPARE(failureOf([&] { writeFileReplacing(nativePath(path), longer.data(), longer.size()); }), kWriteError);
    if (exists) {
        QCOMPARE(fixtures::readFile(path), old);
        QCOMPARE(blocksOf(path), blocks);
    }
    QCOMPARE(qStringList(watch.unlinkedWhileOpen), QStringList());
    QCOMPARE(entries(folder), before);
    QVERIFY2(fs.freeBytes() >= free, qPrintable(QStringLiteral("%1 bytes free before, %2 after").arg(free).arg(fs.freeBytes())));
}

void TestWriteLimits::someoneElsesLock_data()
{
    QTest::addColumn<bool>("stopped"); // the user stops the run while it waits
    QTest::newRow("given up after a while") << false;
    QTest::newRow("stopped while waiting") << true;
}

// Another program holds a lock on the output for longer than any write of
// ours: the window must stay alive meanwhile, and the file fails as one
// that cannot be created, or is let be once the user stops.
void TestWriteLimits::someoneElsesLock()
{
    QFETCH(bool, stopped);
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty())
        QSKIP("holding a lock from another program needs flock(1)");
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const fixtures::Bytes old(1000, 0xAB), later(2000, 0xCD);
    fixtures::writeFile(path, old);
    QProcess holder;
    holder.start(flock, {path, "sleep", "12"});
    QVERIFY(holder.waitForStarted());
    const auto release = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    // Held once our own try fails.
    for (bool held = false; !held; QTest::qWait(5)) {
        const int fd = ::open(nativePath(path).c_str(), O_RDONLY);
        held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
    }

    int dispatched = 0;
    SweptFolders run({[&] { ++dispatched; }, [&] { return stopped && dispatched >= 3; }});
    QElapsedTimer clock;
    clock.start();
    const QString failure =
        failureOf([&] { writeFileReplacing(nativePath(path), later.data(), later.size(), &run); });
    QCOMPARE(failure, stopped ? QString() : QStringLiteral("不能创建文件 ") + path);
    // Well before the other program lets go.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(dispatched >= 3);
    QCOMPARE(fixtures::readFile(path), old);
    QCOMPARE(entries(dir.path()), QStringList{"a.jpg"});
}

void TestWriteLimits::fileSizeLimit_data()
{
    QTest::addColumn<int>("oldSize");  // 0: no old file
    QTest::addColumn<int>("newSize");
    QTest::addColumn<bool>("asNobody"); // whose owner it may not give: in place with a backup
    QTest::newRow("a new name") << 0 << 5000 << false;
    QTest::newRow("renamed over the old file") << 1000 << 5000 << false;
    QTest::newRow("in place, the backup past the limit") << 5000 << 1000 << true;
    QTest::newRow("in place, the new picture past the limit") << 1000 << 5000 << true;
}

// Under `ulimit -f`, a write past the limit must be a failure like any
// other, not SIGXFSZ ending the program.
void TestWriteLimits::fileSizeLimit()
{
    QFETCH(int, oldSize);
    QFETCH(int, newSize);
    QFETCH(bool, asNobody);
    if (asNobody && (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()))
        QSKIP("writing as nobody needs root and setpriv");
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("dst")));
    ::chmod(nativePath(dir.path()).c_str(), 0755);
    ::chmod(nativePath(dir.filePath("dst")).c_str(), 0777);
    const QString path = dir.filePath("dst/out.jpg");
    const fixtures::Bytes old(std::size_t(oldSize), 0xAB), later(std::size_t(newSize), 0xCD);
    if (oldSize > 0) {
        fixtures::writeFile(path, old);
        ::chmod(nativePath(path).c_str(), 0666);
    }
    fixtures::writeFile(dir.filePath("new.bin"), later);
    const QString printed = dir.filePath("printed.txt");
    const int status = WriterProcess(asNobody, {"--from", dir.filePath("new.bin"), "--file-size-limit", "3000"}, path,
                                     {}, printed)
                           .wait();
    QVERIFY2(exitedWith(status, 1), qPrintable(QStringLiteral("wait status %1").arg(status)));
    QFile text(printed);
    QVERIFY(text.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(text.readAll()), kWriteError);
    QCOMPARE(entries(dir.filePath("dst")), oldSize > 0 ? QStringList{"out.jpg"} : QStringList());
    if (oldSize > 0)
        QCOMPARE(fixtures::readFile(path), old);
}

// Shown as a file manager shows a name in a foreign encoding: each byte that
// is not UTF-8 by its value, never as a replacement character that hides
// which name it was.
void TestWriteLimits::aNameThatIsNotUtf8()
{
    QTemporaryDir dir;
    const std::string gbk = nativePath(dir.path()) + "/\xC4\xE3\xBA\xC3/out.jpg"; // 你好 in GBK, a missing folder
    const fixtures::Bytes bytes(100, 0xAB);
    const QString failure = failureOf([&] { writeFileReplacing(gbk, bytes.data(), bytes.size()); });
    QCOMPARE(failure, QStringLiteral("不能创建文件 ") + dir.path() + QStringLiteral("/\\xC4\\xE3\\xBA\\xC3/out.jpg"));
}

QTEST_GUILESS_MAIN(TestWriteLimits)
#include "tst_writelimits.moc"
