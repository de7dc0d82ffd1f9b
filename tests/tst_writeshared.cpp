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
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <grp.h>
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

QStringList stopsBefore(const QStringList &calls)
{
    QStringList options;
    for (const QString &call : calls)
        options << "--stop-before" << call;
    return options;
}

// A backup's record, as a writer of ours makes it: old bytes, new bytes,
// the output's name, their lengths and a mark.
fixtures::Bytes backupRecord(const fixtures::Bytes &oldBytes, const fixtures::Bytes &newBytes, const std::string &name)
{
    fixtures::Bytes record = oldBytes;
    record.insert(record.end(), newBytes.begin(), newBytes.end());
    record.insert(record.end(), name.begin(), name.end());
    for (const std::uint64_t size : {oldBytes.size(), newBytes.size(), name.size()})
        for (int i = 0; i < 8; ++i)
            record.push_back(std::uint8_t(size >> (8 * i)));
    for (const char c : std::string("PXLBAK01"))
        record.push_back(std::uint8_t(c));
    return record;
}

// The name a writer of ours gives the backup of the file at `path`.
QString backupNameFor(const QString &path)
{
    struct statx st {};
    if (::statx(AT_FDCWD, nativePath(path).c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0)
        return {};
    const unsigned long long birth =
        (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec * 1000000000ull + st.stx_btime.tv_nsec : 0;
    return QStringLiteral(".pixalune-%1-%2.bak").arg(st.stx_ino, 0, 16).arg(birth, 0, 16);
}

// The file made by another user, in a process of its own.
bool plantAs(uid_t user, gid_t group, const QString &path, const fixtures::Bytes &bytes, mode_t mode)
{
    const std::string name = nativePath(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
            ::setresuid(user, user, user) != 0)
            ::_exit(1);
        ::umask(0);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        ::_exit(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && exitedWith(status, 0);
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
    void aPlantedBackupIsLeftAlone_data();
    void aPlantedBackupIsLeftAlone();
    void whoseNewFilesASweepRemoves_data();
    void whoseNewFilesASweepRemoves();
    void anotherUsersFileAtTheName_data();
    void anotherUsersFileAtTheName();
    void aLockOnTheNewFileHoldsNoWriteUp_data();
    void aLockOnTheNewFileHoldsNoWriteUp();
    void aBackupWithASecondNameIsNotOurs();

private:
    // The folder the row writes in: a scratch file system or a temporary
    // folder; false with a skip reason where it cannot be had.
    bool makePlace(const std::optional<Kind> &kind, QString *skip);
    QString dst() const { return root_ + "/dst"; }
    QString out() const { return dst() + "/out.jpg"; }

    std::unique_ptr<ScratchPlace> place_;
    QString root_;
};

void TestWriteShared::init()
{
    place_.reset();
}

bool TestWriteShared::makePlace(const std::optional<Kind> &kind, QString *skip)
{
    place_ = std::make_unique<ScratchPlace>(kind);
    *skip = place_->skipReason();
    root_ = place_->root();
    if (!skip->isEmpty())
        return false;
    fixtures::writeFile(root_ + "/first.bin", kFirst);
    fixtures::writeFile(root_ + "/second.bin", kSecond);
    return QDir().mkpath(dst());
}

void TestWriteShared::aSweepKeepsALiveWritersFile_data()
{
    QTest::addColumn<std::optional<Kind>>("kind");
    QTest::addColumn<bool>("exists"); // an old picture to rename over
    QTest::newRow("a new name") << std::optional<Kind>() << false;
    QTest::newRow("over an old file") << std::optional<Kind>() << true;
    // Where an open file that loses its name is kept under a hidden one.
    QTest::newRow("ntfs-3g") << std::optional(Kind::Ntfs3g) << false;
    QTest::newRow("exfat-fuse") << std::optional(Kind::ExfatFuse) << false;
}

// Where the file system has no unnamed files, a writer's new file has its
// hidden name from the moment it is made, before its writer can lock it. A
// second writer into the folder sweeps it just then: it must not take the
// file away from under the first writer, which goes on to finish it.
void TestWriteShared::aSweepKeepsALiveWritersFile()
{
    QFETCH(std::optional<Kind>, kind);
    QFETCH(bool, exists);
    QString skip;
    if (!makePlace(kind, &skip))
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
    QCOMPARE(entriesOf(dst()).filter(".tmp").size(), 1);

    // The second writer's sweep, held before it removes a name.
    WriterProcess second(false, QStringList{"--from", root_ + "/second.bin", "--no-unnamed"} + stopsBefore({"unlinkat"}),
                         dst() + "/other.jpg");
    QVERIFY(WIFSTOPPED(second.wait(true)));
    QVERIFY(continueUntilStopped(first));
    QVERIFY(continueUntilDone(second, 0));
    QVERIFY2(continueUntilDone(first, 0), "the first writer lost its new file to the sweep");
    QCOMPARE(fixtures::readFile(out()), kFirst);
    QCOMPARE(fixtures::readFile(dst() + "/other.jpg"), kSecond);
    QCOMPARE(entriesOf(dst()), (QStringList{"other.jpg", "out.jpg"}));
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
    QCOMPARE(entriesOf(dst()), QStringList{"out.jpg"});
}

void TestWriteShared::aPlantedBackupIsLeftAlone_data()
{
    QTest::addColumn<bool>("byAnotherUser"); // else by us, as root
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("namedForThePicture"); // else for a file that is not there
    QTest::addColumn<QString>("write");           // what comes into the folder next
    const int sticky = 01777, shared = 0777, mine = 0755;
    for (const QString &write : QStringList{"a single save of another file", "a run's sweep", "a save of the picture itself"}) {
        QTest::addRow("another user's, in a sticky folder: %s", qPrintable(write))
            << true << 0644 << sticky << true << write;
        QTest::addRow("another user's, naming the picture by name: %s", qPrintable(write))
            << true << 0644 << sticky << false << write;
        QTest::addRow("ours but writable by all: %s", qPrintable(write)) << false << 0666 << shared << true << write;
        QTest::addRow("ours, naming the picture by name alone: %s", qPrintable(write))
            << false << 0600 << mine << false << write;
    }
}

// Whoever may make files in the folder puts a backup beside a picture of
// ours whose record gives as "old" bytes the picture's first byte followed
// by junk, and as "new" ones the picture with its first byte changed: every
// byte of the picture is then "old or new". Nothing here proves the backup
// ours and bound to the picture, so nothing may come of it.
void TestWriteShared::aPlantedBackupIsLeftAlone()
{
    QFETCH(bool, byAnotherUser);
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    QFETCH(bool, namedForThePicture);
    QFETCH(QString, write);
    if (::geteuid() != 0)
        QSKIP("planting a file as another user needs the tests to run as root");
    const struct group *nogroup = ::getgrnam("nogroup");
    const gid_t group = nogroup ? nogroup->gr_gid : 65534;
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    QCOMPARE(::chmod(nativePath(root_).c_str(), 0755), 0);
    QCOMPARE(::chmod(nativePath(dst()).c_str(), mode_t(folderMode)), 0);
    fixtures::writeFile(out(), kMine);
    fixtures::Bytes junk(kMine.size(), 0xEE), changed = kMine;
    junk[0] = kMine[0];
    changed[0] = 0x00;
    const fixtures::Bytes record = backupRecord(junk, changed, "out.jpg");
    const QString planted =
        dst() + '/' + (namedForThePicture ? backupNameFor(out()) : QStringLiteral(".pixalune-fffffff-0.bak"));
    if (byAnotherUser) {
        QVERIFY(plantAs(65534, group, planted, record, mode_t(mode)));
    } else {
        fixtures::writeFile(planted, record);
        QCOMPARE(::chmod(nativePath(planted).c_str(), mode_t(mode)), 0);
    }

    if (write == "a run's sweep") {
        SweptFolders().sweep(nativePath(dst()));
    } else if (write == "a single save of another file") {
        writeFileReplacing(nativePath(dst() + "/other.jpg"), kFirst.data(), kFirst.size());
    } else {
        writeFileReplacing(nativePath(out()), kFirst.data(), kFirst.size());
    }
    QCOMPARE(fixtures::readFile(out()), write == "a save of the picture itself" ? kFirst : kMine);
    QCOMPARE(fixtures::readFile(planted), record);
}

void TestWriteShared::whoseNewFilesASweepRemoves_data()
{
    QTest::addColumn<bool>("byAnotherUser");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("removed");
    QTest::newRow("another user's, in a sticky folder") << true << 01777 << false;
    QTest::newRow("ours, in a sticky folder") << false << 01777 << true;
    // Nobody else makes files here: one with another owner is one a writer
    // of ours gave the owner of the file it was to replace.
    QTest::newRow("another owner's, in our own folder") << true << 0755 << true;
}

// A .tmp that nobody holds is removed where it is provably ours; in a folder
// others may write to, one of somebody else's is left where it is.
void TestWriteShared::whoseNewFilesASweepRemoves()
{
    QFETCH(bool, byAnotherUser);
    QFETCH(int, folderMode);
    QFETCH(bool, removed);
    if (::geteuid() != 0)
        QSKIP("planting a file as another user needs the tests to run as root");
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    QCOMPARE(::chmod(nativePath(root_).c_str(), 0755), 0);
    QCOMPARE(::chmod(nativePath(dst()).c_str(), 01777), 0);
    const QString left = dst() + "/.pixalune-1-2-3.tmp";
    if (byAnotherUser)
        QVERIFY(plantAs(65534, 65534, left, kMine, 0644));
    else
        fixtures::writeFile(left, kMine);
    QCOMPARE(::chmod(nativePath(dst()).c_str(), mode_t(folderMode)), 0);
    writeFileReplacing(nativePath(dst() + "/other.jpg"), kFirst.data(), kFirst.size());
    QCOMPARE(QFileInfo::exists(left), !removed);
    QCOMPARE(fixtures::readFile(dst() + "/other.jpg"), kFirst);
}

void TestWriteShared::anotherUsersFileAtTheName_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("theirs"); // the file keeps its bytes
    QTest::newRow("a sticky folder anyone may write to") << 01777 << true;
    QTest::newRow("a folder anyone may write to") << 0777 << true;
    QTest::newRow("a group's folder") << 0770 << false;
    QTest::newRow("our own folder") << 0755 << false;
}

// Another user made a file writable by all at the name. Where anyone may
// make names, rewriting it would hand them the picture; in a team's folder
// or our own it is an output like any other.
void TestWriteShared::anotherUsersFileAtTheName()
{
    QFETCH(int, folderMode);
    QFETCH(bool, theirs);
    if (::geteuid() != 0)
        QSKIP("planting a file as another user needs the tests to run as root");
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    QCOMPARE(::chmod(nativePath(root_).c_str(), 0755), 0);
    QCOMPARE(::chmod(nativePath(dst()).c_str(), 01777), 0);
    QVERIFY(plantAs(65534, 65534, out(), kMine, 0666));
    QCOMPARE(::chmod(nativePath(dst()).c_str(), mode_t(folderMode)), 0);
    bool refused = false;
    try {
        writeFileReplacing(nativePath(out()), kFirst.data(), kFirst.size());
    } catch (const FileCreateError &) {
        refused = true;
    }
    QCOMPARE(refused, theirs);
    QCOMPARE(fixtures::readFile(out()), theirs ? kMine : kFirst);
    QCOMPARE(QFileInfo(out()).ownerId(), 65534u);
    QCOMPARE(entriesOf(dst()), QStringList{"out.jpg"});
}

void TestWriteShared::aLockOnTheNewFileHoldsNoWriteUp_data()
{
    QTest::addColumn<std::optional<Kind>>("kind");
    QTest::addColumn<bool>("keepsModes");
    // A shared folder on a file system that keeps modes: the new file is
    // for our eyes only until its lock is ours.
    QTest::newRow("a sticky shared folder, no unnamed files") << std::optional<Kind>() << true;
    // Mounts that show every file open to all: anyone may lock it first.
    QTest::newRow("exfat-fuse") << std::optional(Kind::ExfatFuse) << false;
    QTest::newRow("fusefat") << std::optional(Kind::FuseFat) << false;
}

// Where new files must be named, another user who watches the folder opens
// each new .tmp the moment it appears and locks it. The writer must not
// wait for them: it takes another name, and is done within moments.
void TestWriteShared::aLockOnTheNewFileHoldsNoWriteUp()
{
    QFETCH(std::optional<Kind>, kind);
    QFETCH(bool, keepsModes);
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        QSKIP("locking as nobody needs root, setpriv and flock");
    QString skip;
    if (!makePlace(kind, &skip))
        QSKIP(qPrintable(skip));
    if (!kind) {
        QCOMPARE(::chmod(nativePath(root_).c_str(), 0755), 0);
        QCOMPARE(::chmod(nativePath(dst()).c_str(), 01777), 0);
    }
    WriterProcess writer(false, QStringList{"--from", root_ + "/first.bin", "--no-unnamed"} + stopsBefore({"flock"}),
                         out());
    QVERIFY(WIFSTOPPED(writer.wait(true)));
    const QStringList made = entriesOf(dst()).filter(".tmp");
    QCOMPARE(made.size(), 1);
    QProcess locker;
    locker.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                 {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "flock", "--nonblock", "--close", dst() + '/' + made[0],
                  "-c", "echo locked; exec sleep 60"});
    QVERIFY(locker.waitForStarted());
    // Either it holds the lock, or it could not even open the file.
    const bool locked = locker.waitForReadyRead(10000) && locker.readAll().startsWith("locked");
    QCOMPARE(locked, !keepsModes);
    QCOMPARE(::kill(writer.pid(), SIGCONT), 0);
    const QString status = QStringLiteral("/proc/%1/stat").arg(writer.pid());
    bool ended = false;
    for (int waited = 0; waited < 10000 && !ended; waited += 10) {
        QFile stat(status);
        ended = stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        if (!ended)
            QThread::msleep(10);
    }
    const int code = ended ? writer.wait() : -1;
    locker.kill();
    locker.waitForFinished();
    QVERIFY2(ended, "the writer waited for the other user's lock on its new file");
    QVERIFY(exitedWith(code, 0));
    QCOMPARE(fixtures::readFile(out()), kFirst);
    if (keepsModes) {
        // Its final mode once it was ours, as the umask gives it.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        struct stat st {};
        QCOMPARE(::stat(nativePath(out()).c_str(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0666 & ~mask);
    }
    // The file they held is ours by its name and owner: the next sweep
    // takes it once they let go.
    writeFileReplacing(nativePath(dst() + "/other.jpg"), kSecond.data(), kSecond.size());
    QCOMPARE(entriesOf(dst()), (QStringList{"other.jpg", "out.jpg"}));
}

// A stale backup of ours, proven ours in every other way and naming the
// picture beside it, that somebody gave a second name (a hard link, as
// fs.protected_hardlinks=0 lets anyone make of a file they cannot write):
// it is not taken as ours, and nothing comes of it.
void TestWriteShared::aBackupWithASecondNameIsNotOurs()
{
    QString skip;
    if (!makePlace(std::nullopt, &skip))
        QSKIP(qPrintable(skip));
    fixtures::writeFile(out(), kMine);
    fixtures::Bytes junk(kMine.size(), 0xEE), changed = kMine;
    junk[0] = kMine[0];
    changed[0] = 0x00;
    const fixtures::Bytes record = backupRecord(junk, changed, "out.jpg");
    const QString backup = dst() + '/' + backupNameFor(out());
    fixtures::writeFile(backup, record);
    QCOMPARE(::chmod(nativePath(backup).c_str(), 0600), 0);
    QCOMPARE(::link(nativePath(backup).c_str(), nativePath(root_ + "/linked.bak").c_str()), 0);
    SweptFolders().sweep(nativePath(dst()));
    QCOMPARE(fixtures::readFile(out()), kMine);
    QCOMPARE(fixtures::readFile(backup), record);
    writeFileReplacing(nativePath(out()), kFirst.data(), kFirst.size());
    QCOMPARE(fixtures::readFile(out()), kFirst);
    QCOMPARE(fixtures::readFile(backup), record);
}

QTEST_GUILESS_MAIN(TestWriteShared)
#include "tst_writeshared.moc"
