// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's words on a terminal: Chinese where the locale is Chinese,
// as the window's, and English elsewhere.

#include <QLocale>
#include <QString>

namespace pixalune {

inline QString localeText(const char *english, const char *chinese)
{
    return QLocale().language() == QLocale::Chinese ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}

} // namespace pixalune
