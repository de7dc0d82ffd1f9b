// SPDX-License-Identifier: GPL-3.0-or-later
// The memory budget a picture is judged against, here the part a container
// sets: cgroup files laid out in a fake root.
#include "Memory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <limits>

using namespace pixalune;

namespace {

// Checks the memory budget that cgroupMemoryLeft reads from cgroup files and that availableMemory
// reports, with its testing override. Each data row gives the text of proc/self/cgroup and a list
// of "path=content" files. cgroupLimit writes these under a temporary root, then compares the
// returned budget with the expected one. kNone, the largest uint64_t, is the expected value
// wherever no limit applies.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

} // namespace

class TestMemory : public QObject {
    Q_OBJECT

private slots:
    void cgroupLimit_data();
    void cgroupLimit();
    void systemBudgetIsKnown();
};

void TestMemory::cgroupLimit_data()
{
    QTest::addColumn<QString>("membership");
    QTest::addColumn<QStringList>("files"); // "path=content" under the fake root
    QTest::addColumn<quint64>("expected");

    const QString v2 = QStringLiteral("sys/fs/cgroup/user.slice/app/");
    const QString v1 = QStringLiteral("sys/fs/cgroup/memory/box/");
    // The inactive file cache counts as reclaimable but the active cache does not: 1000000 -
    // (400000 - 100000) = 700000.
    QTest::newRow("v2 limit less usage, page cache given back")
        << "0::/user.slice/app\n"
        << QStringList{v2 + "memory.max=1000000\n", v2 + "memory.current=400000\n",
                       v2 + "memory.stat=anon 300000\nactive_file 20000\ninactive_file 100000\n"}
        << quint64(700000);
    QTest::newRow("v2 no limit anywhere")
        << "0::/user.slice/app\n"
        << QStringList{v2 + "memory.max=max\n", v2 + "memory.current=400000\n",
                       "sys/fs/cgroup/user.slice/memory.max=max\n"}
        << quint64(kNone);
    // The leaf has no limit, so the ancestor decides: 5000 - 3000 = 2000.
    QTest::newRow("v2 a tighter limit on an ancestor")
        << "0::/user.slice/app\n"
        << QStringList{v2 + "memory.max=max\n", v2 + "memory.current=100\n",
                       "sys/fs/cgroup/user.slice/memory.max=5000\n",
                       "sys/fs/cgroup/user.slice/memory.current=3000\n"}
        << quint64(2000);
    // Membership "/" reads the files straight under sys/fs/cgroup: 8192 - 1024 = 7168.
    QTest::newRow("v2 the container's own root")
        << "0::/\n"
        << QStringList{"sys/fs/cgroup/memory.max=8192\n", "sys/fs/cgroup/memory.current=1024\n"} << quint64(7168);
    // Usage above the limit gives 0 rather than wrapping around to a huge unsigned value.
    QTest::newRow("v2 usage over the limit")
        << "0::/user.slice/app\n"
        << QStringList{v2 + "memory.max=1000\n", v2 + "memory.current=1500\n"} << quint64(0);
    // The v1 memory hierarchy is found on the "cpu,memory" line, and only total_inactive_file is
    // given back (cache is not): 2147483648 - 1073741824 + 1048576.
    QTest::newRow("v1 limit less usage")
        << "12:pids:/box\n4:cpu,memory:/box\n0::/\n"
        << QStringList{v1 + "memory.limit_in_bytes=2147483648\n", v1 + "memory.usage_in_bytes=1073741824\n",
                       v1 + "memory.stat=cache 5000\ntotal_inactive_file 1048576\n"}
        << quint64(1073741824 + 1048576);
    // This near-maximum v1 limit counts as no limit.
    QTest::newRow("v1 unlimited")
        << "4:memory:/box\n"
        << QStringList{v1 + "memory.limit_in_bytes=9223372036854771712\n", v1 + "memory.usage_in_bytes=1000\n"}
        << quint64(kNone);
    // A null membership writes no proc/self/cgroup file at all.
    QTest::newRow("no cgroup file") << QString() << QStringList{} << quint64(kNone);
    // A path climbing above the root gives no limit, even though the root holds memory.max.
    QTest::newRow("a group outside the namespace")
        << "0::/../other\n" << QStringList{"sys/fs/cgroup/memory.max=1000\n"} << quint64(kNone);
}

void TestMemory::cgroupLimit()
{
    QFETCH(QString, membership);
    QFETCH(QStringList, files);
    QFETCH(quint64, expected);
    QTemporaryDir root;
    auto write = [&](const QString &path, const QString &content) {
        QDir(root.path()).mkpath(QFileInfo(path).path());
        QFile file(root.filePath(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    };
    if (!membership.isNull())
        write(QStringLiteral("proc/self/cgroup"), membership);
    for (const QString &entry : files) {
        // The split is at the first '=', so file contents may contain further '=' signs.
        const qsizetype eq = entry.indexOf('=');
        write(entry.left(eq), entry.mid(eq + 1));
    }
    QCOMPARE(quint64(cgroupMemoryLeft(QFile::encodeName(root.path()).toStdString())), expected);
}

void TestMemory::systemBudgetIsKnown()
{
    // Any Linux machine gives MemAvailable: a misread /proc/meminfo would
    // leave the budget unknown, and every huge header would pass.
    const std::uint64_t budget = availableMemory();
    QVERIFY(budget > 0);
    QVERIFY(budget < kNone);
    // A non-zero override replaces the measured value, and 0 then clears it, so the real reading
    // returns.
    setAvailableMemoryForTesting(12345);
    QCOMPARE(quint64(availableMemory()), quint64(12345));
    setAvailableMemoryForTesting(0);
    QVERIFY(availableMemory() > 12345);
}

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
