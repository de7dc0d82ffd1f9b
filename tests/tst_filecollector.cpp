// SPDX-License-Identifier: GPL-3.0-or-later
// The file collector: which names are listed, in which order, and how a
// scan ends (stop, links, special folders) without leaking a handle.
#include "DeepTree.h"
#include "Failure.h"
#include "FileCollector.h"
#include "JpegFixtures.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <stdexcept>
#include <unistd.h>

using namespace pixalune;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::function<QStringList(const std::string &)>)

namespace {

std::string native(const QString &path) { return QFile::encodeName(path).toStdString(); }

void touch(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    QVERIFY2(f, path.c_str());
    std::fclose(f);
}

QStringList relative(const FileList &list, const std::string &root)
{
    QStringList names;
    for (const std::string &path : list)
        names << QString::fromStdString(path.substr(0, root.size()) == root ? path.substr(root.size()) : "!" + path);
    return names;
}

// The entries of a folder as the file system lists them.
QStringList platformOrder(const std::string &folder)
{
    QStringList names;
    DIR *dir = ::opendir(folder.c_str());
    while (const dirent *e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names << QString::fromStdString(e->d_name);
    ::closedir(dir);
    return names;
}

// Of the names given, the one the folder lists first.
QString firstListed(const std::string &folder, const QStringList &names)
{
    for (const QString &name : platformOrder(folder))
        if (names.contains(name))
            return name;
    return {};
}

// Makes a tree under the root it is given; returns the list it must yield.
using TreeRecipe = std::function<QStringList(const std::string &root)>;

// The limit on open files that leaves exactly `spare` descriptors free.
rlim_t limitLeaving(int spare)
{
    int fd = 0;
    for (int free = 0;; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ++free == spare)
            return rlim_t(fd + 1);
}

// The list, or "!" and the failure's text, from a scan in a child process
// whose limit on open files is `limit` (soft and hard) when it is above 0,
// or, with `spare` given, that many above the descriptors the child holds:
// a hard limit cannot be raised again, so the test itself must not lower it.
QStringList scanInAChild(const std::string &root, rlim_t limit, int spare = -1)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {"!pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (spare >= 0)
            limit = limitLeaving(spare);
        std::string out;
        int status = 0;
        const struct rlimit low {limit, limit};
        if (limit > 0 && ::setrlimit(RLIMIT_NOFILE, &low) != 0) {
            out = "!setrlimit";
        } else {
            try {
                for (const std::string &path : GetFileList(root, ".jpg"))
                    out += path + '\n';
            } catch (const Failure &failure) {
                out = std::string("!") + failure.what();
                status = 1;
            }
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                ::_exit(2);
            done += std::size_t(n);
        }
        ::_exit(status);
    }
    ::close(pipeFds[1]);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QStringList lines = QString::fromStdString(got).split('\n', Qt::SkipEmptyParts);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2)
        lines << "!child died";
    return lines;
}

// The list a scan must give, worked out by whole paths as a reference: a
// folder entered once, by the first way met, depth first in the platform's
// order.
void referenceScan(const std::string &folder, std::set<std::pair<dev_t, ino_t>> &seen, QStringList &list)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second)
        return;
    for (const QString &name : platformOrder(folder)) {
        const std::string path = folder + name.toStdString();
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            referenceScan(path + "/", seen, list);
        else if (name.endsWith(".jpg"))
            list << QString::fromStdString(path);
    }
}

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }

} // namespace

class TestFileCollector : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        root_ = native(dir_->path()) + "/";
    }
    void wantedExtension_data();
    void wantedExtension();
    void listingRules_data();
    void listingRules();
    void depthFirstInPlatformOrder();
    void folderText_data();
    void folderText();
    void notAFolder_data();
    void notAFolder();
    void dispatchComesFirstInEveryTurn();
    void linkedFolders_data();
    void linkedFolders();
    void linksOthersPlanted_data();
    void linksOthersPlanted();
    void stopGivesThePartialList();
    void handlesClosedOnStopAndOnError();
    void nonUtf8Name();
    void unreadableFolderContributesNothing();
    void folderNameEndingInBlanks();
    void deepTreeUnderALowOpenFileLimit();
    void treesDeeperThanPathsAndDescriptors();
    void folderReopenedFromAbove();
    void descriptorsRunningOutIsReported();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::string root_;
};

void TestFileCollector::wantedExtension_data()
{
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("wanted");
    QTest::addColumn<bool>("listed");
    const std::pair<const char *, bool> jpg[] = {{"A.JPG", true},   {"b.Jpg", true},   {"archive.tar.jpg", true},
                                                 {".jpg", true},    {"c.jpeg", false}, {"d.jpe", false},
                                                 {"e.jpg.bak", false}, {"f", false},   {"g.jpg ", false}};
    for (const auto &[name, listed] : jpg)
        QTest::newRow(qPrintable(QStringLiteral("%1 for .jpg").arg(name))) << std::string(name) << std::string(".jpg") << listed;
    QTest::newRow("anything for .*") << std::string("f") << std::string(".*") << true;
    QTest::newRow("dotted for .*") << std::string("e.jpg.bak") << std::string(".*") << true;
    QTest::newRow("no dot for empty") << std::string("f") << std::string("") << true;
    QTest::newRow("a dot for empty") << std::string("a.jpg") << std::string("") << false;
    QTest::newRow("jpg without its dot") << std::string("a.jpg") << std::string("jpg") << false;
    // Only a-z change case: the German sharp s or a GBK byte stays as it is.
    QTest::newRow("non-ASCII byte") << std::string("a.j\xC3\xA9g") << std::string(".J\xC3\xA9G") << true;
    QTest::newRow("non-ASCII differs") << std::string("a.j\xC3\xA9g") << std::string(".J\xC3\x89G") << false;
}

void TestFileCollector::wantedExtension()
{
    QFETCH(std::string, name);
    QFETCH(std::string, wanted);
    QFETCH(bool, listed);
    QCOMPARE(hasWantedExtension(name, wanted), listed);
}

void TestFileCollector::listingRules_data()
{
    QTest::addColumn<std::string>("wanted");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow(".jpg") << std::string(".jpg")
                          << QStringList{"A.JPG", "b.Jpg", "archive.tar.jpg", ".jpg", ".hidden.jpg",
                                         ".secret/in.jpg", "x.jpg/inside.JPG"};
    QTest::newRow(".*") << std::string(".*")
                        << QStringList{"A.JPG", "b.Jpg", "archive.tar.jpg", ".jpg", ".hidden.jpg", ".secret/in.jpg",
                                       "x.jpg/inside.JPG", "c.jpeg", "d.jpe", "e.jpg.bak", "f"};
    QTest::newRow("empty") << std::string("") << QStringList{"f"};
    QTest::newRow("jpg without dot") << std::string("jpg") << QStringList{};
}

void TestFileCollector::listingRules()
{
    QFETCH(std::string, wanted);
    QFETCH(QStringList, expected);
    for (const char *name : {"A.JPG", "b.Jpg", "archive.tar.jpg", ".jpg", ".hidden.jpg", "c.jpeg", "d.jpe",
                             "e.jpg.bak", "f"})
        touch(root_ + name);
    QVERIFY(QDir().mkpath(dir_->filePath(".secret")));
    QVERIFY(QDir().mkpath(dir_->filePath("x.jpg")));
    touch(root_ + ".secret/in.jpg");
    touch(root_ + "x.jpg/inside.JPG");
    QStringList got = relative(GetFileList(root_, wanted), root_);
    // The order is the platform's; the set is what the rules decide.
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
}

void TestFileCollector::depthFirstInPlatformOrder()
{
    touch(root_ + "a.jpg");
    QVERIFY(QDir().mkpath(dir_->filePath("sub")));
    touch(root_ + "sub/b.jpg");
    touch(root_ + "sub/c.jpg");
    touch(root_ + "z.jpg");
    QStringList expected;
    for (const QString &name : platformOrder(root_)) {
        if (name == "sub") {
            for (const QString &inner : platformOrder(root_ + "sub"))
                expected << "sub/" + inner;
        } else {
            expected << name;
        }
    }
    QCOMPARE(relative(GetFileList(root_, ".jpg"), root_), expected);
}

void TestFileCollector::folderText_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("normalised");
    QTest::newRow("trailing separator kept") << std::string("/pics/") << std::string("/pics/");
    QTest::newRow("separator added") << std::string("/pics") << std::string("/pics/");
    QTest::newRow("blanks and controls trimmed") << std::string(" \t/pics \n") << std::string("/pics/");
    QTest::newRow("root keeps one") << std::string("/") << std::string("/");
    QTest::newRow("empty is the root") << std::string("") << std::string("/");
    QTest::newRow("all blanks is the root") << std::string("   ") << std::string("/");
    QTest::newRow("high bytes never trimmed") << std::string("\xA0/p\xA0") << std::string("\xA0/p\xA0/");
}

void TestFileCollector::folderText()
{
    QFETCH(std::string, text);
    QFETCH(std::string, normalised);
    QCOMPARE(normaliseFolder(text), normalised);
}

void TestFileCollector::notAFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file.jpg";
    QTest::newRow("empty folder") << "empty";
}

void TestFileCollector::notAFolder()
{
    QFETCH(QString, name);
    touch(root_ + "file.jpg");
    QVERIFY(QDir().mkpath(dir_->filePath("empty")));
    QCOMPARE(GetFileList(native(dir_->filePath(name)), ".jpg"), FileList{});
}

void TestFileCollector::dispatchComesFirstInEveryTurn()
{
    touch(root_ + "a.jpg");
    QVERIFY(QDir().mkpath(dir_->filePath("sub")));
    touch(root_ + "sub/b.jpg");
    int turns = 0;
    // Above: ".", "..", a.jpg, sub; in sub: ".", "..", b.jpg.
    const FileList list = GetFileList(" " + root_ + " ", ".jpg", {[&] { ++turns; }, {}});
    QCOMPARE(turns, 7);
    QCOMPARE(list.size(), std::size_t(2));
    QVERIFY(list[0].rfind(root_, 0) == 0); // behind the trimmed text, one separator
}

void TestFileCollector::linkedFolders_data()
{
    // Each row builds its tree under the root and gives the list it must
    // yield: a folder is scanned by the first way met, depth first.
    QTest::addColumn<TreeRecipe>("tree");
    QTest::newRow("a link back up") << TreeRecipe([](const std::string &root) {
        touch(root + "a.jpg");
        QDir().mkpath(QString::fromStdString(root + "sub"));
        touch(root + "sub/b.jpg");
        ::symlink(root.c_str(), (root + "sub/up").c_str());
        return firstListed(root, {"a.jpg", "sub"}) == "a.jpg" ? QStringList{"a.jpg", "sub/b.jpg"}
                                                              : QStringList{"sub/b.jpg", "a.jpg"};
    });
    QTest::newRow("two ways into one folder") << TreeRecipe([](const std::string &root) {
        QDir().mkpath(QString::fromStdString(root + "sub"));
        touch(root + "sub/b.jpg");
        ::symlink((root + "sub").c_str(), (root + "side").c_str());
        return QStringList{firstListed(root, {"sub", "side"}) + "/b.jpg"};
    });
    // Every level holds the next one and a link to it: 2^14 ways down.
    QTest::newRow("diamonds 14 levels deep") << TreeRecipe([](const std::string &root) {
        std::string level = root;
        QString way;
        for (int depth = 0; depth < 14; ++depth) {
            QDir().mkpath(QString::fromStdString(level + "n"));
            ::symlink("n", (level + "l").c_str());
            way += firstListed(level, {"n", "l"}) + "/";
            level += "n/";
        }
        touch(level + "f.jpg");
        return QStringList{way + "f.jpg"};
    });
}

void TestFileCollector::linkedFolders()
{
    QFETCH(TreeRecipe, tree);
    const QStringList expected = tree(root_);
    QCOMPARE(relative(GetFileList(root_, ".jpg"), root_), expected);
}

void TestFileCollector::linksOthersPlanted_data()
{
    QTest::addColumn<int>("mode");        // of the folder the link is in
    QTest::addColumn<bool>("othersLink"); // another user made it, else we did
    QTest::addColumn<bool>("toAFolder");  // else to a photo
    QTest::addColumn<bool>("followed");
    QTest::newRow("another user's, to a folder, sticky shared") << 01777 << true << true << false;
    QTest::newRow("another user's, to a folder, anyone may write") << 0777 << true << true << false;
    QTest::newRow("another user's, to a photo, sticky shared") << 01777 << true << false << false;
    QTest::newRow("ours, sticky shared") << 01777 << false << true << true;
    QTest::newRow("another user's, in a group's folder") << 0770 << true << true << true;
    QTest::newRow("another user's, in their own folder") << 0755 << true << true << true;
}

// A link in the source tree to a private folder or photo of ours, left by
// another user where anyone may make names, would have the run publish it.
void TestFileCollector::linksOthersPlanted()
{
    QFETCH(int, mode);
    QFETCH(bool, othersLink);
    QFETCH(bool, toAFolder);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("needs root, to give a link to another user");
    const uid_t nobody = 65534;
    const std::string mine = root_ + "private/", shared = root_ + "shared/";
    QVERIFY(QDir().mkpath(QString::fromStdString(mine)) && QDir().mkpath(QString::fromStdString(shared)));
    QCOMPARE(::chmod(mine.c_str(), 0700), 0);
    touch(mine + "secret.jpg");
    touch(shared + "own.jpg");
    const std::string link = shared + (toAFolder ? "look" : "look.jpg");
    QCOMPARE(::symlink((toAFolder ? mine : mine + "secret.jpg").c_str(), link.c_str()), 0);
    if (othersLink)
        QCOMPARE(::lchown(link.c_str(), nobody, nobody), 0);
    // Their own folder, where only they make names.
    if (mode == 0755)
        QCOMPARE(::chown(shared.c_str(), nobody, nobody), 0);
    QCOMPARE(::chmod(shared.c_str(), mode_t(mode)), 0);

    QStringList expected{"own.jpg"};
    if (followed)
        expected << (toAFolder ? "look/secret.jpg" : "look.jpg");
    QStringList listed = relative(GetFileList(shared, ".jpg"), shared);
    listed.sort();
    expected.sort();
    QCOMPARE(listed, expected);
}

void TestFileCollector::stopGivesThePartialList()
{
    for (int f = 0; f < 4; ++f) {
        const std::string folder = root_ + "d" + std::to_string(f);
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        for (int i = 0; i < 5; ++i)
            touch(folder + "/p" + std::to_string(i) + ".jpg");
    }
    const FileList all = GetFileList(root_, ".jpg");
    QCOMPARE(all.size(), std::size_t(20));
    bool stop = false;
    int turns = 0;
    // The stop comes from a handler run by the dispatch, as Stop does.
    const FileList part = GetFileList(root_, ".jpg", {[&] { stop = ++turns == 12; }, [&] { return stop; }});
    QVERIFY(!part.empty());
    QVERIFY(part.size() < all.size());
    QVERIFY(std::equal(part.begin(), part.end(), all.begin()));
}

void TestFileCollector::handlesClosedOnStopAndOnError()
{
    std::string folder = root_;
    for (int depth = 0; depth < 6; ++depth) {
        folder += "level/";
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        touch(folder + "p.jpg");
    }
    const int before = openDescriptors();
    int turns = 0;
    bool stop = false;
    GetFileList(root_, ".jpg", {[&] { stop = ++turns == 15; }, [&] { return stop; }});
    QCOMPARE(openDescriptors(), before);

    turns = 0;
    try {
        GetFileList(root_, ".jpg", {[&] {
                                        if (++turns == 15)
                                            throw std::runtime_error("dispatch failed");
                                    },
                                    {}});
        QFAIL("the dispatch's error must pass on");
    } catch (const std::runtime_error &) {
    }
    QCOMPARE(openDescriptors(), before);
}

void TestFileCollector::nonUtf8Name()
{
    // "风景.JPG" in GBK, as on old Windows disks.
    const std::string name = "\xB7\xE7\xBE\xB0.JPG";
    touch(root_ + name);
    const auto removeFile = qScopeGuard([&] { ::unlink((root_ + name).c_str()); });
    QCOMPARE(GetFileList(root_, ".jpg"), FileList{root_ + name});
}

void TestFileCollector::unreadableFolderContributesNothing()
{
    if (::geteuid() == 0)
        QSKIP("root lists every folder");
    touch(root_ + "a.jpg");
    QVERIFY(QDir().mkpath(dir_->filePath("locked")));
    touch(root_ + "locked/b.jpg");
    QCOMPARE(::chmod((root_ + "locked").c_str(), 0), 0);
    const auto unlock = qScopeGuard([&] { ::chmod((root_ + "locked").c_str(), 0755); });
    QCOMPARE(relative(GetFileList(root_, ".jpg"), root_), QStringList{"a.jpg"});
}

void TestFileCollector::folderNameEndingInBlanks()
{
    // Only the window's text is trimmed: "sub " is its own folder beside "sub".
    QVERIFY(QDir().mkpath(dir_->filePath("sub ")));
    QVERIFY(QDir().mkpath(dir_->filePath("sub")));
    touch(root_ + "sub /b.jpg");
    touch(root_ + "sub/c.jpg");
    QStringList got = relative(GetFileList(" " + root_ + " ", ".jpg"), root_);
    got.sort();
    QCOMPARE(got, (QStringList{"sub /b.jpg", "sub/c.jpg"}));
}

void TestFileCollector::deepTreeUnderALowOpenFileLimit()
{
    std::string folder = root_;
    for (int depth = 0; depth < 100; ++depth)
        folder += "d/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    touch(folder + "deep.jpg");

    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    struct rlimit low = saved;
    low.rlim_cur = 64; // below the depth, as 1024 is below a very deep tree
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);

    raiseOpenFileLimit();
    struct rlimit raised {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    QCOMPARE(raised.rlim_cur, saved.rlim_max);
    QCOMPARE(GetFileList(root_, ".jpg"), FileList{folder + "deep.jpg"});
}

// 3000 levels of "d/" make paths of some 6000 bytes, past PATH_MAX, and
// a folder for each of far more descriptors than the limits allow. One
// tree for every limit: removing thousands of folders is slow on some disks.
void TestFileCollector::treesDeeperThanPathsAndDescriptors()
{
    const int depth = 3000;
    const fixtures::DeepTree tree(native(dir_->path()), "d", depth);
    QVERIFY(tree.isValid());
    // A picture on each of the first levels, so that every way back up
    // meets more entries, and one every 500 levels below them.
    for (int level = 1; level <= depth; ++level)
        if (level <= 100 || level % 500 == 0)
            QVERIFY(tree.put(level, "p" + std::to_string(level) + ".jpg", {}));
    // Worked out from the bottom up: a level's list is its entries in their
    // order, the next level's whole list at the place of its folder.
    const auto listings = tree.listings();
    QStringList expected;
    for (int level = depth; level >= 0; --level) {
        QStringList here;
        for (const std::string &name : listings[std::size_t(level)])
            here << (name == "d" ? expected : QStringList{QString::fromStdString(tree.folder(level) + name)});
        expected = here;
    }
    QCOMPARE(expected.size(), 106);
    QVERIFY(std::any_of(expected.begin(), expected.end(), [](const QString &path) { return path.size() > PATH_MAX; }));
    // As the machine has it, then a hard limit with this many descriptors
    // left free: fewer than the scan keeps open when it may, and fewer
    // still.
    for (const int spare : {-1, 12, 3})
        QCOMPARE(scanInAChild(root_, 0, spare), expected);
}

// Deeper than the scan keeps folders open, with a folder beside the way
// down on every level and one level reached through a link, so that going
// back up has both ways of reopening a folder to take.
void TestFileCollector::folderReopenedFromAbove()
{
    std::string level = root_;
    for (int depth = 0; depth < 40; ++depth) {
        QVERIFY(QDir().mkpath(QString::fromStdString(level + "side")));
        touch(level + "side/s.jpg");
        touch(level + "f.jpg");
        if (depth == 20) {
            QVERIFY(QDir().mkpath(QString::fromStdString(root_ + "far")));
            QCOMPARE(::symlink((root_ + "far").c_str(), (level + "n").c_str()), 0);
            level = root_ + "far/";
        } else {
            QVERIFY(QDir().mkpath(QString::fromStdString(level + "n")));
            level += "n/";
        }
    }
    QStringList expected;
    std::set<std::pair<dev_t, ino_t>> seen;
    referenceScan(root_, seen, expected);
    QCOMPARE(expected.size(), 80);
    QStringList got;
    for (const std::string &path : GetFileList(root_, ".jpg"))
        got << QString::fromStdString(path);
    QCOMPARE(got, expected);
}

void TestFileCollector::descriptorsRunningOutIsReported()
{
    QVERIFY(QDir().mkpath(dir_->filePath("sub")));
    touch(root_ + "a.jpg");
    touch(root_ + "sub/b.jpg");
    // Two are enough for any depth: the folder in hand and the next.
    QCOMPARE(scanInAChild(root_, 0, 2).size(), 2);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' own reports need descriptors that a scan left with one lacks");
#endif
    // One for the top folder: its sub-folder cannot be opened.
    QCOMPARE(scanInAChild(root_, 0, 1), QStringList{"!系统资源不足"});
}

QTEST_GUILESS_MAIN(TestFileCollector)
#include "tst_filecollector.moc"
