// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's own decode: how far libjpeg scales a picture down for a
// pane, what it gives for each kind of file, and that it gives up when told.
#include "JpegFixtures.h"
#include "PreviewDecode.h"

#include <QTemporaryDir>
#include <QTest>

using namespace pixalune;

class TestPreviewDecode : public QObject {
    Q_OBJECT

private slots:
    void denominator_data();
    void denominator();
    void decoded_data();
    void decoded();
    void abandoned();

private:
    QTemporaryDir dir_;
};

void TestPreviewDecode::denominator_data()
{
    QTest::addColumn<QSize>("full");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("denominator");
    QTest::newRow("8000x6000 photo in the pane") << QSize(8000, 6000) << QSize(150, 150) << 8;
    QTest::newRow("as wide as 8 panes, just") << QSize(1200, 600) << QSize(150, 150) << 8;
    QTest::newRow("one pixel short of 8") << QSize(1191, 600) << QSize(150, 150) << 4;
    QTest::newRow("fits half") << QSize(300, 300) << QSize(150, 150) << 2;
    QTest::newRow("smaller than the pane") << QSize(64, 48) << QSize(150, 150) << 1;
    QTest::newRow("tall and thin") << QSize(100, 8000) << QSize(150, 150) << 8;
    QTest::newRow("on a dense screen") << QSize(1200, 900) << QSize(300, 300) << 4;
    QTest::newRow("nothing to fit") << QSize(0, 0) << QSize(150, 150) << 1;
}

void TestPreviewDecode::denominator()
{
    QFETCH(QSize, full);
    QFETCH(QSize, box);
    QFETCH(int, denominator);
    QCOMPARE(previewScaleDenominator(full, box), denominator);
}

void TestPreviewDecode::decoded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("full");  // empty: nothing to show
    QTest::addColumn<QSize>("image");
    const auto bytes = [](const fixtures::Bytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); };
    QTest::newRow("large colour") << "big.jpg" << bytes(fixtures::makeJpeg({.width = 1600, .height = 1200}))
                                  << QSize(1600, 1200) << QSize(200, 150);
    QTest::newRow("grayscale") << "gray.JPEG" << bytes(fixtures::makeJpeg({.width = 640, .height = 480, .components = 1}))
                               << QSize(640, 480) << QSize(160, 120);
    QTest::newRow("progressive") << "p.jpg" << bytes(fixtures::makeJpeg({.width = 320, .height = 320, .progressive = true}))
                                 << QSize(320, 320) << QSize(160, 160);
    QTest::newRow("small stays whole") << "s.jpg" << bytes(fixtures::makeJpeg({.width = 40, .height = 30}))
                                       << QSize(40, 30) << QSize(40, 30);
    QTest::newRow("a bitmap") << "b.bmp" << bytes(fixtures::encodeImage(QImage(300, 150, QImage::Format_RGB32), "BMP"))
                              << QSize(300, 150) << QSize(150, 75);
    QTest::newRow("not a JPEG") << "bad.jpg" << QByteArray("no") << QSize() << QSize(0, 0);
    QTest::newRow("an unknown kind") << "notes.txt" << QByteArray("x") << QSize() << QSize(0, 0);
    auto cut = fixtures::makeJpeg({.width = 8000, .height = 8000});
    cut.resize(400);
    QTest::newRow("a huge claim in a few bytes") << "claim.jpg" << bytes(cut) << QSize() << QSize(0, 0);
}

void TestPreviewDecode::decoded()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, full);
    QFETCH(QSize, image);
    const QString path = dir_.filePath(name);
    fixtures::writeFile(path, fixtures::Bytes(bytes.begin(), bytes.end()));
    const PreviewImage preview = decodePreview(fixtures::nativePath(path), QSize(150, 150));
    QCOMPARE(preview.image.size(), image);
    if (!full.isEmpty())
        QCOMPARE(preview.fullSize, full);
}

void TestPreviewDecode::abandoned()
{
    const QString path = dir_.filePath("wanted-no-more.jpg");
    fixtures::writeFile(path, fixtures::makeJpeg({.width = 640, .height = 480}));
    const std::atomic<bool> abandon{true};
    QVERIFY(decodePreview(fixtures::nativePath(path), QSize(150, 150), &abandon).image.isNull());
}

QTEST_MAIN(TestPreviewDecode)
#include "tst_previewdecode.moc"
