// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What --help and --version print, in the language of the locale (Chinese
// or English), each ending in a newline.

#include <QString>

namespace pixalune {

QString helpText();
QString versionText();

} // namespace pixalune
