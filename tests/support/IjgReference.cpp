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

QByteArray ijgConversion(const QString &path, QSize target, int quality, bool gray,
                         const std::function<QImage(const QImage &)> &step)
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
    return runTool(QStringLiteral(CJPEG_EXECUTABLE), {"-dct", "float", "-quality", QString::number(quality)}, sampled);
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
