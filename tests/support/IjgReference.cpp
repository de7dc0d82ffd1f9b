// SPDX-License-Identifier: GPL-3.0-or-later
#include "IjgReference.h"

#include "JpegFixtures.h"
#include "PointSample.h"

#include <QImage>
#include <QProcess>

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

QByteArray ijgConversion(const QString &path, QSize target, int quality, bool gray)
{
    QStringList decoding{"-dct", "float"};
    if (gray)
        decoding << "-colors" << "236" << "-dither" << "fs" << "-onepass";
    const QImage full = readPnm(runTool(QStringLiteral(DJPEG_EXECUTABLE), decoding << path));
    if (full.isNull())
        return {};
    QByteArray sampled = QStringLiteral("P6\n%1 %2\n255\n").arg(target.width()).arg(target.height()).toLatin1();
    for (int y = 0; y < target.height(); ++y) {
        const uchar *row = full.constScanLine(pixalune::pointSampleIndex(y, full.height(), target.height()));
        for (int x = 0; x < target.width(); ++x)
            sampled.append(reinterpret_cast<const char *>(row) + 3 * pixalune::pointSampleIndex(x, full.width(), target.width()),
                           3);
    }
    return runTool(QStringLiteral(CJPEG_EXECUTABLE), {"-dct", "float", "-quality", QString::number(quality)}, sampled);
}

} // namespace fixtures
