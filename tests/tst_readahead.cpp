// SPDX-License-Identifier: GPL-3.0-or-later
// The read-ahead on its own: what the run takes at each turn is what
// loading the file at that turn would give, failures included, however many
// decoders work ahead and whatever earlier outputs replace.
#include "DecoderSeams.h"
#include "Failure.h"
#include "JpegFixtures.h"
#include "ReadAhead.h"
#include "ReadAheadFixtures.h"
#include "SaveJpeg.h"
#include "ScaleToJpeg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include <sched.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

using namespace pixalune;
using fixtures::kTarget;
using fixtures::loadedOutcome;
using fixtures::outcomeOf;
using fixtures::plainJpeg;

namespace {

// A file cut off in its entropy data, which decodes with the library's recovery.
fixtures::Bytes halfOf(fixtures::Bytes jpeg)
{
    jpeg.resize(jpeg.size() / 2);
    return jpeg;
}

} // namespace

class TestReadAhead : public QObject, fixtures::ReadAheadFixture {
    Q_OBJECT

private slots:
    void init() { QVERIFY(makeFolder()); }
    void cleanup() { seam::reset(); }

    void sameAsLoadingAtItsTurn_data();
    void sameAsLoadingAtItsTurn();
    void sourceReplacedByAnEarlierOutput_data();
    void sourceReplacedByAnEarlierOutput();
    void usesTheCoresItMayRunOn();
    void whatEarlierOutputsChange_data();
    void whatEarlierOutputsChange();
    void sourceReplacedTwice_data();
    void sourceReplacedTwice();
    void threadsThatCannotStart_data();
    void threadsThatCannotStart();
    void conversionFailuresAtTheirStep_data();
    void conversionFailuresAtTheirStep();
};

void TestReadAhead::sameAsLoadingAtItsTurn_data()
{
    QTest::addColumn<int>("decoders");
    for (int decoders : {0, 1, 2, 5})
        QTest::newRow(qPrintable(QStringLiteral("%1 decoders").arg(decoders))) << decoders;
}

void TestReadAhead::sameAsLoadingAtItsTurn()
{
    QFETCH(int, decoders);
    // Every kind of file a run meets, each outcome at its place in the list.
    const std::vector<std::pair<QString, fixtures::Bytes>> files = {
        {"colour.jpg", plainJpeg(40, 10)},
        {"gray.jpg", fixtures::makeJpeg({.width = 33, .height = 17, .components = 1})},
        {"progressive.jpg", fixtures::makeJpeg({.width = 50, .height = 20, .progressive = true})},
        {"empty.jpg", {}},                               // fails when decoded
        {"notjpeg.jpg", {'P', 'N', 'G', 0, 1, 2, 3}},    // fails when loaded
        {"cmyk.jpg", fixtures::makeJpeg({.components = 4})},
        {"cut.jpg", halfOf(fixtures::makeJpeg({.width = 64, .height = 64}))},
        {"last.jpg", plainJpeg(20, 90)},
    };
    FileList sources;
    std::vector<std::string> outputs;
    for (const auto &[name, bytes] : files) {
        fixtures::writeFile(dir_->filePath(name), bytes);
        sources.push_back(path(name));
        outputs.push_back(path("out/" + name));
    }
    sources.insert(sources.begin() + 2, path("missing.jpg"));
    outputs.insert(outputs.begin() + 2, path("out/missing.jpg"));

    QStringList expected, taken;
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    ReadAhead readAhead(sources, outputs, decoders, kTarget);
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); });
    QCOMPARE(taken, expected);
    QVERIFY(expected.contains(QStringLiteral("不能打开文件 ") + dir_->filePath("missing.jpg")));
}

void TestReadAhead::sourceReplacedByAnEarlierOutput_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the output's own path") << "path";
    QTest::newRow("a link to the output") << "link";
    QTest::newRow("a hard link to the output") << "hard link";
    QTest::newRow("a link to an output not yet made") << "dangling link";
}

// The run writes the output of file 0 over what file 1 is; file 1 must then
// be read as that output, as it is when each file is read at its turn: its
// slot goes from Pending to Left before any decoder starts (the table at
// the top of Decoders.h).
void TestReadAhead::sourceReplacedByAnEarlierOutput()
{
    QFETCH(QString, how);
    const std::string output = path("dst/first.jpg");
    QVERIFY(QDir().mkpath(dir_->filePath("dst")));
    if (how != "dangling link")
        fixtures::writeFile(dir_->filePath("dst/first.jpg"), plainJpeg(30, 0));
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(40, 50));
    std::string second = output;
    if (how == "link" || how == "dangling link") {
        second = path("second.jpg");
        QCOMPARE(::symlink(output.c_str(), second.c_str()), 0);
    } else if (how == "hard link") {
        second = path("second.jpg");
        QCOMPARE(::link(output.c_str(), second.c_str()), 0);
    }
    const FileList sources{path("first.jpg"), second, path("first.jpg")};
    const std::vector<std::string> outputs{output, path("dst/second.jpg"), path("dst/third.jpg")};

    ReadAhead readAhead(sources, outputs, 3, kTarget);
    QVERIFY(outcomeOf([&] { return readAhead.take(0); }).contains('x'));
    // What the run writes for the first file: another picture than before.
    const fixtures::Bytes written = plainJpeg(70, 200);
    writeFileReplacing(output, written.data(), written.size());
    const QString expected = loadedOutcome(second);
    QCOMPARE(outcomeOf([&] { return readAhead.take(1); }), expected);
    QVERIFY(outcomeOf([&] { return readAhead.take(2); }).contains('x'));
}

void TestReadAhead::usesTheCoresItMayRunOn()
{
    cpu_set_t all;
    QCOMPARE(::sched_getaffinity(0, sizeof all, &all), 0);
    QCOMPARE(usableCores(), CPU_COUNT(&all));
    QCOMPARE(readAheadDecoders(), usableCores());
    // Held to one core, as a user may start it with taskset.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
    const int onOne = usableCores();
    QCOMPARE(::sched_setaffinity(0, sizeof all, &all), 0);
    QCOMPARE(onOne, 1);

    setReadAheadDecoders(0);
    QCOMPARE(readAheadDecoders(), 0);
    setReadAheadDecoders(-1);
    QCOMPARE(readAheadDecoders(), usableCores());
}

void TestReadAhead::whatEarlierOutputsChange_data()
{
    // The tree, as "file PATH", "link PATH TARGET", "hard PATH FILE" or
    // "folder PATH"; the sources and outputs, each the file's turn in the run;
    // and which sources an earlier output may change.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("changed");
    const QStringList plain{"file src/a.jpg", "file dst/o.jpg"};
    QTest::newRow("unrelated") << plain << QStringList{"src/a.jpg", "src/a.jpg"}
                               << QStringList{"dst/x.jpg", "dst/y.jpg"} << "00";
    QTest::newRow("at an earlier output's name") << plain << QStringList{"src/a.jpg", "dst/o.jpg"}
                                                 << QStringList{"dst/o.jpg", "dst/y.jpg"} << "01";
    QTest::newRow("at its own output's name") << plain << QStringList{"dst/o.jpg", "src/a.jpg"}
                                              << QStringList{"dst/o.jpg", "dst/a.jpg"} << "00";
    QTest::newRow("at a later output's name") << plain << QStringList{"dst/o.jpg", "src/a.jpg"}
                                              << QStringList{"dst/z.jpg", "dst/o.jpg"} << "00";
    QTest::newRow("spelt with . and ..") << plain << QStringList{"src/a.jpg", "src/../dst/./o.jpg"}
                                         << QStringList{"dst/o.jpg", "dst/y.jpg"} << "01";
    QTest::newRow("a link to an earlier output")
        << (plain + QStringList{"link src/l.jpg dst/o.jpg"}) << QStringList{"src/a.jpg", "src/l.jpg"}
        << QStringList{"dst/o.jpg", "dst/l.jpg"} << "01";
    QTest::newRow("a link to a link at an earlier output's name")
        << QStringList{"file src/a.jpg", "file src/t.jpg", "link dst/o.jpg src/t.jpg", "link src/l.jpg dst/o.jpg"}
        << QStringList{"src/a.jpg", "src/l.jpg"} << QStringList{"dst/o.jpg", "dst/l.jpg"} << "01";
    QTest::newRow("a hard link of an earlier output")
        << (plain + QStringList{"hard src/h.jpg dst/o.jpg"}) << QStringList{"src/a.jpg", "src/h.jpg"}
        << QStringList{"dst/o.jpg", "dst/h.jpg"} << "01";
    QTest::newRow("through a folder link at an earlier output's name")
        << QStringList{"file src/a.jpg", "folder other", "file other/p.jpg", "link dst/o.jpg other"}
        << QStringList{"src/a.jpg", "dst/o.jpg/p.jpg"} << QStringList{"dst/o.jpg", "dst/p.jpg"} << "01";
    QTest::newRow("not there yet") << plain << QStringList{"src/a.jpg", "src/later.jpg"}
                                   << QStringList{"dst/o.jpg", "dst/later.jpg"} << "01";
    QTest::newRow("a link that leads nowhere yet")
        << (plain + QStringList{"link src/d.jpg dst/new.jpg"}) << QStringList{"src/a.jpg", "src/d.jpg"}
        << QStringList{"dst/new.jpg", "dst/d.jpg"} << "01";
}

void TestReadAhead::whatEarlierOutputsChange()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, outputs);
    QFETCH(QString, changed);
    QVERIFY(QDir().mkpath(dir_->filePath("src")) && QDir().mkpath(dir_->filePath("dst")));
    for (const QString &line : tree) {
        const QStringList part = line.split(' ');
        const std::string at = path(part[1]);
        if (part[0] == "file")
            fixtures::writeFile(dir_->filePath(part[1]), plainJpeg(16, 0));
        else if (part[0] == "folder")
            QVERIFY(QDir().mkpath(dir_->filePath(part[1])));
        else if (part[0] == "link")
            QCOMPARE(::symlink(path(part[2]).c_str(), at.c_str()), 0);
        else
            QCOMPARE(::link(path(part[2]).c_str(), at.c_str()), 0);
    }
    FileList sourcePaths;
    std::vector<std::string> outputPaths;
    for (const QString &source : sources)
        sourcePaths.push_back(path(source));
    for (const QString &output : outputs)
        outputPaths.push_back(path(output));
    QString found;
    for (const bool change : changedByEarlierOutputs(sourcePaths, outputPaths))
        found += change ? '1' : '0';
    QCOMPARE(found, changed);
}

void TestReadAhead::sourceReplacedTwice_data()
{
    QTest::addColumn<int>("decoders");
    for (int decoders : {1, 2, 5})
        QTest::newRow(qPrintable(QStringLiteral("%1 decoders").arg(decoders))) << decoders;
}

// Five folders, each with its own same.jpg; the folder listed last is the
// destination, so each output replaces its same.jpg once more before the
// run reaches it. Its first file stays open elsewhere, as a viewer would
// hold it, so the file system cannot give its inode number to an output.
void TestReadAhead::sourceReplacedTwice()
{
    QFETCH(int, decoders);
    QByteArray last[2];
    for (const int run : {0, 1}) {
        const QString root = QStringLiteral("run%1/").arg(run);
        FileList sources;
        std::vector<std::string> outputs;
        for (int i = 1; i <= 5; ++i) {
            const QString name = root + QStringLiteral("f%1/same.jpg").arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(dir_->filePath(name)).path()));
            fixtures::writeFile(dir_->filePath(name), plainJpeg(20 + 4 * i, std::uint8_t(40 * i)));
            sources.push_back(path(name));
        }
        for (int i = 1; i <= 5; ++i)
            outputs.push_back(sources.back());
        QFile held(dir_->filePath(root + "f5/same.jpg"));
        QVERIFY(held.open(QIODevice::ReadOnly));

        ReadAhead readAhead(sources, outputs, run == 0 ? 0 : decoders, kTarget);
        Surface surface;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const Picture picture = readAhead.take(i).picture;
            JpegImage jpeg;
            // Each output as wide as the picture it came from, so it tells
            // which one it was made of.
            scaleToJpeg(picture, surface, picture.width(), 10, 90, jpeg);
            writeFileReplacing(outputs[i], jpeg.streamData(), jpeg.streamSize());
        }
        last[run] = QFile::encodeName(QString::number(QFileInfo(held.fileName()).size())) + ' ' +
                    QByteArray::number(QImage(held.fileName()).width());
    }
    QCOMPARE(last[1], last[0]);
}

void TestReadAhead::threadsThatCannotStart_data()
{
    QTest::addColumn<int>("starting");
    QTest::addColumn<bool>("outOfMemory");
    QTest::addColumn<int>("running");
    QTest::newRow("none of three") << 0 << false << 0;
    QTest::newRow("one of three") << 1 << false << 1;
    // The first decoder already runs when the second's start throws.
    QTest::newRow("memory runs out at the second") << 1 << true << 0;
}

// As under a process limit on threads: the run goes on with the decoders
// that did start, or none. Memory running out as they start leaves the run
// to convert on its own, with the bytes it gives without a read-ahead.
void TestReadAhead::threadsThatCannotStart()
{
    QFETCH(int, starting);
    QFETCH(bool, outOfMemory);
    QFETCH(int, running);
    FileList sources;
    std::vector<std::string> outputs;
    writePlainFiles(6, sources, outputs);
    (outOfMemory ? seam::threadStartsBeforeNoMemory : seam::threadsLeft) = starting;
    const auto restore = qScopeGuard([] {
        seam::threadsLeft = -1;
        seam::threadStartsBeforeNoMemory = -1;
    });
    std::size_t decoders = 0;
    const QString difference = differenceFromLoadingEach(sources, outputs, 3, &decoders);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(decoders, std::size_t(running));
}

void TestReadAhead::conversionFailuresAtTheirStep_data()
{
    QTest::addColumn<fixtures::Bytes>("bytes");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("decoding fails") << fixtures::Bytes{} << kTarget.width << kTarget.height;
    QTest::newRow("a surface below one row") << plainJpeg(30, 1) << 20 << 0;
    QTest::newRow("beyond what the encoder writes") << plainJpeg(30, 1) << 65501 << 2;
}

// Whatever the decoders did ahead, a failure at decoding leaves the surface
// made and nothing drawn and the object as it was; a target the surface or
// the encoder refuses fails the file at that step, nothing done ahead.
void TestReadAhead::conversionFailuresAtTheirStep()
{
    QFETCH(fixtures::Bytes, bytes);
    QFETCH(int, width);
    QFETCH(int, height);
    fixtures::writeFile(dir_->filePath("first.jpg"), plainJpeg(40, 50));
    fixtures::writeFile(dir_->filePath("second.jpg"), bytes);
    const FileList sources{path("first.jpg"), path("second.jpg")};
    const std::vector<std::string> outputs{path("out/first.jpg"), path("out/second.jpg")};
    QStringList runs[2];
    for (const int decoders : {0, 2}) {
        const RunTarget target{width, height, 70};
        ReadAhead readAhead(sources, outputs, decoders, target);
        Surface surface;
        surface.ensureSize(5, 4);
        JpegImage jpeg;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            QString outcome;
            try {
                Prepared prepared = readAhead.take(i);
                scaleToJpeg(prepared.picture, surface, width, height, target.quality, jpeg, prepared.conversion.get());
                outcome = QStringLiteral("written");
            } catch (const Failure &failure) {
                outcome = failure.message();
            }
            const QByteArray pixels(reinterpret_cast<const char *>(surface.bits()),
                                    qsizetype(surface.stride() * std::size_t(surface.height())));
            runs[decoders == 0 ? 0 : 1]
                << outcome
                << QStringLiteral("%1x%2 %3").arg(surface.width()).arg(surface.height())
                       .arg(QCryptographicHash::hash(pixels, QCryptographicHash::Sha1).toHex())
                << QString::number(jpeg.streamSize()) + " " + QString::number(jpeg.quality());
        }
    }
    QCOMPARE(runs[1], runs[0]);
    QVERIFY2(!runs[0][3].startsWith("written"), qPrintable(runs[0].join('|')));
}

QTEST_MAIN(TestReadAhead)
#include "tst_readahead.moc"
