// SPDX-License-Identifier: GPL-3.0-or-later
// The modification time a run keeps for an output: kept on every file
// system the writer's tests mount, whichever way the file is written, and
// where it cannot be kept, a failure that names the file, its picture
// written all the same.
#include "JpegFixtures.h"
#include "ScratchFileSystem.h"
#include "SyscallSpy.h"
#include "WriterProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using fixtures::nativePath;
using Kind = ScratchFileSystem::Kind;
Q_DECLARE_METATYPE(std::optional<Kind>)

namespace {

const fixtures::Bytes kOld(4000, 0x33);
const fixtures::Bytes kNew(3000, 0x44);

QString printed(const QString &file)
{
    QFile text(file);
    return text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QString();
}

// How far the file's modification time is from the one asked for, in
// nanoseconds; FAT keeps even seconds only.
qint64 offByNs(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).c_str(), &st) != 0)
        return -1;
    return qint64(st.st_mtim.tv_sec - spy::kKeptDate.tv_sec) * 1000000000 + (st.st_mtim.tv_nsec - spy::kKeptDate.tv_nsec);
}

} // namespace

class TestWriteDates : public QObject {
    Q_OBJECT

private slots:
    void keptOnEveryFileSystem_data();
    void keptOnEveryFileSystem();
    void aDateNotOursToGiveFailsTheFile();
};

void TestWriteDates::keptOnEveryFileSystem_data()
{
    QTest::addColumn<std::optional<Kind>>("kind");
    QTest::addColumn<QString>("old"); // "", "file", "linked" (written in place)
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<qint64>("resolutionNs");
    const struct {
        const char *name;
        std::optional<Kind> kind;
        qint64 resolution;
    } places[] = {{"temporary folder", std::nullopt, 1},
                  {"ext4", Kind::Ext4, 1},
                  {"ntfs-3g", Kind::Ntfs3g, 100},
                  // Whole seconds; a call that leaves the access time as it
                  // is, it ignores.
                  {"exfat-fuse", Kind::ExfatFuse, 1000000000},
                  // Even seconds; a time given before the file is closed
                  // is lost to the flush and the rename.
                  {"fusefat", Kind::FuseFat, 2000000000}};
    for (const auto &place : places)
        for (const char *old : {"", "file", "linked"}) {
            const bool links = !place.kind || *place.kind == Kind::Ext4 || *place.kind == Kind::Ntfs3g;
            if (*old == 'l' && !links)
                continue;
            QTest::addRow("%s, %s", place.name, *old ? old : "a new name")
                << place.kind << QString(old) << !place.kind << place.resolution;
        }
    QTest::newRow("temporary folder, a new name, no unnamed files") << std::optional<Kind>() << "" << false << qint64(1);
    QTest::newRow("temporary folder, file, no unnamed files") << std::optional<Kind>() << "file" << false << qint64(1);
}

void TestWriteDates::keptOnEveryFileSystem()
{
    QFETCH(std::optional<Kind>, kind);
    QFETCH(QString, old);
    QFETCH(bool, unnamedFiles);
    QFETCH(qint64, resolutionNs);
    const ScratchPlace place(kind);
    if (!place.skipReason().isEmpty())
        QSKIP(qPrintable(place.skipReason()));
    const QString root = place.root(), out = root + "/out.jpg", from = root + "/new.bin";
    fixtures::writeFile(from, kNew);
    if (!old.isEmpty())
        fixtures::writeFile(out, kOld);
    if (old == "linked")
        QCOMPARE(::link(nativePath(out).c_str(), nativePath(root + "/second.jpg").c_str()), 0);
    QStringList options{"--from", from, "--keep-date"};
    if (!unnamedFiles)
        options << "--no-unnamed";
    const QString said = QDir(QDir::tempPath()).filePath(QStringLiteral("i37-dates-%1.txt").arg(::getpid()));
    const int status = WriterProcess(false, options, out, {}, said).wait();
    const QString text = printed(said);
    QFile::remove(said);
    QVERIFY2(exitedWith(status, 0), qPrintable(text));
    QCOMPARE(fixtures::readFile(out), kNew);
    const qint64 off = offByNs(out);
    QVERIFY2(off >= -resolutionNs && off < resolutionNs, qPrintable(QStringLiteral("%1 ns off").arg(off)));
    if (old == "linked")
        QCOMPARE(offByNs(root + "/second.jpg"), off);
}

// Written in place over another user's file that we may write, in a folder
// we may not: its date only its owner (or root) may give. The picture is
// written; the file fails, named, and the writer says so.
void TestWriteDates::aDateNotOursToGiveFailsTheFile()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("writing as nobody over root's file needs root and setpriv");
    const ScratchPlace place(std::nullopt);
    const QString root = place.root(), dst = root + "/dst", out = dst + "/out.jpg", from = root + "/new.bin",
                  said = root + "/said.txt";
    QCOMPARE(::chmod(nativePath(root).c_str(), 0755), 0);
    QVERIFY(QDir().mkpath(dst));
    QCOMPARE(::chmod(nativePath(dst).c_str(), 0755), 0);
    fixtures::writeFile(from, kNew);
    fixtures::writeFile(out, kOld);
    QCOMPARE(::chmod(nativePath(out).c_str(), 0666), 0);
    const int status = WriterProcess(true, {"--from", from, "--keep-date"}, out, {}, said).wait();
    QCOMPARE(printed(said), QStringLiteral("不能保留文件的修改时间 ") + out);
    QVERIFY(exitedWith(status, 1));
    QCOMPARE(fixtures::readFile(out), kNew);
    QVERIFY(offByNs(out) != 0);
    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"out.jpg"});
}

QTEST_GUILESS_MAIN(TestWriteDates)
#include "tst_writedates.moc"
