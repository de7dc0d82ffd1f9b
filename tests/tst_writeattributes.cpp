// SPDX-License-Identifier: GPL-3.0-or-later
// What a replaced output keeps of what the user gave it beyond its owner
// and mode: its ACL entries and its extended attributes, set and read with
// the acl and attr tools, whichever way the writer replaces the file.
#include "FormFixture.h"
#include "Failures.h"
#include "JpegFixtures.h"
#include "SaveJpeg.h"
#include "ScriptedDialogs.h"
#include "WriterProcess.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pixalune;

namespace {

struct Tool {
    int status = -1; // -1: it could not be run
    QString out;
};

Tool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished())
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromLocal8Bit(process.readAll())};
}

// Everything the tools show of the file: its ACL, its attributes by name and
// value (the ACL's own among them), its owner, group and mode.
QString whatItHas(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return run("getfacl", {"--omit-header", "--absolute-names", path}).out +
           run("getfattr", {"--dump", "--match=-", "--absolute-names", path}).out +
           QStringLiteral("owner %1:%2 mode %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode, 0, 8);
}

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestWriteAttributes : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(f_.start()); }
    void cleanup() { f_.stop(); }
    void replacedFileKeepsThem_data();
    void replacedFileKeepsThem();
    void backupLetsInOnlyWhomTheFileLetsIn();

private:
    fixtures::FormFixture f_;
};

void TestWriteAttributes::replacedFileKeepsThem_data()
{
    // What the old file (and its folder) are given, as commands of the acl
    // and attr tools: "@" the file, "@@" its folder.
    QTest::addColumn<QStringList>("given");
    // "this process", "no unnamed files" (a hidden .tmp), "its owner nobody"
    // (in a folder of nobody's), "the single save".
    QTest::addColumn<QString>("writer");
    // Where the new file could be given all of it, it is renamed into place,
    // so that a kill leaves the old picture or the new one; else the file is
    // rewritten in place, keeping its inode and with it everything.
    QTest::addColumn<bool>("inPlace");
    const QStringList acl{"setfacl -m u:nobody:rw @"};
    const QStringList attributes{"setfattr -n user.origin -v camera-7 @", "setfattr -n user.empty @"};
    QTest::newRow("an ACL entry") << acl << "this process" << false;
    QTest::newRow("an ACL entry, no unnamed files") << acl << "no unnamed files" << false;
    QTest::newRow("user attributes") << attributes << "this process" << false;
    QTest::newRow("user attributes, no unnamed files") << attributes << "no unnamed files" << false;
    QTest::newRow("a trusted attribute, by root") << QStringList{"setfattr -n trusted.pixalune -v kept @"}
                                                  << "this process" << false;
    // Given after the new file is given the owner, as only its owner may.
    QTest::newRow("another user's file") << QStringList{"chown nobody:nogroup @"} + acl + attributes << "this process"
                                         << false;
    // A new file takes the folder's default ACL, which would let nobody read
    // a file the user had kept from them.
    QTest::newRow("the folder's default ACL, which the file lacks")
        << QStringList{"setfacl -d -m u:nobody:rwx @@", "setfacl -b @", "chmod 640 @"} << "this process" << false;
    // Nobody may set a security.* attribute that root gave: the rename would
    // drop it, so the file is rewritten in place.
    QTest::newRow("an attribute only root may set")
        << QStringList{"setfattr -n security.pixalune -v given-by-root @"}
        << "its owner nobody" << true;
    QTest::newRow("through the single save") << acl + attributes << "the single save" << false;
}

void TestWriteAttributes::replacedFileKeepsThem()
{
    QFETCH(QStringList, given);
    QFETCH(QString, writer);
    QFETCH(bool, inPlace);
    for (const char *tool : {"setfacl", "getfacl", "setfattr", "getfattr"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("the acl and attr tools are not installed (Debian's acl and attr)");
    const bool asNobody = writer == "its owner nobody";
    if (asNobody && (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()))
        QSKIP("writing as nobody an attribute root gave needs the tests to run as root, and setpriv");

    const QString folder = f_.filePath("dst");
    const QString path = folder + "/out.jpg";
    QVERIFY(QDir().mkpath(folder));
    fixtures::writeFile(path, fixtures::makeJpeg({.width = 30, .height = 20}));
    if (asNobody) {
        const struct passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QCOMPARE(::chmod(QFile::encodeName(f_.filePath("")).constData(), 0755), 0);
        for (const QString &made : {folder, path})
            QCOMPARE(::chown(QFile::encodeName(made).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    for (QString command : given) {
        command.replace("@@", folder).replace("@", path);
        QStringList words = command.split(' ');
        const Tool done = run(words.takeFirst(), words);
        if (done.status != 0)
            QSKIP(qPrintable("the old file cannot be given what the row gives it (a file system that keeps no "
                             "such thing, a user that may not give it): " + command + ": " + done.out));
    }
    const QString before = whatItHas(path);
    const ino_t inode = inodeOf(path);

    // The sample picture, as the single save writes it, so every writer
    // writes the same bytes.
    const QString newBytes = f_.filePath("new.jpg");
    ScopedScriptedDialogs dialogs;
    dialogs.pictureAnswers = {newBytes};
    f_.ui->SpeedButton2->click();
    const fixtures::Bytes expected = fixtures::readFile(newBytes);
    QVERIFY(!expected.empty());
    if (writer == "this process") {
        QCOMPARE(fixtures::failureOf([&] { writeFileReplacing(fixtures::nativePath(path), expected.data(), expected.size()); }),
                 QString());
    } else if (writer == "the single save") {
        dialogs.pictureAnswers = {path};
        f_.ui->SpeedButton2->click();
    } else {
        QStringList options{"--from", newBytes};
        if (writer == "no unnamed files")
            options << "--no-unnamed";
        WriterProcess process(asNobody, options, path, {}, f_.filePath("failure.txt"));
        QVERIFY(exitedWith(process.wait(), 0));
    }
    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(fixtures::readFile(path), expected);
    QCOMPARE(whatItHas(path), before);
    QCOMPARE(inodeOf(path) == inode, inPlace);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"out.jpg"});
}

// A file with a second name is rewritten in place, its old picture kept
// meanwhile in a backup beside it: in a folder whose default ACL names
// someone the file keeps out, they may not read the backup either.
void TestWriteAttributes::backupLetsInOnlyWhomTheFileLetsIn()
{
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("getfacl")).isEmpty())
        QSKIP("the acl tools are not installed (Debian's acl)");
    const QString folder = f_.filePath("dst");
    const QString path = folder + "/out.jpg";
    QVERIFY(QDir().mkpath(folder));
    if (run("setfacl", {"-d", "-m", "u:nobody:rwx", folder}).status != 0)
        QSKIP("the temporary folder's file system keeps no ACLs");
    fixtures::writeFile(path, fixtures::makeJpeg({.width = 30, .height = 20}));
    QCOMPARE(run("setfacl", {"-b", path}).status, 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(f_.filePath("second.jpg")).constData()), 0);
    const QString newBytes = f_.filePath("new.jpg");
    fixtures::writeFile(newBytes, fixtures::makeJpeg({.width = 40, .height = 20}));

    // Killed at its first write over the file, the backup named and flushed.
    const QStringList options{"--from", newBytes};
    const int rewrite = int(writerCalls(false, options, path, f_.filePath("calls.txt")).indexOf("pwrite")) + 1;
    QVERIFY(rewrite > 0);
    WriterProcess killed(false, options + QStringList{"--kill-at", QString::number(rewrite)}, path);
    QVERIFY(killedBySigkill(killed.wait()));
    const QStringList backups = QDir(folder).entryList({".pixalune-*.bak"}, QDir::Files | QDir::Hidden);
    QCOMPARE(backups.size(), 1);
    const QString acl = run("getfacl", {"--omit-header", "--absolute-names", folder + "/" + backups[0]}).out;
    QVERIFY2(!acl.contains("nobody"), qPrintable(acl));
}

QTEST_MAIN(TestWriteAttributes)
#include "tst_writeattributes.moc"
