// SPDX-License-Identifier: GPL-3.0-or-later
// What the next writer does with a backup a killed writer left: it goes
// back only into a file that still holds what that writer left there, it
// is never removed while a torn copy may remain, and a run deals with it
// before it reads anything. On the file systems where such things went
// wrong: ext4, ntfs-3g and exfat-fuse images made here, and the temporary
// folder.
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "SaveJpeg.h"
#include "ScratchFileSystem.h"
#include "WriterProcess.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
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

const fixtures::Bytes kLonger(5000, 0xAB);
const fixtures::Bytes kShorter(1000, 0xCD);
const fixtures::Bytes kMine(3000, 0x77);
const fixtures::Bytes kOther(700, 0x5A);

void save(const QString &path, const fixtures::Bytes &bytes)
{
    writeFileReplacing(nativePath(path), bytes.data(), bytes.size());
}

bool startsWith(const fixtures::Bytes &bytes, const fixtures::Bytes &start)
{
    return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

} // namespace

class TestWriteRecovery : public QObject {
    Q_OBJECT

private slots:
    void aPictureWrittenSinceIsLeftAlone_data();
    void aPictureWrittenSinceIsLeftAlone();
    void theLastWholeCopyStays_data();
    void theLastWholeCopyStays();
    void recoveryKilledAtEveryCall();
    void aRunSweepsBeforeItReads();
    void theBackupKeepsTheOldFilesGroup();

private:
    // The folder the row writes in: a scratch file system or a temporary
    // folder; false with a skip reason where it cannot be had.
    bool makePlace(const std::optional<Kind> &kind, QString *skip);
    // A writer rewriting root/dst/out.jpg in place, for its second name at
    // root/second.jpg (or, as nobody, for an owner it may not give), killed
    // at its cut to the shorter new length: the file torn, its backup
    // beside it.
    static bool killAtTheCut(const QString &root, bool asNobody);
    bool killAtTheCut(bool asNobody) { return killAtTheCut(root_, asNobody); }
    QString dst() const { return root_ + "/dst"; }
    QString out() const { return dst() + "/out.jpg"; }

    std::unique_ptr<ScratchPlace> place_;
    QString root_;
};

bool TestWriteRecovery::makePlace(const std::optional<Kind> &kind, QString *skip)
{
    place_.reset();
    place_ = std::make_unique<ScratchPlace>(kind);
    *skip = place_->skipReason();
    root_ = place_->root();
    if (!skip->isEmpty())
        return false;
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        *skip = QStringLiteral("killing a writer that works as nobody needs root and setpriv");
        return false;
    }
    ::chmod(nativePath(root_).c_str(), 0755);
    return QDir().mkpath(dst()) && ::chmod(nativePath(dst()).c_str(), 0777) == 0;
}

bool TestWriteRecovery::killAtTheCut(const QString &root, bool asNobody)
{
    const QString out = root + "/dst/out.jpg", second = root + "/second.jpg";
    fixtures::writeFile(out, kLonger);
    ::chmod(nativePath(out).c_str(), 0666);
    if (!asNobody && !QFileInfo::exists(second) && ::link(nativePath(out).c_str(), nativePath(second).c_str()) != 0)
        return false;
    const QString newBytes = root + "/new.bin";
    fixtures::writeFile(newBytes, kShorter);
    const QStringList options{"--from", newBytes};
    const int cut = int(writerCalls(asNobody, options, out, root + "/calls.txt").indexOf("ftruncate")) + 1;
    if (cut <= 0)
        return false;
    fixtures::writeFile(out, kLonger);
    if (!killedBySigkill(WriterProcess(asNobody, options + QStringList{"--kill-at", QString::number(cut)}, out).wait()))
        return false;
    const QStringList left = entriesOf(root + "/dst").filter(".bak");
    return left.size() == 1 && startsWith(fixtures::readFile(root + "/dst/" + left[0]), kLonger) &&
           startsWith(fixtures::readFile(out), kShorter);
}

void TestWriteRecovery::aPictureWrittenSinceIsLeftAlone_data()
{
    QTest::addColumn<std::optional<Kind>>("kind");
    // A picture the user copied over the torn output, or a file that got a
    // number a backup names.
    QTest::addColumn<bool>("sameNumberOnly");
    for (const std::optional<Kind> &kind :
         {std::optional<Kind>(), std::optional(Kind::Ext4), std::optional(Kind::Ntfs3g), std::optional(Kind::ExfatFuse)}) {
        const QString where = kind ? ScratchFileSystem::name(*kind) : QStringLiteral("temporary folder");
        QTest::addRow("%s: copied over it", qPrintable(where)) << kind << false;
        QTest::addRow("%s: same number only", qPrintable(where)) << kind << true;
    }
}

// The next write into the folder, of any other file, must not put the old
// bytes back over a picture that is not ours. On the FUSE file systems,
// which keep no birth times and (exFAT) no second names, the leftovers come
// as a user brings them: a folder copied onto the stick.
void TestWriteRecovery::aPictureWrittenSinceIsLeftAlone()
{
    QFETCH(std::optional<Kind>, kind);
    QFETCH(bool, sameNumberOnly);
    QString skip;
    if (!makePlace(kind, &skip))
        QSKIP(qPrintable(skip));
    const bool copied = kind == Kind::Ntfs3g || kind == Kind::ExfatFuse;
    if (copied) {
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(elsewhere.filePath("dst")));
        QVERIFY(killAtTheCut(elsewhere.path(), false));
        for (const QString &name : entriesOf(elsewhere.filePath("dst")))
            QVERIFY(QFile::copy(elsewhere.filePath("dst/" + name), dst() + '/' + name));
    } else {
        QVERIFY(killAtTheCut(false));
    }
    QString mine = out();
    if (sameNumberOnly) {
        // The backup made to name another file, as an inode number given
        // again, or a folder copied with its backup, would.
        mine = dst() + "/unrelated.jpg";
        fixtures::writeFile(mine, kMine);
        QVERIFY(QFile::remove(out()));
        struct statx st {};
        QCOMPARE(::statx(AT_FDCWD, nativePath(mine).c_str(), 0, STATX_INO | STATX_BTIME, &st), 0);
        const unsigned long long birth =
            (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec * 1000000000ull + st.stx_btime.tv_nsec : 0;
        const QString backup = dst() + '/' + entriesOf(dst()).filter(".bak").value(0);
        QVERIFY(QFile::rename(backup, dst() + QStringLiteral("/.pixalune-%1-%2.bak")
                                                  .arg(st.stx_ino, 0, 16)
                                                  .arg(birth, 0, 16)));
    } else {
        // As cp does: through the inode, which keeps its number, its birth
        // time and all its names.
        fixtures::writeFile(out(), kMine);
    }
    save(dst() + "/other.jpg", kOther);
    QCOMPARE(fixtures::readFile(mine), kMine);
    if (!sameNumberOnly && !copied)
        QCOMPARE(fixtures::readFile(root_ + "/second.jpg"), kMine);
    QCOMPARE(fixtures::readFile(dst() + "/other.jpg"), kOther);
    // What stays is the old picture, never anything torn.
    for (const QString &left : entriesOf(dst()).filter(".pixalune-"))
        QVERIFY2(startsWith(fixtures::readFile(dst() + '/' + left), kLonger), qPrintable(left));
}

void TestWriteRecovery::theLastWholeCopyStays_data()
{
    QTest::addColumn<std::optional<Kind>>("kind");
    QTest::newRow("temporary folder") << std::optional<Kind>();
    QTest::newRow("ext4") << std::optional(Kind::Ext4);
}

// The output has a second name outside the destination; after the kill the
// user removes the torn one in the destination. The other name stays torn,
// so the whole old picture must stay somewhere a user can find it.
void TestWriteRecovery::theLastWholeCopyStays()
{
    QFETCH(std::optional<Kind>, kind);
    QString skip;
    if (!makePlace(kind, &skip))
        QSKIP(qPrintable(skip));
    ::chmod(nativePath(dst()).c_str(), 0755);
    const QString second = root_ + "/second.jpg";
    QVERIFY(killAtTheCut(false));
    QVERIFY(startsWith(fixtures::readFile(second), kShorter));
    QVERIFY(QFile::remove(out()));

    save(dst() + "/other.jpg", kOther);
    QCOMPARE(fixtures::readFile(out()), kLonger);
    QCOMPARE(entriesOf(dst()), (QStringList{"other.jpg", "out.jpg"}));
}

// The next writer, mending what a killed one left, killed itself at each of
// its calls: the output is still old, new, or torn with its whole old
// picture beside it, and the writer after that mends it for good.
void TestWriteRecovery::recoveryKilledAtEveryCall()
{
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    ::chmod(nativePath(dst()).c_str(), 0755);
    const QString second = root_ + "/second.jpg", other = dst() + "/other.jpg", otherBytes = root_ + "/other.bin";
    fixtures::writeFile(otherBytes, kOther);
    const QStringList options{"--from", otherBytes};
    QVERIFY(killAtTheCut(false));
    const QStringList calls = writerCalls(false, options, other, root_ + "/calls.txt");
    QVERIFY(calls.contains("pwrite"));
    for (int call = 1; call <= calls.size(); ++call) {
        const QString where = QStringLiteral("killed at call %1, %2").arg(call).arg(calls[call - 1]);
        QFile::remove(other);
        QVERIFY2(killAtTheCut(false), qPrintable(where));
        QVERIFY2(killedBySigkill(WriterProcess(false, options + QStringList{"--kill-at", QString::number(call)}, other).wait()),
                 qPrintable(where));
        const fixtures::Bytes now = fixtures::readFile(out());
        QVERIFY2(fixtures::readFile(second) == now, qPrintable(where));
        if (now != kLonger && now != kShorter) {
            const QStringList left = entriesOf(dst()).filter(".bak");
            QVERIFY2(left.size() == 1 && startsWith(fixtures::readFile(dst() + '/' + left[0]), kLonger), qPrintable(where));
        }
        save(other, kOther);
        QVERIFY2(fixtures::readFile(out()) == kLonger || fixtures::readFile(out()) == kShorter, qPrintable(where));
        QVERIFY2(entriesOf(dst()) == (QStringList{"other.jpg", "out.jpg"}), qPrintable(where + ": " + entriesOf(dst()).join(' ')));
    }
}

// A destination inside the source is read as a source: the sweep, made
// before any reading, gives back the old picture a killed run left torn.
void TestWriteRecovery::aRunSweepsBeforeItReads()
{
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    QVERIFY(killAtTheCut(false));
    SweptFolders swept;
    swept.sweep(nativePath(dst()));
    QCOMPARE(fixtures::readFile(out()), kLonger);
    QCOMPARE(entriesOf(dst()), QStringList{"out.jpg"});

    // Once a run: a leftover appearing later is for the next run.
    QVERIFY(killAtTheCut(false));
    const QStringList left = entriesOf(dst());
    writeFileReplacing(nativePath(dst() + "/other.jpg"), kOther.data(), kOther.size(), &swept);
    QStringList expected = left;
    expected << "other.jpg";
    expected.sort();
    QCOMPARE(entriesOf(dst()), expected);
}

// Readable by the old file's group as the old file is, and not by the
// writer's own group.
void TestWriteRecovery::theBackupKeepsTheOldFilesGroup()
{
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    const struct group *other = ::getgrnam("nogroup");
    if (!other)
        QSKIP("no group nogroup to give the old file");
    ::chmod(nativePath(dst()).c_str(), 0755);
    const QString second = root_ + "/second.jpg";
    fixtures::writeFile(out(), kLonger);
    QCOMPARE(::link(nativePath(out()).c_str(), nativePath(second).c_str()), 0);
    QCOMPARE(::chown(nativePath(out()).c_str(), uid_t(-1), other->gr_gid), 0);
    QCOMPARE(::chmod(nativePath(out()).c_str(), 0640), 0);
    const QString newBytes = root_ + "/new.bin";
    fixtures::writeFile(newBytes, kShorter);
    const QStringList options{"--from", newBytes};
    const int held = int(writerCalls(false, options, out(), root_ + "/calls.txt").indexOf("pwrite")) + 1;
    QVERIFY(held > 0);
    fixtures::writeFile(out(), kLonger);
    WriterProcess writer(false, options + QStringList{"--stop-at", QString::number(held)}, out());
    QVERIFY(WIFSTOPPED(writer.wait(true)));
    const QStringList backups = entriesOf(dst()).filter(".bak");
    QCOMPARE(backups.size(), 1);
    struct stat st {};
    QCOMPARE(::stat(nativePath(dst() + '/' + backups[0]).c_str(), &st), 0);
    QCOMPARE(st.st_gid, other->gr_gid);
    QCOMPARE(int(st.st_mode & 0777), 0640);
    QCOMPARE(::kill(writer.pid(), SIGCONT), 0);
    QVERIFY(exitedWith(writer.wait(), 0));
}

QTEST_GUILESS_MAIN(TestWriteRecovery)
#include "tst_writerecovery.moc"
