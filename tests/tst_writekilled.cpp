// SPDX-License-Identifier: GPL-3.0-or-later
// Writers that do not finish alone: a writer killed at each of its file
// calls, and what the next write into the folder makes of what it left;
// two writers of one name, the second waiting for the first; and what a
// writer that still lives holds, which no sweep takes away.
#include "JpegFixtures.h"
#include "WriterFixtures.h"
#include "SaveJpeg.h"
#include "SyscallSpy.h"
#include "WriterProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixalune;
using fixtures::kNew;
using fixtures::kOld;
using fixtures::nativePath;
using fixtures::save;

class TestWriteKilled : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(dir_.reset()); }
    void killedAtEveryCall_data();
    void killedAtEveryCall();
    void twoWritersOfOneName_data();
    void twoWritersOfOneName();
    void leftoversOfTheLiving();

private:
    fixtures::Sandbox dir_;

    // One old output for the tests of killed and concurrent writers: made
    // afresh in dst/ by the row's recipe.
    struct OldOutput {
        bool exists = true;
        int names = 1;          // a second one is outside dst/
        QString owner;          // user:group, "" for the tests' own
        int folderMode = 0755;
        fixtures::Bytes bytes;
    };
    bool makeOldOutput(const OldOutput &old, struct stat *made);
    // The file calls of a whole write of out(), in their order; empty if it
    // failed.
    QStringList writerCalls(bool asNobody, const QStringList &options);
    QString dst() const { return dir_.filePath("dst"); }
    QString out() const { return dir_.filePath("dst/out.jpg"); }
    QString second() const { return dir_.filePath("second.jpg"); }
};

bool TestWriteKilled::makeOldOutput(const OldOutput &old, struct stat *made)
{
    QProcess::execute("rm", {"-rf", dst(), second()});
    if (!QDir().mkpath(dst()) || ::chmod(nativePath(dir_.filePath("")).c_str(), 0755) != 0)
        return false;
    if (old.exists) {
        fixtures::writeFile(out(), old.bytes);
        if (::chmod(nativePath(out()).c_str(), 0666) != 0)
            return false;
        if (old.names == 2 && ::link(nativePath(out()).c_str(), nativePath(second()).c_str()) != 0)
            return false;
        if (!old.owner.isEmpty()) {
            const struct passwd *user = ::getpwnam(qPrintable(old.owner.section(':', 0, 0)));
            const struct group *group = ::getgrnam(qPrintable(old.owner.section(':', 1)));
            if (!user || !group || ::chown(nativePath(out()).c_str(), user->pw_uid, group->gr_gid) != 0)
                return false;
        }
        if (::stat(nativePath(out()).c_str(), made) != 0)
            return false;
    }
    return ::chmod(nativePath(dst()).c_str(), mode_t(old.folderMode)) == 0;
}

QStringList TestWriteKilled::writerCalls(bool asNobody, const QStringList &options)
{
    return ::writerCalls(asNobody, options, out(), dir_.filePath("calls.txt"));
}

// Every way of writing, killed at each of its file calls in turn, the
// clean-up of what it left included: the output is then its old picture or
// the new one, with its names, owner and mode, and after the next write
// into the folder nothing of the killed writer's remains.
void TestWriteKilled::killedAtEveryCall_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("names");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("shorter"); // the new picture than the old one
    QTest::addColumn<bool>("backup");  // an in-place write may keep one
    QTest::addColumn<bool>("dated");   // given a kept modification time
    QTest::newRow("new name") << true << false << 1 << "" << false << 0755 << false << false << false;
    QTest::newRow("new name, no unnamed files") << false << false << 1 << "" << false << 0755 << false << false << false;
    QTest::newRow("rename over another user's file") << true << true << 1 << "nobody:nogroup" << false << 0755 << true << false << false;
    QTest::newRow("rename over it, no unnamed files") << false << true << 1 << "nobody:nogroup" << false << 0755 << false << false << false;
    QTest::newRow("in place, backup: a second name") << true << true << 2 << "" << false << 0755 << false << true << false;
    QTest::newRow("in place, backup: shorter") << true << true << 2 << "" << false << 0755 << true << true << false;
    QTest::newRow("in place, backup: no unnamed files") << false << true << 2 << "" << false << 0755 << true << true << false;
    QTest::newRow("in place, backup: an owner we may not give") << true << true << 1 << "" << true << 0777 << true << true << false;
    QTest::newRow("in place, no backup: longer") << true << true << 1 << "" << true << 0755 << false << false << false;
    QTest::newRow("in place, no backup: shorter") << true << true << 1 << "" << true << 0755 << true << false << false;
    // The kept date is one more call on each way of writing.
    QTest::newRow("new name, dated") << true << false << 1 << "" << false << 0755 << false << false << true;
    QTest::newRow("rename over it, no unnamed files, dated") << false << true << 1 << "nobody:nogroup" << false << 0755 << false << false << true;
    QTest::newRow("in place, backup: a second name, dated") << true << true << 2 << "" << false << 0755 << false << true << true;
    QTest::newRow("in place, no backup: shorter, dated") << true << true << 1 << "nobody:nogroup" << true << 0755 << true << false << true;
}

void TestWriteKilled::killedAtEveryCall()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(bool, exists);
    QFETCH(int, names);
    QFETCH(QString, owner);
    QFETCH(bool, asNobody);
    QFETCH(int, folderMode);
    QFETCH(bool, shorter);
    QFETCH(bool, backup);
    QFETCH(bool, dated);
    if (::geteuid() != 0)
        QSKIP("other owners and writing as nobody need the tests to run as root");
    if (asNobody && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("writing as nobody needs setpriv, which is not installed");
    const OldOutput old{exists, names, owner, folderMode, shorter ? kNew : kOld};
    const fixtures::Bytes &after = shorter ? kOld : kNew;
    const fixtures::Bytes other(700, 0x5A);
    const QString newBytes = dir_.filePath("new.bin"), otherBytes = dir_.filePath("other.bin");
    fixtures::writeFile(newBytes, after);
    fixtures::writeFile(otherBytes, other);
    QStringList options{"--from", newBytes};
    if (!unnamedFiles)
        options << "--no-unnamed";
    if (dated)
        options << "--keep-date";

    struct stat before {};
    QVERIFY(makeOldOutput(old, &before));
    const QStringList calls = writerCalls(asNobody, options);
    QCOMPARE(fixtures::readFile(out()), after);
    QCOMPARE(calls.contains("futimens"), dated);
    if (dated) {
        struct stat written {};
        QCOMPARE(::stat(nativePath(out()).c_str(), &written), 0);
        QVERIFY(written.st_mtim.tv_sec == spy::kKeptDate.tv_sec && written.st_mtim.tv_nsec == spy::kKeptDate.tv_nsec);
    }
    QVERIFY(calls.contains(backup ? "copy_file_range" : exists ? "fstat" : "write"));
    QCOMPARE(calls.contains("renameat") || calls.contains("renameat2") || calls.contains("linkat"), !asNobody || backup);

    // Killed between the one write and the cut to the new length, a file
    // rewritten without a backup holds both: the limit the README states.
    fixtures::Bytes torn = after;
    torn.insert(torn.end(), old.bytes.begin() + std::ptrdiff_t(std::min(after.size(), old.bytes.size())), old.bytes.end());
    for (int call = 1; call <= calls.size(); ++call) {
        const QString where = QStringLiteral("killed at call %1, %2").arg(call).arg(calls[call - 1]);
        QVERIFY2(makeOldOutput(old, &before), qPrintable(where));
        QVERIFY2(killedBySigkill(WriterProcess(asNobody, options + QStringList{"--kill-at", QString::number(call)}, out()).wait()),
                 qPrintable(where));
        const bool mayBeTorn = !backup && shorter && calls[call - 1] == "ftruncate";
        const auto wholeWithWhatItHad = [&](const char *when) {
            const QString at = where + ", " + when;
            if (!QFileInfo::exists(out())) {
                QVERIFY2(!exists, qPrintable(at));
                return;
            }
            const fixtures::Bytes now = fixtures::readFile(out());
            QVERIFY2((now == old.bytes && exists) || now == after || (mayBeTorn && now == torn), qPrintable(at));
            if (!exists)
                return;
            struct stat st {};
            QCOMPARE(::stat(nativePath(out()).c_str(), &st), 0);
            QVERIFY2(st.st_uid == before.st_uid && st.st_gid == before.st_gid && st.st_mode == before.st_mode &&
                         st.st_nlink == before.st_nlink, qPrintable(at));
            if (names == 2)
                QVERIFY2(fixtures::readFile(second()) == now, qPrintable(at));
        };
        // Right after the kill the old picture may be torn only while its
        // whole copy lies beside it, at the start of the backup.
        const QStringList left = dir_.entries("dst").filter(".pixalune-");
        if (left.size() == 1 && left[0].endsWith(".bak")) {
            const fixtures::Bytes kept = fixtures::readFile(dst() + "/" + left[0]);
            QVERIFY2(kept.size() > old.bytes.size() && std::equal(old.bytes.begin(), old.bytes.end(), kept.begin()),
                     qPrintable(where));
        } else
            wholeWithWhatItHad("after the kill");
        // The next writer into a folder it shares with others is the killed
        // one's user: another user's backup is not ours to act on.
        if (asNobody && backup)
            QVERIFY2(exitedWith(WriterProcess(true, {"--from", otherBytes}, dst() + "/other.jpg").wait(), 0),
                     qPrintable(where));
        else
            save(dst() + "/other.jpg", other);
        wholeWithWhatItHad("after the next write");
        QStringList expected{"other.jpg"};
        if (QFileInfo::exists(out()))
            expected << "out.jpg";
        QVERIFY2(dir_.entries("dst") == expected, qPrintable(where + ": " + dir_.entries("dst").join(' ')));
    }
}

void TestWriteKilled::twoWritersOfOneName_data()
{
    QTest::addColumn<int>("names");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QString>("heldAt"); // the first writer's call at which it is held up
    QTest::newRow("rename over an old file") << 1 << false << "renameat";
    QTest::newRow("in place with a backup") << 2 << false << "pwrite";
    QTest::newRow("in place without a backup") << 1 << true << "pwrite";
}

// The first writer is held up in the middle of its write; the second must
// wait for it, whatever the way of writing, and the picture is then one of
// the two, whole.
void TestWriteKilled::twoWritersOfOneName()
{
    QFETCH(int, names);
    QFETCH(bool, asNobody);
    QFETCH(QString, heldAt);
    if (::geteuid() != 0)
        QSKIP("writing as nobody and reading another process's calls need the tests to run as root");
    if (asNobody && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("writing as nobody needs setpriv, which is not installed");
    const fixtures::Bytes first(3000, 0x11), later(2000, 0x22);
    fixtures::writeFile(dir_.filePath("first.bin"), first);
    fixtures::writeFile(dir_.filePath("later.bin"), later);
    const OldOutput old{true, names, "", 0755, kNew};
    struct stat before {};
    QVERIFY(makeOldOutput(old, &before));
    const int held = int(writerCalls(asNobody, {"--from", dir_.filePath("first.bin")}).indexOf(heldAt)) + 1;
    QVERIFY(held > 0);

    QVERIFY(makeOldOutput(old, &before));
    WriterProcess a(asNobody, {"--from", dir_.filePath("first.bin"), "--stop-at", QString::number(held)}, out());
    QVERIFY(WIFSTOPPED(a.wait(true)));
    WriterProcess b(asNobody, {"--from", dir_.filePath("later.bin")}, out());
    int status = 0;
    const bool waited = b.waitsForALock(&status);
    QVERIFY2(waited, "the second writer went ahead while the first was writing");
    QCOMPARE(::kill(a.pid(), SIGCONT), 0);
    QVERIFY(exitedWith(a.wait(), 0));
    QVERIFY(exitedWith(b.wait(), 0));
    QCOMPARE(fixtures::readFile(out()), later);
    struct stat st {};
    QCOMPARE(::stat(nativePath(out()).c_str(), &st), 0);
    QCOMPARE(st.st_nlink, before.st_nlink);
    if (names == 2)
        QCOMPARE(fixtures::readFile(second()), later);
    QCOMPARE(dir_.entries("dst"), QStringList{"out.jpg"});
}

// What a writer that still lives holds is never swept away, however it
// looks: its new file before the rename, and the backup of a file it is
// rewriting.
void TestWriteKilled::leftoversOfTheLiving()
{
    if (::geteuid() != 0)
        QSKIP("reading another process's calls needs the tests to run as root");
    struct stat before {};
    for (const char *heldAt : {"renameat", "pwrite"}) {
        // One name: renamed over; two: rewritten in place.
        const OldOutput recipe{true, QByteArray(heldAt) == "pwrite" ? 2 : 1, "", 0755, kOld};
        QVERIFY(makeOldOutput(recipe, &before));
        fixtures::writeFile(dir_.filePath("new.bin"), kNew);
        const int held = int(writerCalls(false, {"--from", dir_.filePath("new.bin")}).indexOf(heldAt)) + 1;
        QVERIFY(held > 0);
        QVERIFY(makeOldOutput(recipe, &before));
        WriterProcess writer(false, {"--from", dir_.filePath("new.bin"), "--stop-at", QString::number(held)}, out());
        QVERIFY(WIFSTOPPED(writer.wait(true)));
        const QStringList living = dir_.entries("dst").filter(".pixalune-");
        // The new file by its hidden name, or the old one's backup.
        QCOMPARE(living.size(), 1);
        save(dst() + "/other.jpg", kOld);
        QCOMPARE(dir_.entries("dst").filter(".pixalune-"), living);
        QCOMPARE(::kill(writer.pid(), SIGCONT), 0);
        QVERIFY(exitedWith(writer.wait(), 0));
        QCOMPARE(fixtures::readFile(out()), kNew);
        QCOMPARE(dir_.entries("dst"), (QStringList{"other.jpg", "out.jpg"}));
    }
}

QTEST_MAIN(TestWriteKilled)
#include "tst_writekilled.moc"
