// SPDX-License-Identifier: GPL-3.0-or-later
// The batch run on what it meets on disk: a destination inside the source,
// an output a killed writer left torn and a killed run's leftovers, two
// pictures of one name, and paths longer than PATH_MAX.
#include "DeepTree.h"
#include "FileCollector.h"
#include "JpegFixtures.h"
#include "ScriptedDialogs.h"
#include "TreeRun.h"
#include "WriterProcess.h"

#include <QDir>
#include <QTest>

#include <algorithm>
#include <climits>
#include <unistd.h>

using namespace pixalune;

class TestBatchDisk : public QObject, fixtures::TreeRun {
    Q_OBJECT

private slots:
    void init() { QVERIFY(startTree()); }
    void cleanup() { f_.stop(); }

    void destinationInsideSource();
    void aTornOutputIsMendedBeforeItIsRead();
    void sameNameInTwoFolders();
    void treeDeeperThanPathMax();
    void foldersNamedDeeperThanPathMax_data();
    void foldersNamedDeeperThanPathMax();
    void leftoversOfAKilledRunGo();
};

void TestBatchDisk::destinationInsideSource()
{
    ScopedScriptedDialogs dialogs;
    writeSources(2);
    writeSources(1, "src/sub");
    // The list is complete before the first output, so outputs written into
    // the tree are never collected by the same run.
    run(src(), src() + "sub/");
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 3个图像！"});
    QCOMPARE(QDir(src() + "sub").entryList(QDir::Files, QDir::Name), (QStringList{"p0.jpg", "p1.jpg"}));
}

// A run killed while it rewrote an output in place (a file with a second
// name) left it torn, its old picture in a backup beside it. The next run
// reads that output as a source, being inside the source tree: it must
// read the old picture, not the torn one.
void TestBatchDisk::aTornOutputIsMendedBeforeItIsRead()
{
    ScopedScriptedDialogs dialogs;
    const QString output = src() + "sub/p.jpg", second = f_.filePath("second.jpg"), newBytes = f_.filePath("new.bin");
    const fixtures::Bytes white = fixtures::makeJpeg({.width = 64, .height = 64, .sample = [](int, int, int) {
        return std::uint8_t(255);
    }});
    const fixtures::Bytes black = fixtures::makeJpeg({.sample = [](int, int, int) { return std::uint8_t(0); }});
    QVERIFY(black.size() < white.size());
    fixtures::writeFile(output, white);
    QCOMPARE(::link(fixtures::nativePath(output).c_str(), fixtures::nativePath(second).c_str()), 0);
    fixtures::writeFile(newBytes, black);
    const int cut = int(writerCalls(false, {"--from", newBytes}, output, f_.filePath("calls.txt")).indexOf("ftruncate")) + 1;
    QVERIFY(cut > 0);
    fixtures::writeFile(output, white);
    QVERIFY(killedBySigkill(WriterProcess(false, {"--from", newBytes, "--kill-at", QString::number(cut)}, output).wait()));

    run(src(), src() + "sub/");
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 1个图像！"});
    QVERIFY(qGray(fixtures::decodeWithLibrary(fixtures::readFile(output)).pixel(5, 5)) > 128);
}

void TestBatchDisk::sameNameInTwoFolders()
{
    ScopedScriptedDialogs dialogs;
    fixtures::writeFile(f_.filePath("src/same.jpg"), fixtures::makeJpeg({.sample = [](int, int, int) { return std::uint8_t(0); }}));
    fixtures::writeFile(f_.filePath("src/sub/same.jpg"),
                        fixtures::makeJpeg({.sample = [](int, int, int) { return std::uint8_t(255); }}));
    const FileList order = GetFileList(fixtures::nativePath(src()), ".jpg");
    run(src(), dst());
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 2个图像！"});
    QCOMPARE(outputs(), QStringList{"same.jpg"});
    const bool whiteLast = order.back().find("/sub/") != std::string::npos;
    const int gray = qGray(fixtures::decodeWithLibrary(fixtures::readFile(dst() + "same.jpg")).pixel(5, 5));
    QCOMPARE(gray > 128, whiteLast);
}

// 3000 levels of "d/" make paths of some 6000 bytes: every picture is
// listed, loaded and written.
void TestBatchDisk::treeDeeperThanPathMax()
{
    ScopedScriptedDialogs dialogs;
    const fixtures::DeepTree tree(fixtures::nativePath(f_.filePath("src")), "d", 3000);
    QVERIFY(tree.isValid());
    QStringList expected;
    for (int level = 500; level <= 3000; level += 500) {
        const std::string name = "p" + std::to_string(level) + ".jpg";
        QVERIFY(tree.put(level, name, fixtures::makeJpeg({.width = 20 + level / 500, .height = 30})));
        expected << QString::fromStdString(name);
    }
    run(src(), dst());
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 6个图像！"});
    expected.sort();
    QCOMPARE(outputs(), expected);
    for (const QString &name : outputs())
        QCOMPARE(fixtures::decodeWithLibrary(fixtures::readFile(dst() + name)).size(), QSize(200, 240));
}

void TestBatchDisk::foldersNamedDeeperThanPathMax_data()
{
    QTest::addColumn<bool>("deepSource"); // else the destination lies 3000 levels down
    QTest::addColumn<bool>("byAFile");    // named by a file in it, as a drop of one names it
    QTest::newRow("source") << true << false;
    QTest::newRow("destination") << false << false;
    QTest::newRow("destination named by a file in it") << false << true;
}

// Named as the command line and a drop name them, not chosen in the folder
// dialog: taken as deep as the run can reach, every picture written there.
void TestBatchDisk::foldersNamedDeeperThanPathMax()
{
    QFETCH(bool, deepSource);
    QFETCH(bool, byAFile);
    ScopedScriptedDialogs dialogs;
    const fixtures::DeepTree tree(fixtures::nativePath(f_.filePath(deepSource ? "src" : "dst")), "d", 3000);
    QVERIFY(tree.isValid());
    const QString deep = QString::fromStdString(tree.folder(3000));
    QVERIFY(deep.toUtf8().size() > PATH_MAX);
    const fixtures::Bytes picture = fixtures::makeJpeg({.width = 20, .height = 30});
    if (deepSource)
        QVERIFY(tree.put(3000, "deep.jpg", picture));
    else
        fixtures::writeFile(src() + "deep.jpg", picture);
    if (byAFile)
        QVERIFY(tree.put(3000, "named.txt", {'x'}));

    QVERIFY(f_.form->setFolder(TForm1::Folder::Source, deepSource ? deep : src()));
    QVERIFY(f_.form->setFolder(TForm1::Folder::Destination, deepSource ? dst() : deep + (byAFile ? "named.txt" : "")));
    QCOMPARE(f_.ui->dPath->text(), deepSource ? dst() : deep);
    f_.ui->GoBtn->click();
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 1个图像！"});
    if (deepSource) {
        QCOMPARE(outputs(), QStringList{"deep.jpg"});
    } else {
        std::vector<std::string> written = tree.listings().back();
        std::sort(written.begin(), written.end());
        const std::vector<std::string> expected =
            byAFile ? std::vector<std::string>{"deep.jpg", "named.txt"} : std::vector<std::string>{"deep.jpg"};
        QCOMPARE(written, expected);
    }
}

// A new file not yet in place, by the hidden name a killed writer gives it:
// the run's first write into the folder removes it.
void TestBatchDisk::leftoversOfAKilledRunGo()
{
    ScopedScriptedDialogs dialogs;
    writeSources(2);
    fixtures::writeFile(dst() + ".pixalune-1234-abcdef-0.tmp", {1, 2, 3});
    run(src(), dst());
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 2个图像！"});
    QCOMPARE(QDir(dst()).entryList(QDir::Files | QDir::Hidden), (QStringList{"p0.jpg", "p1.jpg"}));
}

QTEST_MAIN(TestBatchDisk)
#include "tst_batchdisk.moc"
