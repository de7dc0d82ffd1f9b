// SPDX-License-Identifier: GPL-3.0-or-later
// What a run writes besides its chosen folder: nothing. The destination is
// held while others rename it or put a link at its name, a source at an
// output's name keeps its picture, another user's file in a folder anyone
// may write to keeps its bytes, and a folder that is both a source and an
// output folder is swept before it is read.
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "ProgramRun.h"
#include "ScriptedDialogs.h"
#include "WriterProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTimer>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace pixalune;
using fixtures::nativePath;

namespace {

// Runs the callback at every dispatch point of a run: a zero timer fires
// each time pending events are processed.
class AtEveryDispatch {
public:
    explicit AtEveryDispatch(std::function<void()> callback)
    {
        QObject::connect(&timer_, &QTimer::timeout, std::move(callback));
        timer_.start(0);
    }

private:
    QTimer timer_;
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId &) const = default;
};

FileId idOf(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

bool linkTo(const QString &from, const QString &to)
{
    return ::link(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

// The folder's immutable flag, which keeps even root from making a name
// in it while its files may still be written; false where the file system
// has no such flag.
bool setImmutable(const QString &folder, bool on)
{
    const int fd = ::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user the tests' other processes run as; nullopt unless we may act
// as them (root).
std::optional<OtherUser> nobody()
{
    const passwd *user = ::getpwnam("nobody");
    const group *group = ::getgrnam("nogroup");
    if (::geteuid() != 0 || !user || !group)
        return std::nullopt;
    return OtherUser{user->pw_uid, group->gr_gid};
}

// Every file under the folder, hidden ones too, by its relative path.
QStringList everythingUnder(const QString &folder)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

fixtures::Bytes shade(int level, int width = 48)
{
    return fixtures::makeJpeg({.width = width, .height = 32, .sample = [level](int, int, int) {
                                   return std::uint8_t(level);
                               }});
}

} // namespace

class TestRunFolders : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(f_.start());
        QVERIFY(QDir().mkpath(src()));
        QVERIFY(QDir().mkpath(dst()));
    }
    void cleanup() { f_.stop(); }

    void destinationReplacedByALinkMidRun_data();
    void destinationReplacedByALinkMidRun();
    void aSourceIsNeverWritten_data();
    void aSourceIsNeverWritten();
    void anotherUsersFileInASharedFolder_data();
    void anotherUsersFileInASharedFolder();
    void aSourceFolderAmongTheOutputsIsSweptFirst();

private:
    void run(const QString &source, const QString &destination, const RunOptions &options = {})
    {
        f_.form->setRunOptions(options);
        f_.ui->sPath->setText(source + "/");
        f_.ui->dPath->setText(destination + "/");
        f_.ui->GoBtn->click();
    }
    QString src() const { return f_.filePath("src"); }
    QString dst() const { return f_.filePath("dst"); }

    fixtures::FormFixture f_;
};

void TestRunFolders::destinationReplacedByALinkMidRun_data()
{
    QTest::addColumn<bool>("keepFolders");
    QTest::newRow("outputs at the top") << false;
    QTest::newRow("kept folders") << true;
}

// Someone who may write where the destination lies renames it away during
// the run and puts a link to a private folder of ours at its name. The run
// goes on into the folder it chose; nothing lands in the private one.
void TestRunFolders::destinationReplacedByALinkMidRun()
{
    QFETCH(bool, keepFolders);
    ScopedScriptedDialogs dialogs;
    constexpr int kFiles = 6;
    const QString below = keepFolders ? "/sub" : "";
    QVERIFY(QDir().mkpath(src() + below));
    for (int i = 0; i < kFiles; ++i)
        fixtures::writeFile(src() + below + QStringLiteral("/p%1.jpg").arg(i), shade(40 * i, 40 + i));
    const QString mine = f_.filePath("private"), gone = f_.filePath("gone");
    QVERIFY(QDir().mkpath(mine + below));
    const fixtures::Bytes kept = shade(200);
    fixtures::writeFile(mine + below + "/p3.jpg", kept);
    bool swapped = false;
    const AtEveryDispatch swap([&] {
        if (swapped || fixtures::filesUnder(dst()).isEmpty())
            return;
        swapped = ::rename(nativePath(dst()).c_str(), nativePath(gone).c_str()) == 0 &&
                  ::symlink(nativePath(mine).c_str(), nativePath(dst()).c_str()) == 0;
        QVERIFY(swapped);
    });
    run(src(), dst(), {.keepFolders = keepFolders});
    QVERIFY(swapped);
    QCOMPARE(dialogs.shown, QStringList{QStringLiteral("成功缩放 %1个图像！").arg(kFiles)});
    QCOMPARE(everythingUnder(mine), QStringList{below.mid(1) + (keepFolders ? "/" : "") + "p3.jpg"});
    QCOMPARE(fixtures::readFile(mine + below + "/p3.jpg"), kept);
    QCOMPARE(fixtures::filesUnder(gone).size(), kFiles);
}

void TestRunFolders::aSourceIsNeverWritten_data()
{
    QTest::addColumn<QString>("destination"); // below the sandbox
    QTest::addColumn<bool>("keepFolders");
    QTest::addColumn<bool>("folderTakesFiles");
    QTest::newRow("a copy of hard links (cp -al)") << "dst" << false << true;
    QTest::newRow("kept folders, the destination inside the source") << "src/out" << true << true;
    QTest::newRow("a folder that takes no new files") << "dst" << false << false;
}

// Each output's name is already a hard link of its own source. The output
// becomes a file of its own; where the folder takes no new file, it fails
// by name. The source keeps its picture either way.
void TestRunFolders::aSourceIsNeverWritten()
{
    QFETCH(QString, destination);
    QFETCH(bool, keepFolders);
    QFETCH(bool, folderTakesFiles);
    ScopedScriptedDialogs dialogs;
    const QString into = f_.filePath(destination);
    const QStringList names{"p0.jpg", "sub/p1.jpg"};
    std::vector<fixtures::Bytes> pictures;
    for (const QString &name : names) {
        QVERIFY(QDir().mkpath(QFileInfo(src() + "/" + name).path()));
        pictures.push_back(shade(30 + 100 * int(pictures.size()), 120));
        fixtures::writeFile(src() + "/" + name, pictures.back());
    }
    QStringList outputs;
    for (const QString &name : names) {
        const QString output = into + "/" + (keepFolders ? name : QFileInfo(name).fileName());
        QVERIFY(QDir().mkpath(QFileInfo(output).path()));
        QVERIFY(linkTo(src() + "/" + name, output));
        outputs << output;
    }
    const auto writable = qScopeGuard([&] { setImmutable(into, false); });
    if (!folderTakesFiles && (!nobody() || !setImmutable(into, true)))
        QSKIP("needs root and a file system with an immutable flag for folders");

    run(src(), into, {.keepGoing = true, .keepFolders = keepFolders});
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(fixtures::readFile(src() + "/" + names[i]), pictures[std::size_t(i)]);
        QCOMPARE(idOf(outputs[i]) == idOf(src() + "/" + names[i]), !folderTakesFiles);
    }
    if (folderTakesFiles) {
        QCOMPARE(dialogs.shown, QStringList{"成功缩放 2个图像！"});
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(fixtures::readFile(outputs[i]) != pictures[std::size_t(i)]);
    } else {
        QStringList errors = dialogs.errors;
        errors.sort();
        QCOMPARE(errors, (QStringList{"不能创建文件 " + outputs[0] + ".", "不能创建文件 " + outputs[1] + "."}));
    }
}

void TestRunFolders::anotherUsersFileInASharedFolder_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("theirs"); // the other user's files keep their bytes
    QTest::newRow("sticky, anyone may write") << 01777 << true;
    QTest::newRow("anyone may write") << 0777 << true;
    QTest::newRow("a group's folder") << 02770 << false;
    QTest::newRow("our own folder") << 0755 << false;
}

// Another user has a file writable by all at one output's name, and a hard
// link to a file of theirs elsewhere at another's.
void TestRunFolders::anotherUsersFileInASharedFolder()
{
    QFETCH(int, mode);
    QFETCH(bool, theirs);
    const std::optional<OtherUser> other = nobody();
    if (!other)
        QSKIP("needs root, to act as another user");
    for (int i = 0; i < 3; ++i)
        fixtures::writeFile(src() + QStringLiteral("/p%1.jpg").arg(i), shade(60 * i, 100));
    const QString planted = dst() + "/p0.jpg", linked = dst() + "/p1.jpg", elsewhere = f_.filePath("theirs.jpg");
    const fixtures::Bytes their = shade(250, 30), linkedBytes = shade(5, 30);
    fixtures::writeFile(planted, their);
    fixtures::writeFile(elsewhere, linkedBytes);
    QVERIFY(linkTo(elsewhere, linked));
    for (const QString &path : {planted, elsewhere}) {
        QCOMPARE(::chown(nativePath(path).c_str(), other->uid, other->gid), 0);
        QCOMPARE(::chmod(nativePath(path).c_str(), 0666), 0);
    }
    QCOMPARE(::chown(nativePath(dst()).c_str(), 0, other->gid), 0);
    QCOMPARE(::chmod(nativePath(dst()).c_str(), mode_t(mode)), 0);

    const fixtures::ProcessResult run = fixtures::runProgram(
        {"--batch", "--keep-going", "--source", src(), "--dest", dst(), "--width", "100", "--height", "80"});
    QCOMPARE(fixtures::readFile(planted) == their, theirs);
    QCOMPARE(fixtures::readFile(elsewhere) == linkedBytes, theirs);
    QVERIFY(QFileInfo::exists(dst() + "/p2.jpg"));
    if (theirs) {
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QStringLiteral("成功缩放 1个图像！\n未能缩放 2个图像！\n"));
        for (const QString &output : {planted, linked})
            QVERIFY2(run.err.contains("不能创建文件 " + output + "."), qPrintable(run.err));
    } else {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("成功缩放 3个图像！\n未能缩放 0个图像！\n"));
        // Rewritten for their owner, as a colleague's output is meant to be:
        // the one with a second name in place.
        QCOMPARE(QFileInfo(planted).ownerId(), other->uid);
        QCOMPARE(idOf(linked), idOf(elsewhere));
    }
}

// A link from the source tree into the destination makes dst/sub both a
// folder of sources and of outputs. A killed run left its output there
// torn, the old picture in a backup beside it; the run must sweep that
// folder, mending the file, before it reads the file as a source.
void TestRunFolders::aSourceFolderAmongTheOutputsIsSweptFirst()
{
    ScopedScriptedDialogs dialogs;
    const QString output = dst() + "/sub/p.jpg", second = f_.filePath("second.jpg"), newBytes = f_.filePath("new.bin");
    QVERIFY(QDir().mkpath(dst() + "/sub"));
    QCOMPARE(::symlink(nativePath(dst() + "/sub").c_str(), nativePath(src() + "/sub").c_str()), 0);
    const fixtures::Bytes white = fixtures::makeJpeg({.width = 64, .height = 64, .sample = [](int, int, int) {
        return std::uint8_t(255);
    }});
    const fixtures::Bytes black = fixtures::makeJpeg({.sample = [](int, int, int) { return std::uint8_t(0); }});
    QVERIFY(black.size() < white.size());
    fixtures::writeFile(output, white);
    QVERIFY(linkTo(output, second));
    fixtures::writeFile(newBytes, black);
    const int cut = int(writerCalls(false, {"--from", newBytes}, output, f_.filePath("calls.txt")).indexOf("ftruncate")) + 1;
    QVERIFY(cut > 0);
    fixtures::writeFile(output, white);
    QVERIFY(killedBySigkill(WriterProcess(false, {"--from", newBytes, "--kill-at", QString::number(cut)}, output).wait()));

    run(src(), dst(), {.keepFolders = true});
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 1个图像！"});
    QVERIFY(qGray(fixtures::decodeWithLibrary(fixtures::readFile(output)).pixel(5, 5)) > 128);
    QCOMPARE(fixtures::readFile(second), white);
}

QTEST_MAIN(TestRunFolders)
#include "tst_runfolders.moc"
