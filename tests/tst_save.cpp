// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the compressed stream: the target is either its old content or
// the complete new one, never a stub; an old file keeps its names, owner
// and mode, and nothing outside the target's folder is written.
// Writers killed, and two writers of one file, are in tst_writekilled.
#include "Failure.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "WriterFixtures.h"
#include "SaveJpeg.h"
#include "SyscallSpy.h"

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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixalune;
using fixtures::failureOf;
using fixtures::kNew;
using fixtures::kOld;
using fixtures::nativePath;
using fixtures::save;

namespace {

// Turns the spy's recorded names into a QStringList in the same order, so they can be compared
// directly with the sandbox's own listings; an empty vector gives an empty list.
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
    // Each test starts from a fresh sandbox, so the before and after listings the tests compare
    // hold only what that test made.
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

private:
    fixtures::Sandbox dir_;
};

// Both ways of making the new file: unnamed, and a hidden name where the
// file system cannot make unnamed files.
void TestSave::createsAndReplaces_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("unnamed new file") << true;
    QTest::newRow("no unnamed files") << false;
}

// Saves twice to one name. The first pass creates the file with kOld and the second replaces it
// with kNew, so each way of making the new file is tried both on a new name and on a replacement.
void TestSave::createsAndReplaces()
{
    QFETCH(bool, unnamedFiles);
    const QString path = dir_.filePath(QStringLiteral("out.jpg"));
    for (const fixtures::Bytes &bytes : {kOld, kNew}) {
        const QStringList before = dir_.entries();
        // A fresh watch for each pass, so what it records covers only this save.
        spy::Watch watch(nativePath(dir_.filePath("")));
        watch.refuseUnnamedFiles = !unnamedFiles;
        save(path, bytes);
        QVERIFY(watch.wrote);
        // A name would stay behind if the run were killed now.
        const QStringList seen = qStringList(watch.entriesWhileWriting);
        // While the bytes are written, an unnamed file leaves the folder's names as they were.
        // Without unnamed files there is exactly one extra name, and it is hidden.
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

// The new file must reach the disk once, and only while the name still points at the old file.
// When nothing existed there is nothing to lose, so there must be no flush at all.
void TestSave::flushedBeforeReplacing()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(bool, exists);
    const QString path = dir_.filePath(QStringLiteral("out.jpg"));
    if (exists)
        save(path, kOld);
    // Zeroed, so that when no file exists yet the failed lstat leaves old empty. That case returns
    // before old is read.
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
    // The flushed inode is the one the name holds afterwards, so the new file itself is flushed,
    // not the old one or the folder.
    QCOMPARE(watch.flushes[0].flushed, now.st_ino);
    // At the moment of the flush the path still names the old inode, so the flush comes before the
    // replacement.
    QCOMPARE(watch.flushes[0].atPath, old.st_ino);
}

void TestSave::keepsTheModeOfAReplacedFile()
{
    const QString path = dir_.filePath(QStringLiteral("out.jpg"));
    save(path, kOld);
    // 0640 differs from the usual mode of a newly made file, so a replacement that took the new
    // file's own mode would fail the check below.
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
    // The link's target is relative to dst/, so "../elsewhere/victim.txt" resolves to the
    // sandbox's elsewhere folder. The "nothing" row points at a name that does not exist.
    QVERIFY(QFile::link("../" + target, link));

    save(link, kNew);
    // The link itself is replaced by a regular file. Whatever it pointed at keeps its bytes, and
    // elsewhere gains no name, not even missing.txt or a file inside the linked folder.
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
    // An empty name stays a null path rather than dir_.filePath(""), which would name the sandbox
    // folder itself. The expected message then ends with an empty path.
    const QString path = name.isEmpty() ? QString() : dir_.filePath(name);
    if (name == "locked.jpg") {
        save(path, kOld);
        QCOMPARE(::chmod(nativePath(path).c_str(), 0444), 0);
    }
    if (name == "folder.jpg")
        QVERIFY(QDir().mkpath(path));
    const QStringList before = dir_.entries();
    // Every refusal must fail with the same message naming the path, and must leave the sandbox's
    // names as they were.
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
    // With a 0755 folder, nobody may not make a name in dst. In a 0777 folder they may, but they
    // cannot give a new file root as its owner or, with no groups, root as its group. So in these
    // rows the old file is kept by writing into it.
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
    // When shorter is set the pictures swap, and the later readFile comparison then proves that no
    // tail of the longer old picture remains.
    const fixtures::Bytes &before = shorter ? kNew : kOld;
    const fixtures::Bytes &after = shorter ? kOld : kNew;

    const QString folder = dir_.filePath("dst");
    const QString path = folder + "/out.jpg";
    const QString second = dir_.filePath("second.jpg");
    QVERIFY(QDir().mkpath(folder));
    fixtures::writeFile(path, before);
    // 0666 lets any user, nobody included, write the old file's bytes even where they may not
    // replace it.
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
    // The helper runs as nobody:nogroup with its supplementary groups cleared. It is fed the new
    // picture on stdin and its stdout is taken as the failure text, which must be empty like
    // failureOf's.
    if (asNobody) {
        QProcess writer;
        writer.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", WRITE_FILE_EXECUTABLE, path});
        QVERIFY(writer.waitForStarted());
        writer.write(reinterpret_cast<const char *>(after.data()), qint64(after.size()));
        writer.closeWriteChannel();
        QVERIFY(writer.waitForFinished());
        // An abnormal exit or exit code 2 fails the test with the helper's stderr; any other exit
        // is judged by what it printed.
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
    // Owner, group, mode and link count must all match what the old file had, and dst must hold no
    // leftover name.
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
    // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of killing the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // The guard is in place before the limit is lowered, so a QCOMPARE that returns early still
    // restores the limit and the handler.
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    });
    struct rlimit small = saved;
    // Only the soft limit is lowered. Setting the saved values back therefore stays within the
    // hard limit, which is left unchanged.
    small.rlim_cur = 3000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);

    // The failed save leaves the old bytes under every name the file has and no temporary name in
    // the folder.
    QCOMPARE(failureOf([&] { save(path, kNew); }), QStringLiteral("写流发生错误"));
    QCOMPARE(fixtures::readFile(path), kOld);
    if (names == 2)
        QCOMPARE(fixtures::readFile(second), kOld);
    QCOMPARE(dir_.entries(), before);

    // Nothing existed before: nothing exists after.
    const QString fresh = dir_.filePath(QStringLiteral("fresh.jpg"));
    // A save to a name that did not exist must leave nothing behind, not even a partial file.
    QCOMPARE(failureOf([&] { save(fresh, kNew); }), QStringLiteral("写流发生错误"));
    QCOMPARE(dir_.entries(), before);
}

void TestSave::savesTheObjectsStream()
{
    // A 10x10 surface is compressed at quality 100. SaveJpeg must write exactly the object's
    // stream, from streamData for streamSize bytes, with nothing added or cut.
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

// Runs the tests under a core application with no GUI, since saving needs no window.
QTEST_GUILESS_MAIN(TestSave)
#include "tst_save.moc"
