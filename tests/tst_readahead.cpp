// SPDX-License-Identifier: GPL-3.0-or-later
// The read-ahead on its own: what the run takes at each turn is what
// loading the file at that turn would give, failures included, however many
// decoders work ahead, whatever earlier outputs replace, and within the
// memory the run may use.
#include "Failures.h"
#include "JpegFixtures.h"
#include "Memory.h"
#include "PictureFile.h"
#include "ReadAhead.h"
#include "SaveJpeg.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <unistd.h>

using namespace pixalune;

namespace {

// The picture's pixels as a digest, or the failure of loading or decoding.
QString outcomeOf(const std::function<Picture()> &load)
{
    try {
        const Picture picture = load();
        const PixelImage &pixels = picture.pixels();
        QCryptographicHash hash(QCryptographicHash::Sha1);
        const std::size_t rowBytes = pixels.stride;
        for (int y = 0; y < pixels.height; ++y)
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(pixels.row(y)), qsizetype(rowBytes)));
        return QStringLiteral("%1x%2 %3").arg(pixels.width).arg(pixels.height).arg(hash.result().toHex());
    } catch (const Failure &failure) {
        return failure.message();
    }
}

fixtures::Bytes plainJpeg(int width, std::uint8_t level)
{
    return fixtures::makeJpeg({.width = width, .height = 24, .sample = [level](int x, int y, int c) {
                                   return std::uint8_t(level + x + 2 * y + 40 * c);
                               }});
}

// A file cut off in its entropy data, which decodes with the library's recovery.
fixtures::Bytes halfOf(fixtures::Bytes jpeg)
{
    jpeg.resize(jpeg.size() / 2);
    return jpeg;
}

} // namespace

class TestReadAhead : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { setAvailableMemoryForTesting(0); }

    void sameAsLoadingAtItsTurn_data();
    void sameAsLoadingAtItsTurn();
    void sourceReplacedByAnEarlierOutput_data();
    void sourceReplacedByAnEarlierOutput();
    void waitsForMemoryAndNeverFails();
    void abandonedDecodingKeepsNothing();
    void usesTheCoresItMayRunOn();

private:
    std::string path(const QString &name) const { return fixtures::nativePath(dir_->filePath(name)); }

    std::unique_ptr<QTemporaryDir> dir_;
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
        expected << outcomeOf([&] { return loadPicture(source); });
    ReadAhead readAhead(sources, outputs, decoders);
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); });
    QCOMPARE(taken, expected);
    QVERIFY(expected.contains(QStringLiteral("不能打开文件 ") + dir_->filePath("missing.jpg")));
    // One picture ahead for each decoder, beside the one the run holds.
    QVERIFY2(readAhead.mostPicturesHeld() <= std::size_t(decoders) + 1,
             qPrintable(QString::number(readAhead.mostPicturesHeld())));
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
// be read as that output, as it is when each file is read at its turn.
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

    ReadAhead readAhead(sources, outputs, 3);
    QVERIFY(outcomeOf([&] { return readAhead.take(0); }).contains('x'));
    // What the run writes for the first file: another picture than before.
    const fixtures::Bytes written = plainJpeg(70, 200);
    writeFileReplacing(output, written.data(), written.size());
    const QString expected = outcomeOf([&] { return loadPicture(second); });
    QCOMPARE(outcomeOf([&] { return readAhead.take(1); }), expected);
    QVERIFY(outcomeOf([&] { return readAhead.take(2); }).contains('x'));
}

void TestReadAhead::waitsForMemoryAndNeverFails()
{
    FileList sources;
    std::vector<std::string> outputs;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        fixtures::writeFile(dir_->filePath(name), plainJpeg(64, std::uint8_t(i * 10)));
        sources.push_back(path(name));
        outputs.push_back(path("out/" + name));
    }
    const std::uint64_t need = loadPicture(sources.front()).memoryNeed();
    QVERIFY(need > 64 * 24 * 3);
    // Room for one picture and a half: never two at once.
    setAvailableMemoryForTesting(need + need / 2);
    QStringList expected, taken;
    for (const std::string &source : sources)
        expected << outcomeOf([&] { return loadPicture(source); });
    ReadAhead readAhead(sources, outputs, 4);
    Picture held; // the run keeps each picture until it takes the next
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return held = readAhead.take(i); });
    QCOMPARE(taken, expected);
    // The run's own picture, and the next, which the run loads itself.
    QVERIFY2(readAhead.mostPicturesHeld() <= 2, qPrintable(QString::number(readAhead.mostPicturesHeld())));
}

void TestReadAhead::abandonedDecodingKeepsNothing()
{
    const Picture picture = fixtures::pictureOf(plainJpeg(64, 5));
    const std::atomic<bool> abandon{true};
    QCOMPARE(picture.decode(&abandon).kind, CodecStatus::Abandoned);
    QCOMPARE(picture.decodeCount(), 0);
    // Nothing was kept, so a later drawing decodes it as usual.
    QCOMPARE(picture.pixels().width, 64);
    QCOMPARE(picture.decodeCount(), 1);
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

QTEST_MAIN(TestReadAhead)
#include "tst_readahead.moc"
