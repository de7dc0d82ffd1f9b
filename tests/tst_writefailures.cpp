// SPDX-License-Identifier: GPL-3.0-or-later
// The writer when the disk fails it after it has begun: a copy-on-write
// disk that needs fresh blocks for every byte written over, a disk that
// reports a failing call on the path without a backup, a failure after a
// backup could not be mended, and a folder that cannot be flushed the usual
// way. Each ends with the old picture whole, or kept where the next writer
// gives it back.
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "SaveJpeg.h"
#include "ScratchFileSystem.h"
#include "SyscallSpy.h"
#include "WriterProcess.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixalune;
using fixtures::failureOf;
using fixtures::nativePath;

namespace {

const QString kWriteError = QStringLiteral("写流发生错误");

bool startsWith(const fixtures::Bytes &bytes, const fixtures::Bytes &start)
{
    return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

// Bytes no file system stores in less room than they take.
fixtures::Bytes noise(std::size_t size, std::uint32_t seed)
{
    fixtures::Bytes bytes(size);
    for (std::uint8_t &byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = std::uint8_t(seed >> 24);
    }
    return bytes;
}

QString skipWithoutNobody()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("writing as nobody needs root and setpriv");
    return {};
}

// What the writer printed, its failure's text.
QString printed(const QString &file)
{
    QFile text(file);
    return text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QStringLiteral("(nothing)");
}

QStringList failAt(const QList<int> &calls, int error)
{
    QStringList options;
    for (const int call : calls)
        options << "--fail-at" << QStringLiteral("%1:%2").arg(call).arg(error);
    return options;
}

} // namespace

class TestWriteFailures : public QObject {
    Q_OBJECT

private slots:
    void copyOnWriteDisk_data();
    void copyOnWriteDisk();
    void aFailingCallWithoutABackup_data();
    void aFailingCallWithoutABackup();
    void aBackupThatCouldNotBeMended();
    void aFolderOpenedOnlyAsAPath();
    void aFlushCutShortByASignalIsMadeAgain_data();
    void aFlushCutShortByASignalIsMadeAgain();
};

void TestWriteFailures::copyOnWriteDisk_data()
{
    QTest::addColumn<bool>("backup"); // else a folder that takes no new files
    QTest::addColumn<double>("room"); // free, in new pictures' sizes
    QTest::addColumn<bool>("fits");   // the write must then succeed
    for (const bool backup : {true, false}) {
        const char *how = backup ? "with a backup" : "without a backup";
        QTest::addRow("%s, room for part of the new picture", how) << backup << 0.6 << false;
        QTest::addRow("%s, room for the new picture and a half", how) << backup << 1.5 << false;
        QTest::addRow("%s, room for the new picture and a put-back", how) << backup << 2.5 << false;
        QTest::addRow("%s, room for everything", how) << backup << 5.0 << true;
    }
}

// btrfs writes every block written over anew, and keeps the old one until
// the write is done: an old file's own blocks are no room for its new
// picture. The copy in the backup shares the old blocks and takes no room
// either. The old picture must stay whole under both names, or the new one
// be there whole.
void TestWriteFailures::copyOnWriteDisk()
{
    QFETCH(bool, backup);
    QFETCH(double, room);
    QFETCH(bool, fits);
    ScratchFileSystem fs(ScratchFileSystem::Kind::Btrfs, 256);
    if (!fs.skipReason().isEmpty())
        QSKIP(qPrintable(fs.skipReason()));
    const QString folder = fs.filePath("dst"), path = folder + "/out.jpg", second = fs.filePath("second.jpg");
    QVERIFY(QDir().mkpath(folder));
    const fixtures::Bytes old = noise(6 << 20, 1), later = noise((6 << 20) - 200 * 1024, 2);
    fixtures::writeFile(path, old);
    QCOMPARE(::link(nativePath(path).c_str(), nativePath(second).c_str()), 0);
    ::sync();
    QVERIFY(fs.fill(qint64(room * double(later.size()))));
    const QStringList before = entriesOf(folder);

    spy::Watch watch(nativePath(folder));
    watch.refuseNewFiles = !backup;
    const QString failure = failureOf([&] { writeFileReplacing(nativePath(path), later.data(), later.size()); });
    const QString free = QStringLiteral("%1 bytes free after").arg(fs.freeBytes());
    if (failure.isEmpty()) {
        QVERIFY2(fixtures::readFile(path) == later, qPrintable(free));
        QVERIFY(fixtures::readFile(second) == later);
    } else {
        QVERIFY2(!fits, qPrintable(failure + ", " + free));
        QCOMPARE(failure, kWriteError);
        QVERIFY2(fixtures::readFile(path) == old, qPrintable(free));
        QVERIFY(fixtures::readFile(second) == old);
    }
    QCOMPARE(entriesOf(folder), before);
}

void TestWriteFailures::aFailingCallWithoutABackup_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("oldSize");
    for (const char *call : {"pwrite", "ftruncate", "fsync"})
        for (const int error : {EIO, ENOSPC, EINTR})
            for (const int oldSize : {5000, 1000})
                QTest::addRow("%s fails with %s, %s picture before", call, strerrorname_np(error),
                              oldSize > 3000 ? "a longer" : "a shorter")
                    << QString(call) << error << oldSize;
}

// A user who may write the file but not its folder: the file is rewritten
// in place with no backup beside it. Each time the call fails, at each of
// its places in the write, the failure must leave the old picture, or the
// write succeed.
void TestWriteFailures::aFailingCallWithoutABackup()
{
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(int, oldSize);
    if (const QString skip = skipWithoutNobody(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    // The folder holds only the output, so that the calls come in the same
    // order at every run.
    QTemporaryDir dir;
    ::chmod(nativePath(dir.path()).c_str(), 0755);
    const QString dst = dir.filePath("dst"), path = dst + "/out.jpg", source = dir.filePath("new.bin"),
                  said = dir.filePath("said.txt");
    QVERIFY(QDir().mkpath(dst));
    const fixtures::Bytes old = noise(std::size_t(oldSize), 3), later = noise(3000, 4);
    const auto putOld = [&] {
        fixtures::writeFile(path, old);
        ::chmod(nativePath(path).c_str(), 0666);
    };
    putOld();
    fixtures::writeFile(source, later);
    const QStringList options{"--from", source};
    const QStringList calls = writerCalls(true, options, path, dir.filePath("calls.txt"));
    QVERIFY(calls.contains("pwrite"));
    QCOMPARE(fixtures::readFile(path), later);
    int tried = 0;
    for (int at = 1; at <= calls.size(); ++at) {
        if (calls[at - 1] != call)
            continue;
        ++tried;
        const QString where = QStringLiteral("call %1 failing").arg(at);
        putOld();
        const int status = WriterProcess(true, options + failAt({at}, error), path, {}, said).wait();
        if (exitedWith(status, 0)) {
            QVERIFY2(fixtures::readFile(path) == later, qPrintable(where));
        } else {
            QVERIFY2(exitedWith(status, 1), qPrintable(where));
            QCOMPARE(printed(said), kWriteError);
            QVERIFY2(fixtures::readFile(path) == old, qPrintable(where));
        }
        QCOMPARE(entriesOf(dst), QStringList{"out.jpg"});
    }
    if (tried == 0 && call != "ftruncate")
        QFAIL("the call was never made");
}

// A writer killed mid-write left its backup; the next writer cannot mend
// the file from it (a size limit stands in for a disk without room), and
// its own write, had it gone on without a backup, fails at the flush. The
// writer after that, with room again, must find the old picture still to
// give back: the backup must not go while the file is anything but whole.
void TestWriteFailures::aBackupThatCouldNotBeMended()
{
    if (const QString skip = skipWithoutNobody(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    QTemporaryDir dir;
    const QString dst = dir.filePath("dst"), out = dst + "/out.jpg", second = dir.filePath("second.jpg");
    QVERIFY(QDir().mkpath(dst));
    const fixtures::Bytes longer = noise(5000, 5), shorter = noise(1000, 6), other = noise(700, 7);
    const QString shorterFile = dir.filePath("shorter.bin"), otherFile = dir.filePath("other.bin");
    fixtures::writeFile(shorterFile, shorter);
    fixtures::writeFile(otherFile, other);
    // Killed at its cut to the shorter length: torn, the backup beside it.
    const auto tear = [&] {
        for (const QString &left : entriesOf(dst).filter(".pixalune-"))
            QVERIFY(QFile::remove(dst + '/' + left));
        fixtures::writeFile(out, longer);
        if (!QFileInfo::exists(second))
            QCOMPARE(::link(nativePath(out).c_str(), nativePath(second).c_str()), 0);
        const QStringList calls = writerCalls(false, {"--from", shorterFile}, out, dir.filePath("calls.txt"));
        const int cut = int(calls.indexOf("ftruncate")) + 1;
        QVERIFY(cut > 0);
        fixtures::writeFile(out, longer);
        QVERIFY(killedBySigkill(
            WriterProcess(false, {"--from", shorterFile, "--kill-at", QString::number(cut)}, out).wait()));
        QCOMPARE(entriesOf(dst).filter(".bak").size(), 1);
        QVERIFY(startsWith(fixtures::readFile(out), shorter));
    };
    tear();
    const QStringList limited{"--from", otherFile, "--file-size-limit", "3000"};
    const QStringList calls = [&] {
        QFile::remove(dir.filePath("calls.txt"));
        WriterProcess(false, limited, out, dir.filePath("calls.txt")).wait();
        QFile listed(dir.filePath("calls.txt"));
        return listed.open(QIODevice::ReadOnly) ? QString::fromUtf8(listed.readAll()).split('\n', Qt::SkipEmptyParts)
                                                : QStringList();
    }();
    QList<int> flushes;
    for (int at = 1; at <= calls.size(); ++at)
        if (calls[at - 1] == "fsync")
            flushes << at;
    tear();
    const QString said = dir.filePath("said.txt");
    QVERIFY(exitedWith(WriterProcess(false, limited + failAt(flushes, EIO), out, {}, said).wait(), 1));
    QCOMPARE(printed(said), kWriteError);

    writeFileReplacing(nativePath(dst + "/later.jpg"), other.data(), other.size());
    QVERIFY(fixtures::readFile(out) == longer);
    QVERIFY(fixtures::readFile(second) == longer);
    QCOMPARE(entriesOf(dst), (QStringList{"later.jpg", "out.jpg"}));
}

// A folder the writer may search and write but not read opens only as a
// path, which fsync refuses. The backup's name must still reach the disk
// before the first old byte changes, and a failure to flush it must fail
// the write with the old picture whole.
void TestWriteFailures::aFolderOpenedOnlyAsAPath()
{
    if (const QString skip = skipWithoutNobody(); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    QTemporaryDir dir;
    ::chmod(nativePath(dir.path()).c_str(), 0755);
    const QString dst = dir.filePath("dst"), path = dst + "/out.jpg", source = dir.filePath("new.bin");
    QVERIFY(QDir().mkpath(dst));
    const fixtures::Bytes old = noise(5000, 8), later = noise(1000, 9);
    fixtures::writeFile(source, later);
    // Root's file, which nobody may write but not give a new file of
    // root's: rewritten in place, with a backup.
    const auto putOld = [&] {
        ::chmod(nativePath(dst).c_str(), 0755);
        fixtures::writeFile(path, old);
        ::chmod(nativePath(path).c_str(), 0666);
        ::chmod(nativePath(dst).c_str(), 0733);
    };
    putOld();
    const QStringList options{"--from", source};
    const QStringList calls = writerCalls(true, options, path, dir.filePath("calls.txt"));
    const int named = int(calls.indexOf("linkat")), written = int(calls.indexOf("pwrite"));
    QVERIFY2(named >= 0 && written > named, qPrintable(calls.join(' ')));
    const int flushed = int(calls.mid(named, written - named).indexOf("syncfs"));
    QVERIFY2(flushed >= 0, qPrintable(calls.mid(named, written - named).join(' ')));

    putOld();
    const QString said = dir.filePath("said.txt");
    QVERIFY(exitedWith(WriterProcess(true, options + failAt({named + flushed + 1}, EIO), path, {}, said).wait(), 1));
    QCOMPARE(printed(said), kWriteError);
    ::chmod(nativePath(dst).c_str(), 0755);
    QVERIFY(fixtures::readFile(path) == old);
    QCOMPARE(entriesOf(dst), QStringList{"out.jpg"});
}


void TestWriteFailures::aFlushCutShortByASignalIsMadeAgain_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<bool>("linked"); // a second name: rewritten in place, with a backup
    QTest::newRow("by rename, an unnamed new file") << true << false;
    QTest::newRow("by rename, a hidden new file") << false << false;
    QTest::newRow("in place, an unnamed backup") << true << true;
    QTest::newRow("in place, a hidden backup") << false << true;
}

// A signal that cuts a flush short (EINTR) is no failure of the disk: each
// flush of the write, of the new file, the backup and the rewritten file,
// is made again, and the write succeeds.
void TestWriteFailures::aFlushCutShortByASignalIsMadeAgain()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(bool, linked);
    QTemporaryDir dir;
    const QString dst = dir.filePath("dst"), path = dst + "/out.jpg", source = dir.filePath("new.bin"),
                  said = dir.filePath("said.txt");
    QVERIFY(QDir().mkpath(dst));
    const fixtures::Bytes old = noise(4000, 8), later = noise(3000, 9);
    const auto putOld = [&] {
        QFile::remove(path);
        fixtures::writeFile(path, old);
        if (linked) {
            QFile::remove(dir.filePath("second.jpg"));
            QCOMPARE(::link(nativePath(path).c_str(), nativePath(dir.filePath("second.jpg")).c_str()), 0);
        }
    };
    putOld();
    fixtures::writeFile(source, later);
    QStringList options{"--from", source};
    if (!unnamedFiles)
        options << "--no-unnamed";
    const QStringList calls = writerCalls(false, options, path, dir.filePath("calls.txt"));
    QVERIFY(calls.count("fsync") >= (linked ? 2 : 1));
    for (int at = 1; at <= calls.size(); ++at) {
        if (calls[at - 1] != "fsync")
            continue;
        const QString where = QStringLiteral("call %1 cut short").arg(at);
        putOld();
        const int status = WriterProcess(false, options + failAt({at}, EINTR), path, {}, said).wait();
        QVERIFY2(exitedWith(status, 0), qPrintable(where + ": " + printed(said)));
        QVERIFY2(fixtures::readFile(path) == later, qPrintable(where));
        if (linked)
            QVERIFY2(fixtures::readFile(dir.filePath("second.jpg")) == later, qPrintable(where));
        QCOMPARE(entriesOf(dst), QStringList{"out.jpg"});
    }
}

QTEST_GUILESS_MAIN(TestWriteFailures)
#include "tst_writefailures.moc"
