// SPDX-License-Identifier: GPL-3.0-or-later
#include "IjgReference.h"

#include "JpegFixtures.h"
#include "PointSample.h"

#include <QImage>
#include <QProcess>
#include <QTransform>

namespace fixtures {

QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

QByteArray ijgSampled(const QString &path, QSize target, bool gray, const std::function<QImage(const QImage &)> &step)
{
    QStringList decoding{"-dct", "float"};
    if (gray)
        decoding << "-colors" << "236" << "-dither" << "fs" << "-onepass";
    QImage full = readPnm(runTool(QStringLiteral(DJPEG_EXECUTABLE), decoding << path));
    if (full.isNull())
        return {};
    if (step)
        full = step(full).convertToFormat(QImage::Format_RGB888);
    QByteArray sampled = QStringLiteral("P6\n%1 %2\n255\n").arg(target.width()).arg(target.height()).toLatin1();
    for (int y = 0; y < target.height(); ++y) {
        const uchar *row = full.constScanLine(pixalune::pointSampleIndex(y, full.height(), target.height()));
        for (int x = 0; x < target.width(); ++x)
            sampled.append(reinterpret_cast<const char *>(row) + 3 * pixalune::pointSampleIndex(x, full.width(), target.width()),
                           3);
    }
    return sampled;
}

QByteArray ijgConversion(const QString &path, QSize target, int quality, bool gray,
                         const std::function<QImage(const QImage &)> &step, const QStringList &encoding)
{
    const QByteArray sampled = ijgSampled(path, target, gray, step);
    if (sampled.isEmpty())
        return {};
    return runTool(QStringLiteral(CJPEG_EXECUTABLE),
                   QStringList{"-dct", "float"} + encoding + QStringList{"-quality", QString::number(quality)}, sampled);
}

QByteArray ijgWithin(const QByteArray &ppm, int quality, qint64 maxBytes, bool progressive)
{
    // Below quality 25 cjpeg would write tables of 16-bit entries unless
    // held to baseline ones, as the program's encoder always is.
    QStringList encoding{"-dct", "float", "-baseline"};
    if (progressive)
        encoding << "-progressive";
    for (int q = quality; q >= 1; --q) {
        const QByteArray file =
            runTool(QStringLiteral(CJPEG_EXECUTABLE), encoding + QStringList{"-quality", QString::number(q)}, ppm);
        if (!file.isEmpty() && file.size() <= maxBytes)
            return file;
    }
    return {};
}

QImage turnedUpright(const QImage &stored, int orientation)
{
    const QTransform mirror = QTransform::fromScale(-1, 1);
    const auto rotated = [&](int degrees) { return stored.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2: // mirrored left to right
        return stored.transformed(mirror);
    case 3: // turned half round
        return rotated(180);
    case 4: // mirrored top to bottom
        return stored.transformed(QTransform::fromScale(1, -1));
    case 5: // transposed: a quarter turn clockwise, then mirrored
        return rotated(90).transformed(mirror);
    case 6: // a quarter turn clockwise
        return rotated(90);
    case 7: // transversed: a quarter turn anticlockwise, then mirrored
        return rotated(270).transformed(mirror);
    case 8: // a quarter turn anticlockwise
        return rotated(270);
    default:
        return stored;
    }
}

} // namespace fixtures
