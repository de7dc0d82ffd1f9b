// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The IJG tools' pipeline that every output must match byte for byte:
// djpeg as the program decodes, the centre of each target pixel taken,
// cjpeg at the quality.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

namespace fixtures {

// A program's standard output for the input; empty when it fails.
QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {});

// What djpeg and cjpeg make of a file at a target: the whole picture
// decoded as the program decodes it (grays through the one-pass quantiser
// to 236 dithered levels), point-sampled, encoded at the quality.
QByteArray ijgConversion(const QString &path, QSize target, int quality, bool gray);

} // namespace fixtures
