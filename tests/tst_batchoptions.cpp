// SPDX-License-Identifier: GPL-3.0-or-later
// The options of a batch run beyond the window's settings, each through the
// program itself on real photos, every output against the IJG tools.
#include "IjgReference.h"
#include "JpegFixtures.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using fixtures::filesUnder;
using fixtures::ProcessResult;
using fixtures::runProgram;

namespace {

constexpr int kWidth = 64, kHeight = 48, kQuality = 85;

const QStringList kTarget{"--width", QString::number(kWidth), "--height", QString::number(kHeight), "--quality",
                          QString::number(kQuality)};

// The photo the window starts with, and one about as rich as a photograph
// in colour and in gray.
void putPhoto(const QString &path, const QString &kind)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == "photo") {
        QFile::remove(path);
        QVERIFY(QFile::copy(QStringLiteral(PIXALUNE_SAMPLE_JPEG), path));
    } else {
        fixtures::writeFile(path, fixtures::makeJpeg({.width = 300, .height = 200, .components = kind == "gray" ? 1 : 3,
                                                      .quality = 90, .sample = fixtures::textureSample}));
    }
}

// Whether the output is what the IJG tools make of its source.
QString againstReference(const QString &output, const QString &source, bool gray)
{
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no %1").arg(output);
    if (file.readAll() != fixtures::ijgConversion(source, {kWidth, kHeight}, kQuality, gray))
        return QStringLiteral("%1 is not what the IJG tools make of %2").arg(output, source);
    return {};
}

QStringList sortedLines(const QString &text)
{
    QStringList list = text.split('\n', Qt::SkipEmptyParts);
    list.sort();
    return list;
}

} // namespace

class TestBatchOptions : public QObject {
    Q_OBJECT

private slots:
    void keepGoing_data();
    void keepGoing();

private:
    QTemporaryDir dir_;
};

void TestBatchOptions::keepGoing_data()
{
    QTest::addColumn<QStringList>("broken");   // sources that fail to load, under src/
    QTest::addColumn<QStringList>("blocked");  // outputs that cannot be written: a folder holds the name
    QTest::addColumn<int>("written");
    QTest::newRow("nothing fails") << QStringList{} << QStringList{} << 3;
    QTest::newRow("a broken download") << QStringList{"sub/broken.jpg"} << QStringList{} << 3;
    QTest::newRow("two broken, one first in its folder") << QStringList{"0.jpg", "sub/cut.jpg"} << QStringList{} << 3;
    QTest::newRow("an output that cannot be made") << QStringList{} << QStringList{"tex.jpg"} << 2;
    QTest::newRow("both") << QStringList{"sub/broken.jpg"} << QStringList{"photo.jpg"} << 2;
}

void TestBatchOptions::keepGoing()
{
    QFETCH(QStringList, broken);
    QFETCH(QStringList, blocked);
    QFETCH(int, written);
    QTemporaryDir sandbox(dir_.filePath("XXXXXX"));
    const QString source = sandbox.filePath("src"), destination = sandbox.filePath("out");
    putPhoto(source + "/photo.jpg", "photo");
    putPhoto(source + "/sub/tex.jpg", "colour");
    putPhoto(source + "/sub/deeper/gray.jpg", "gray");
    for (const QString &name : broken) {
        const fixtures::Bytes whole = fixtures::makeJpeg({.width = 40, .height = 30});
        fixtures::writeFile(source + "/" + name,
                            name.contains("cut") ? fixtures::Bytes(whole.begin(), whole.begin() + 200) : fixtures::Bytes{'n', 'o'});
    }
    QVERIFY(QDir().mkpath(destination));
    for (const QString &name : blocked)
        QVERIFY(QDir().mkpath(destination + "/" + name));

    const ProcessResult run =
        runProgram(QStringList{"--batch", "--keep-going", "--source", source, "--dest", destination} + kTarget);
    const int failed = int(broken.size() + blocked.size());
    QCOMPARE(run.exitCode, failed > 0 ? 1 : 0);
    QCOMPARE(run.out, QStringLiteral("成功缩放 %1个图像！\n未能缩放 %2个图像！\n").arg(written).arg(failed));
    // Each failure on a line of its own, after the file it came at.
    QStringList expected;
    for (const QString &name : broken)
        expected << source + "/" + name + ": JPEG error #";
    for (const QString &name : blocked) {
        const QString from = name == "tex.jpg" ? "/sub/tex.jpg" : "/" + name;
        expected << source + from + ": 不能创建文件 " + destination + "/" + name + ".";
    }
    expected.sort();
    const QStringList errors = sortedLines(run.err);
    QCOMPARE(errors.size(), expected.size());
    for (qsizetype i = 0; i < errors.size(); ++i)
        QVERIFY2(errors[i].startsWith(expected[i]), qPrintable(errors[i]));

    // Every file that did not fail is written as ever.
    const auto outputs = filesUnder(destination);
    QCOMPARE(outputs.size(), written);
    for (const auto &[output, from, gray] : {std::tuple{"photo.jpg", "/photo.jpg", false},
                                             std::tuple{"tex.jpg", "/sub/tex.jpg", false},
                                             std::tuple{"gray.jpg", "/sub/deeper/gray.jpg", true}})
        if (!blocked.contains(output)) {
            const QString problem = againstReference(destination + "/" + output, source + from, gray);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
}

QTEST_MAIN(TestBatchOptions)
#include "tst_batchoptions.moc"
