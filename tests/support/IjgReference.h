// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The IJG tools' pipeline that every output must match byte for byte:
// djpeg as the program decodes, a step of the test's own on its pixels
// where an option adds one, the centre of each target pixel taken, cjpeg
// at the quality.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

namespace fixtures {

// A program's standard output for the input; empty when it fails.
QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {});

// What djpeg and cjpeg make of a file at a target: the whole picture
// decoded as the program decodes it (grays through the one-pass quantiser
// to 236 dithered levels), point-sampled, encoded at the quality. step,
// when given, is done to djpeg's picture before it is sampled; cjpeg
// takes the options in encoding besides (-progressive, -baseline).
QByteArray ijgConversion(const QString &path, QSize target, int quality, bool gray,
                         const std::function<QImage(const QImage &)> &step = {}, const QStringList &encoding = {});

// djpeg's picture of the file, point-sampled to target, as a PPM for cjpeg.
QByteArray ijgSampled(const QString &path, QSize target, bool gray,
                      const std::function<QImage(const QImage &)> &step = {});

// What cjpeg makes of a PPM under a size limit, found the slow way: cjpeg
// at every quality from quality down to 1, the first file of at most
// maxBytes bytes; empty when none is.
QByteArray ijgWithin(const QByteArray &ppm, int quality, qint64 maxBytes, bool progressive);

// The exact turn or mirror that an Exif orientation (1 to 8) names, made
// with Qt's own transformations, for the step above.
QImage turnedUpright(const QImage &stored, int orientation);

} // namespace fixtures
