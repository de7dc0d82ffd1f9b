// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a folder tree holds, in a form two runs can be compared by.

#include "JpegFixtures.h"

#include <QString>
#include <QStringList>

namespace fixtures {

QString digestOf(const Bytes &bytes);

// Every file under the folder (given with its trailing "/"), by its path
// below it, with a digest of what it holds; links as what they point to.
QStringList contentsOf(const QString &root);

} // namespace fixtures
