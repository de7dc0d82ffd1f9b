// SPDX-License-Identifier: GPL-3.0-or-later
// What launchers and file managers hand over: file: addresses as well as
// paths, for the window and for --batch, under the very bytes of a name
// that is not UTF-8; and what the window does with items it cannot take.
#include "Batch.h"
#include "CommandLine.h"
#include "FileUri.h"
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "Paths.h"
#include "ProgramRun.h"
#include "ScriptedDialogs.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>

#include <fstream>

#include <sys/stat.h>

using namespace pixalune;

Q_DECLARE_METATYPE(NamedItem::Refusal)

namespace {

// "照片 你好": a space, UTF-8 Chinese, and 你好 in GBK, as from a Windows disk.
const QByteArray kOddName = QByteArray("\xE7\x85\xA7\xE7\x89\x87 \xC4\xE3\xBA\xC3");
const char *const kOddNameEscaped = "%E7%85%A7%E7%89%87%20%C4%E3%BA%C3";

// A folder of that name under the sandbox, holding a.jpg; its path.
std::string makeOddFolder(const QString &sandbox)
{
    const std::string folder = nativePath(sandbox) + "/" + kOddName.toStdString();
    if (::mkdir(folder.c_str(), 0755) != 0)
        return {};
    const fixtures::Bytes jpeg = fixtures::makeJpeg({});
    std::ofstream(folder + "/a.jpg", std::ios::binary).write(reinterpret_cast<const char *>(jpeg.data()),
                                                             std::streamsize(jpeg.size()));
    return folder;
}

QString fileUri(const QString &sandbox, const char *escapedName)
{
    return QStringLiteral("file://") + sandbox + QLatin1Char('/') + QLatin1String(escapedName);
}

bool isFile(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

} // namespace

class TestHandedOver : public QObject {
    Q_OBJECT

private slots:
    void heldBytes_data();
    void heldBytes();
    void addresses_data();
    void addresses();
    void batchTakesAddresses();
    void windowTakesAnAddress();
    void windowSaysWhatItCannotTake_data();
    void windowSaysWhatItCannotTake();
    void windowOpensDespiteThem();
};

void TestHandedOver::heldBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QByteArray("/p/a b.jpg");
    QTest::newRow("UTF-8") << QByteArray("/p/\xE7\x85\xA7\xE7\x89\x87");
    QTest::newRow("GBK") << QByteArray("/p/\xC4\xE3\xBA\xC3");
    QTest::newRow("GBK beside UTF-8") << kOddName;
    QTest::newRow("a lone byte") << QByteArray("/p/\xFF");
    QTest::newRow("UTF-8 cut short at the end") << QByteArray("/p/\xE7\x85");
    QTest::newRow("a four-byte character beside a byte") << QByteArray("\xF0\x9F\x93\xB7\x80");
}

void TestHandedOver::heldBytes()
{
    // A path named to the program goes to the file system as the bytes it
    // came in, through the QString the window's fields hold.
    QFETCH(QByteArray, bytes);
    const QString held = heldPath(bytes);
    QCOMPARE(QByteArray::fromStdString(nativePath(held)), bytes);
    QCOMPARE(QByteArray::fromStdString(nativePath(held + QStringLiteral("/x"))), bytes + "/x");
}

void TestHandedOver::addresses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("path"); // the bytes, where taken
    QTest::addColumn<NamedItem::Refusal>("refusal");
    using R = NamedItem::Refusal;
    QTest::newRow("a path") << "/p/a.jpg" << QByteArray("/p/a.jpg") << R::None;
    QTest::newRow("a relative path with a colon") << "a:b" << QByteArray("a:b") << R::None;
    QTest::newRow("escaped UTF-8") << "file:///home/u/%E7%85%A7%E7%89%87" << QByteArray("/home/u/\xE7\x85\xA7\xE7\x89\x87")
                                   << R::None;
    QTest::newRow("escaped GBK") << "file:///p/%C4%e3%BA%C3" << QByteArray("/p/\xC4\xE3\xBA\xC3") << R::None;
    QTest::newRow("a space, escaped and not") << "file:///p/a%20b c" << QByteArray("/p/a b c") << R::None;
    QTest::newRow("Chinese left unescaped") << "file:///p/照片" << QByteArray("/p/\xE7\x85\xA7\xE7\x89\x87")
                                            << R::None;
    QTest::newRow("one slash") << "file:/p" << QByteArray("/p") << R::None;
    QTest::newRow("localhost") << "file://LOCALHOST/p" << QByteArray("/p") << R::None;
    QTest::newRow("this machine") << "file://" + QSysInfo::machineHostName() + "/p" << QByteArray("/p") << R::None;
    QTest::newRow("a query is part of the name") << "file:///p/a?b" << QByteArray("/p/a?b") << R::None;
    QTest::newRow("another machine") << "file://elsewhere.invalid/p" << QByteArray() << R::NotLocal;
    QTest::newRow("sftp") << "sftp://host/p" << QByteArray() << R::NotLocal;
    QTest::newRow("the trash") << "trash:///a.jpg" << QByteArray() << R::NotLocal;
    QTest::newRow("a web address") << "https://example.invalid/a.jpg" << QByteArray() << R::NotLocal;
    QTest::newRow("an escaped slash") << "file:///p%2fq" << QByteArray() << R::Malformed;
    QTest::newRow("an escaped NUL") << "file:///p%00q" << QByteArray() << R::Malformed;
    QTest::newRow("not hex") << "file:///p%G1" << QByteArray() << R::Malformed;
    QTest::newRow("cut short") << "file:///p%E" << QByteArray() << R::Malformed;
    QTest::newRow("a fragment") << "file:///p#top" << QByteArray() << R::Malformed;
    QTest::newRow("no path") << "file://" << QByteArray() << R::Malformed;
}

void TestHandedOver::addresses()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, path);
    QFETCH(NamedItem::Refusal, refusal);
    const NamedItem item = namedItem(name);
    QCOMPARE(item.refusal, refusal);
    QCOMPARE(item.path.has_value(), refusal == NamedItem::Refusal::None);
    if (item.path)
        QCOMPARE(QByteArray::fromStdString(nativePath(*item.path)), path);
}

void TestHandedOver::batchTakesAddresses()
{
    // As a launcher would hand them over, for both folders; the output is
    // written under the destination's own bytes.
    const QTemporaryDir sandbox;
    const std::string source = makeOddFolder(sandbox.path());
    QVERIFY(!source.empty());
    QVERIFY(QDir().mkpath(sandbox.filePath("out 出")));
    const fixtures::ProcessResult run = fixtures::runProgram(
        {"--batch", "--source", fileUri(sandbox.path(), kOddNameEscaped), "--dest",
         fileUri(sandbox.path(), "out%20%E5%87%BA"), "--width", "8", "--height", "8"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("成功缩放 1个图像！\n"));
    QVERIFY(isFile(nativePath(sandbox.filePath("out 出/a.jpg"))));

    const fixtures::ProcessResult refused =
        fixtures::runProgram({"--batch", "--source", "sftp://host/p", "--dest", sandbox.path()});
    QCOMPARE(refused.exitCode, int(kBadArguments));
    QVERIFY2(refused.err.contains(QLatin1String("sftp://host/p")) && refused.err.contains(QLatin1String("file:")),
             qPrintable(refused.err));
}

void TestHandedOver::windowTakesAnAddress()
{
    // The window's start with a picture's address in a folder whose name
    // is not UTF-8: the folder is the source, and a run writes its picture.
    fixtures::FormFixture f;
    QVERIFY(f.start());
    const auto stop = qScopeGuard([&f] { f.stop(); });
    ScopedScriptedDialogs dialogs;
    const std::string source = makeOddFolder(f.dir->path());
    QVERIFY(!source.empty());
    QVERIFY(QDir().mkpath(f.filePath("out")));
    const CommandLine line = parseCommandLine(
        {fileUri(f.dir->path(), kOddNameEscaped) + QStringLiteral("/a.jpg"), f.filePath("out")});
    QVERIFY2(line.action == CommandLine::Action::Window && line.problem.isEmpty(), qPrintable(line.problem));
    QVERIFY(startWindowWith(*f.form, line));
    QCOMPARE(QByteArray::fromStdString(nativePath(f.ui->sPath->text())), QByteArray::fromStdString(source + "/"));
    f.ui->GoBtn->click();
    QCOMPARE(dialogs.shown, QStringList{"成功缩放 1个图像！"});
    QVERIFY(isFile(nativePath(f.filePath("out/a.jpg"))));
}

void TestHandedOver::windowSaysWhatItCannotTake_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("said");
    QTest::newRow("three folders") << QStringList{"/a", "/b", "/c"} << "最多给出源文件夹和目标文件夹，多余的是 /c";
    QTest::newRow("another scheme") << QStringList{"sftp://host/p"}
                                    << "sftp://host/p 不是本机上的文件或文件夹；地址只接受 file: 的";
    QTest::newRow("a broken address") << QStringList{"/a", "file:///p%2Fq"}
                                      << "file:///p%2Fq 不是格式正确的 file: 地址";
}

void TestHandedOver::windowSaysWhatItCannotTake()
{
    // In the program's own box, in Chinese whatever the locale; no folder
    // is filled in from such a start.
    QFETCH(QStringList, items);
    QFETCH(QString, said);
    fixtures::FormFixture f;
    QVERIFY(f.start());
    const auto stop = qScopeGuard([&f] { f.stop(); });
    ScopedScriptedDialogs dialogs;
    QVERIFY(!startWindowWith(*f.form, parseCommandLine(items)));
    QCOMPARE(dialogs.messages, QStringList{said});
    QCOMPARE(dialogs.shown, QStringList{said});
    QCOMPARE(f.ui->sPath->text(), QString());
    QCOMPARE(f.ui->dPath->text(), QString());
}

void TestHandedOver::windowOpensDespiteThem()
{
    // Started with a display, the program stays up, its window open,
    // rather than ending with status 2 as it does without one.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PIXALUNE_EXECUTABLE), {"/a", "/b", "/c"});
    QVERIFY(program.waitForStarted());
    const bool ended = program.waitForFinished(3000);
    program.kill();
    program.waitForFinished();
    QVERIFY2(!ended, qPrintable(QString::fromUtf8(program.readAllStandardError())));
}

QTEST_MAIN(TestHandedOver)
#include "tst_handedover.moc"
