// SPDX-License-Identifier: GPL-3.0-or-later
// A run with its read-ahead under a real memory limit, a memory cgroup the
// test makes: the kernel never has to kill it.
#include "Failure.h"
#include "JpegFixtures.h"
#include "Memory.h"
#include "MemoryGroup.h"
#include "ReadAhead.h"
#include "ScaleToJpeg.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace pixalune;
using fixtures::makeMemoryGroup;
using fixtures::MemoryGroup;

namespace {

constexpr const char *kRunInGroup = "--run-in-memory-group";

// As many bytes as a large photograph of much detail: some 10 MB at 8000 x 6000.
std::uint8_t photographSample(int x, int y, int component)
{
    std::uint32_t grain = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u ^ std::uint32_t(component) * 97u;
    grain ^= grain >> 15;
    grain *= 0x2c1b3c6du;
    grain ^= grain >> 12;
    return std::uint8_t(std::clamp(int(fixtures::textureSample(x, y, component)) + int(grain % 48) - 24, 0, 255));
}

// The child: joins the group, then runs the files through a read-ahead
// as the window's run does (each picture held until the next is taken,
// one surface and one image object throughout), and prints each file's
// outcome on a line of its own.
int runInMemoryGroup(int argc, char **argv)
{
    if (argc < 6)
        return 2;
    QFile procs(QString::fromLocal8Bit(argv[2]));
    if (!procs.open(QIODevice::WriteOnly) || procs.write(QByteArray::number(::getpid())) <= 0)
        return 3;
    procs.close();
    reuseFreedMemory();
    const RunTarget target{std::atoi(argv[3]), std::atoi(argv[4]), 85};
    FileList sources;
    std::vector<std::string> outputs;
    for (int i = 6; i < argc; ++i) {
        sources.push_back(argv[i]);
        outputs.push_back(std::string(argv[i]) + ".out");
    }
    ReadAhead readAhead(sources, outputs, std::atoi(argv[5]), target);
    Picture held;
    Surface surface;
    JpegImage jpeg;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        try {
            Prepared prepared = readAhead.take(i);
            held = prepared.picture;
            scaleToJpeg(held, surface, target.width, target.height, target.quality, jpeg, prepared.conversion.get());
            std::printf("converted\n");
        } catch (const Failure &failure) {
            std::printf("%s\n", failure.message().toUtf8().constData());
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

class TestMemoryLimit : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void neverKilledUnderAMemoryLimit();
    void whatConvertsAloneConvertsInARun_data();
    void whatConvertsAloneConvertsInARun();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Large baseline photographs and a progressive one, in turns, under a
// memory limit they do not all fit in at once: each converts or fails for
// want of memory, and the kernel never has to kill the run. Where the
// read-ahead took more than it held, some runs of this list were killed.
void TestMemoryLimit::neverKilledUnderAMemoryLimit()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("under a sanitizer the memory a run takes is the sanitizer's, not the program's");
#endif
    constexpr std::uint64_t kLimit = std::uint64_t(185) << 20;
    const MemoryGroup group = makeMemoryGroup(kLimit);
    if (group.folder.isEmpty())
        QSKIP("this machine lets the test make no memory cgroup of its own");
    const auto removeGroup = qScopeGuard([&] { QDir().rmdir(group.folder); });

    const QString baseline = dir_->filePath("baseline.jpg");
    const QString progressive = dir_->filePath("progressive.jpg");
    for (const QString &name : {baseline, progressive})
        fixtures::writeFile(name, fixtures::makeJpeg({.width = 8000, .height = 6000, .quality = 90,
                                                      .progressive = name == progressive,
                                                      .sample = photographSample}));
    const QStringList files{baseline, baseline, progressive, baseline, progressive, baseline, progressive};
    // Twice, as what the decoders meet at once changes from run to run.
    for (int run = 0; run < 2; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    QStringList{kRunInGroup, group.procsFile, "2000", "1500", "2"} + files);
        // Well within the test's own time, so that a child that hangs is
        // ended here rather than left behind.
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            QFAIL("the run under the limit hung");
        }
        const QString outcomes = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(QStringLiteral("killed after: ") + outcomes));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = outcomes.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), files.size());
        for (const QString &line : lines)
            QVERIFY2(line == "converted" || line == QStringLiteral("系统资源不足"), qPrintable(line));
    }
}

namespace {

// The program, or the benchmark driver, in the group: a shell joins it and
// then becomes the program. Its exit code, -1 where it was killed.
int runInGroup(const MemoryGroup &group, const QString &program, const QStringList &arguments, QString *out)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/bin/sh"),
                QStringList{"-c", "echo $$ > \"$0\" && exec \"$@\"", group.procsFile, program} + arguments);
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
        *out = QStringLiteral("(hung)");
        return -1;
    }
    *out = QString::fromUtf8(child.readAll());
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

} // namespace

void TestMemoryLimit::whatConvertsAloneConvertsInARun_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("limitMiB");
    // In 120 MiB what the run holds of the file before (its output on show
    // and compressed) left a progressive one short in some runs.
    for (const int limit : {120, 160}) {
        QTest::addRow("the program, %d MiB", limit)
            << QStringLiteral(PIXALUNE_EXECUTABLE) << QStringList{"--batch"} << limit;
        QTest::addRow("no read-ahead, %d MiB", limit)
            << QStringLiteral(PIXALUNE_DRIVE_EXECUTABLE) << QStringList{"--decoders", "0"} << limit;
    }
}

// Two large baseline photographs and two progressive ones with full-size
// colour, whose coefficients alone take most of the limit: each converts
// on its own in the group, and so each must convert in one run over all
// four, whatever the run freed before it and kept for reuse (where the
// budget counted that as taken, a progressive one failed even in 160 MiB).
// The kernel never has to kill the run.
void TestMemoryLimit::whatConvertsAloneConvertsInARun()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("under a sanitizer the memory a run takes is the sanitizer's, not the program's");
#endif
    QFETCH(QString, program);
    QFETCH(QStringList, options);
    QFETCH(int, limitMiB);
    const MemoryGroup group = makeMemoryGroup(std::uint64_t(limitMiB) << 20);
    if (group.folder.isEmpty())
        QSKIP("this machine lets the test make no memory cgroup of its own");
    const auto removeGroup = qScopeGuard([&] { QDir().rmdir(group.folder); });
    const QString sources = dir_->filePath("src");
    QVERIFY(QDir().mkpath(sources));
    for (const char *name : {"a", "b"})
        fixtures::writeFile(sources + "/" + name + "-baseline.jpg",
                            fixtures::makeJpeg({.width = 8000, .height = 6000, .quality = 90, .sample = photographSample}));
    for (const char *name : {"c", "d"})
        fixtures::writeFile(sources + "/" + name + "-progressive.jpg",
                            fixtures::makeJpeg({.width = 4000, .height = 3000, .quality = 92, .progressive = true,
                                                .hSampling = 1, .vSampling = 1, .sample = photographSample}));
    const QStringList batch = options + QStringList{"--keep-going", "--auto-orient", "--fit", "--width", "2000",
                                                    "--height", "1500"};
    QString out;
    // Each on its own, as the premise.
    const QStringList files = QDir(sources).entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString alone = dir_->filePath("alone-" + file), dst = dir_->filePath("alone-out-" + file);
        QVERIFY(QDir().mkpath(alone) && QDir().mkpath(dst));
        QVERIFY(QFile::copy(sources + "/" + file, alone + "/" + file));
        QCOMPARE(runInGroup(group, program, batch +
                                                QStringList{"--source", alone, "--dest", dst},
                            &out),
                 0);
    }
    // Three runs, as what the decoders meet at once changes from run to run.
    for (int run = 0; run < 3; ++run) {
        const QString dst = dir_->filePath(QStringLiteral("out-%1").arg(run));
        QVERIFY(QDir().mkpath(dst));
        const int code = runInGroup(group, program, batch +
                                                        QStringList{"--source", sources, "--dest", dst},
                                    &out);
        QVERIFY2(code != -1, qPrintable(QStringLiteral("killed after: ") + out));
        QVERIFY2(code == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("成功缩放 4个图像！")), qPrintable(out));
        QCOMPARE(QDir(dst).entryList(QDir::Files).size(), files.size());
    }
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kRunInGroup) == 0)
        return runInMemoryGroup(argc, argv);
    QGuiApplication app(argc, argv);
    TestMemoryLimit test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_memorylimit.moc"
