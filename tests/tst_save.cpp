// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the compressed stream: the target is either its old content or
// the complete new one, never a stub; an old file keeps its names, owner
// and mode, and nothing outside the target's folder is written.
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "SaveJpeg.h"
#include "SyscallSpy.h"
#include "WriterProcess.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pixalune;
using fixtures::failureOf;
using fixtures::nativePath;

namespace {

const fixtures::Bytes kOld(1000, 0xAB);
const fixtures::Bytes kNew(5000, 0xCD);

void save(const QString &path, const fixtures::Bytes &bytes)
{
    writeFileReplacing(nativePath(path), bytes.data(), bytes.size());
}


QStringList qStringList(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

} // namespace

class TestSave : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(dir_.reset()); }
    void createsAndReplaces_data();
    void createsAndReplaces();
    void flushedBeforeReplacing_data();
    void flushedBeforeReplacing();
    void keepsTheModeOfAReplacedFile();
    void aLinkAtTheNameIsReplaced_data();
    void aLinkAtTheNameIsReplaced();
    void refusals_data();
    void refusals();
    void keepsWhatTheOldFileHad_data();
    void keepsWhatTheOldFileHad();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void savesTheObjectsStream();
    void killedAtEveryCall_data();
    void killedAtEveryCall();
    void twoWritersOfOneName_data();
    void twoWritersOfOneName();
    void leftoversOfTheLiving();

private:
    struct Sandbox {
        std::unique_ptr<QTemporaryDir> dir;
        bool reset()
        {
            dir = std::make_unique<QTemporaryDir>();
            return dir->isValid();
        }
        bool isValid() const { return dir && dir->isValid(); }
        QString filePath(const QString &name) const { return dir->filePath(name); }
        QStringList entries(const QString &folder = {}) const
        {
            return QDir(dir->filePath(folder))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        }
    } dir_;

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

bool TestSave::makeOldOutput(const OldOutput &old, struct stat *made)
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

// Both ways of making the new file: unnamed, and a hidden name where the
// file system cannot make unnamed files.
void TestSave::createsAndReplaces_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("unnamed new file") << true;
    QTest::newRow("no unnamed files") << false;
}

void TestSave::createsAndReplaces()
{
    QFETCH(bool, unnamedFiles);
    const QString path = dir_.filePath(QStringLiteral("out.jpg"));
    for (const fixtures::Bytes &bytes : {kOld, kNew}) {
        const QStringList before = dir_.entries();
        spy::Watch watch(nativePath(dir_.filePath("")));
        watch.refuseUnnamedFiles = !unnamedFiles;
        save(path, bytes);
        QVERIFY(watch.wrote);
        // A name would stay behind if the run were killed now.
        const QStringList seen = qStringList(watch.entriesWhileWriting);
        if (unnamedFiles) {
            QCOMPARE(seen, before);
        } else {
            QCOMPARE(seen.size(), before.size() + 1);
            QVERIFY(seen.first().startsWith('.'));
        }
        QCOMPARE(fixtures::readFile(path), bytes);
        QCOMPARE(dir_.entries(), QStringList{"out.jpg"});
    }
}

void TestSave::flushedBeforeReplacing_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<bool>("exists");
    QTest::newRow("a new name") << true << false;
    QTest::newRow("replacing") << true << true;
    QTest::newRow("replacing, no unnamed files") << false << true;
}

void TestSave::flushedBeforeReplacing()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(bool, exists);
    const QString path = dir_.filePath(QStringLiteral("out.jpg"));
    if (exists)
        save(path, kOld);
    struct stat old {}, now {};
    ::lstat(nativePath(path).c_str(), &old);
    spy::Watch watch(nativePath(dir_.filePath("")), nativePath(path));
    watch.refuseUnnamedFiles = !unnamedFiles;
    save(path, kNew);
    QCOMPARE(::lstat(nativePath(path).c_str(), &now), 0);
    if (!exists) {
        // Nothing old can be lost, so nothing is waited for.
        QCOMPARE(watch.flushes.size(), std::size_t(0));
        return;
    }
    QCOMPARE(watch.flushes.size(), std::size_t(1));
    QCOMPARE(watch.flushes[0].flushed, now.st_ino);
    QCOMPARE(watch.flushes[0].atPath, old.st_ino);
}

void TestSave::keepsTheModeOfAReplacedFile()
{
    const QString path = dir_.filePath(QStringLiteral("out.jpg"));
    save(path, kOld);
    QCOMPARE(::chmod(nativePath(path).c_str(), 0640), 0);
    save(path, kNew);
    struct stat st {};
    QCOMPARE(::stat(nativePath(path).c_str(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0640);
}

void TestSave::aLinkAtTheNameIsReplaced_data()
{
    // What the link at dst/a.jpg points to, relative to the sandbox.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("a file outside") << "elsewhere/victim.txt" << false;
    QTest::newRow("a read-only file outside") << "elsewhere/victim.txt" << true;
    QTest::newRow("a folder outside") << "elsewhere" << false;
    QTest::newRow("nothing") << "elsewhere/missing.txt" << false;
}

void TestSave::aLinkAtTheNameIsReplaced()
{
    QFETCH(QString, target);
    QFETCH(bool, readOnly);
    QVERIFY(QDir().mkpath(dir_.filePath("dst")));
    QVERIFY(QDir().mkpath(dir_.filePath("elsewhere")));
    const QString victim = dir_.filePath("elsewhere/victim.txt");
    fixtures::writeFile(victim, kOld);
    if (readOnly)
        QCOMPARE(::chmod(nativePath(victim).c_str(), 0444), 0);
    const QString link = dir_.filePath("dst/a.jpg");
    QVERIFY(QFile::link("../" + target, link));

    save(link, kNew);
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(fixtures::readFile(link), kNew);
    QCOMPARE(fixtures::readFile(victim), kOld);
    QCOMPARE(dir_.entries("elsewhere"), QStringList{"victim.txt"});
    QCOMPARE(dir_.entries("dst"), QStringList{"a.jpg"});
}

void TestSave::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("folder missing") << "gone/out.jpg";
    QTest::newRow("read-only target") << "locked.jpg";
    QTest::newRow("target is a folder") << "folder.jpg";
    QTest::newRow("empty path") << "";
}

void TestSave::refusals()
{
    QFETCH(QString, name);
    const QString path = name.isEmpty() ? QString() : dir_.filePath(name);
    if (name == "locked.jpg") {
        save(path, kOld);
        QCOMPARE(::chmod(nativePath(path).c_str(), 0444), 0);
    }
    if (name == "folder.jpg")
        QVERIFY(QDir().mkpath(path));
    const QStringList before = dir_.entries();
    QCOMPARE(failureOf([&] { save(path, kNew); }), QStringLiteral("不能创建文件 ") + path);
    QCOMPARE(dir_.entries(), before);
    if (name == "locked.jpg")
        QCOMPARE(fixtures::readFile(path), kOld);
}

void TestSave::keepsWhatTheOldFileHad_data()
{
    QTest::addColumn<int>("names");         // of the old file
    QTest::addColumn<QString>("owner");     // user:group given to the old file, "" for the writer's
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("asNobody");     // else as the test runs
    QTest::addColumn<bool>("shorter");      // the new picture than the old one
    QTest::newRow("a second name, longer picture") << 2 << "" << 0755 << false << false;
    QTest::newRow("a second name, shorter picture") << 2 << "" << 0755 << false << true;
    QTest::newRow("another user's file") << 1 << "nobody:nogroup" << 0755 << false << false;
    QTest::newRow("a folder we may not write to") << 1 << "" << 0755 << true << false;
    QTest::newRow("an owner we may not give") << 1 << "" << 0777 << true << false;
    QTest::newRow("a group we are not in") << 1 << "nobody:root" << 0777 << true << false;
}

void TestSave::keepsWhatTheOldFileHad()
{
    QFETCH(int, names);
    QFETCH(QString, owner);
    QFETCH(int, folderMode);
    QFETCH(bool, asNobody);
    QFETCH(bool, shorter);
    if ((asNobody || !owner.isEmpty()) && ::geteuid() != 0)
        QSKIP("giving a file to another user and writing as nobody need the tests to run as root");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (asNobody && setpriv.isEmpty())
        QSKIP("writing as nobody needs setpriv, which is not installed");
    const fixtures::Bytes &before = shorter ? kNew : kOld;
    const fixtures::Bytes &after = shorter ? kOld : kNew;

    const QString folder = dir_.filePath("dst");
    const QString path = folder + "/out.jpg";
    const QString second = dir_.filePath("second.jpg");
    QVERIFY(QDir().mkpath(folder));
    fixtures::writeFile(path, before);
    QCOMPARE(::chmod(nativePath(path).c_str(), 0666), 0);
    if (names == 2)
        QCOMPARE(::link(nativePath(path).c_str(), nativePath(second).c_str()), 0);
    if (!owner.isEmpty()) {
        const struct passwd *user = ::getpwnam(qPrintable(owner.section(':', 0, 0)));
        const struct group *group = ::getgrnam(qPrintable(owner.section(':', 1)));
        QVERIFY2(user && group, qPrintable(owner));
        QCOMPARE(::chown(nativePath(path).c_str(), user->pw_uid, group->gr_gid), 0);
    }
    QCOMPARE(::chmod(nativePath(folder).c_str(), mode_t(folderMode)), 0);
    if (asNobody)
        QCOMPARE(::chmod(nativePath(dir_.filePath("")).c_str(), 0755), 0);
    struct stat old {};
    QCOMPARE(::stat(nativePath(path).c_str(), &old), 0);

    QString failure;
    if (asNobody) {
        QProcess writer;
        writer.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", WRITE_FILE_EXECUTABLE, path});
        QVERIFY(writer.waitForStarted());
        writer.write(reinterpret_cast<const char *>(after.data()), qint64(after.size()));
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished());
        QVERIFY2(writer.exitStatus() == QProcess::NormalExit && writer.exitCode() != 2, writer.readAllStandardError());
        failure = QString::fromUtf8(writer.readAllStandardOutput());
    } else {
        failure = failureOf([&] { save(path, after); });
    }
    QCOMPARE(failure, QString());
    QCOMPARE(fixtures::readFile(path), after);
    if (names == 2)
        QCOMPARE(fixtures::readFile(second), after);
    struct stat now {};
    QCOMPARE(::stat(nativePath(path).c_str(), &now), 0);
    QCOMPARE(now.st_uid, old.st_uid);
    QCOMPARE(now.st_gid, old.st_gid);
    QCOMPARE(now.st_mode, old.st_mode);
    QCOMPARE(now.st_nlink, old.st_nlink);
    QCOMPARE(dir_.entries("dst"), QStringList{"out.jpg"});
}

void TestSave::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<int>("names"); // of the old file: with two it is written in place
    QTest::newRow("unnamed new file") << true << 1;
    QTest::newRow("no unnamed files") << false << 1;
    QTest::newRow("in place") << true << 2;
}

void TestSave::fullDiskKeepsTheOldFile()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(int, names);
    const QString path = dir_.filePath(QStringLiteral("out.jpg"));
    const QString second = dir_.filePath(QStringLiteral("second.jpg"));
    save(path, kOld);
    if (names == 2)
        QCOMPARE(::link(nativePath(path).c_str(), nativePath(second).c_str()), 0);
    const QStringList before = dir_.entries();
    spy::Watch watch(nativePath(dir_.filePath("")));
    watch.refuseUnnamedFiles = !unnamedFiles;

    // A file-size limit stands in for a full disk: writes past it fail with
    // EFBIG once SIGXFSZ no longer kills us.
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    });
    struct rlimit small = saved;
    small.rlim_cur = 3000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);

    QCOMPARE(failureOf([&] { save(path, kNew); }), QStringLiteral("写流发生错误"));
    QCOMPARE(fixtures::readFile(path), kOld);
    if (names == 2)
        QCOMPARE(fixtures::readFile(second), kOld);
    QCOMPARE(dir_.entries(), before);

    // Nothing existed before: nothing exists after.
    const QString fresh = dir_.filePath(QStringLiteral("fresh.jpg"));
    QCOMPARE(failureOf([&] { save(fresh, kNew); }), QStringLiteral("写流发生错误"));
    QCOMPARE(dir_.entries(), before);
}

void TestSave::savesTheObjectsStream()
{
    Surface surface;
    surface.ensureSize(10, 10);
    JpegImage jpeg;
    jpeg.assign(surface);
    jpeg.setQuality(100);
    jpeg.compress();
    const QString path = dir_.filePath(QStringLiteral("white.jpg"));
    SaveJpeg(jpeg, nativePath(path));
    QCOMPARE(fixtures::readFile(path), fixtures::Bytes(jpeg.streamData(), jpeg.streamData() + jpeg.streamSize()));
}

QStringList TestSave::writerCalls(bool asNobody, const QStringList &options)
{
    return ::writerCalls(asNobody, options, out(), dir_.filePath("calls.txt"));
}

// Every way of writing, killed at each of its file calls in turn, the
// clean-up of what it left included: the output is then its old picture or
// the new one, with its names, owner and mode, and after the next write
// into the folder nothing of the killed writer's remains.
void TestSave::killedAtEveryCall_data()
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

void TestSave::killedAtEveryCall()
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

void TestSave::twoWritersOfOneName_data()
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
void TestSave::twoWritersOfOneName()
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
void TestSave::leftoversOfTheLiving()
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

QTEST_GUILESS_MAIN(TestSave)
#include "tst_save.moc"
