// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The help's table of options, lined up on a terminal. The help's texts
// are written by hand, each option's line as "  NAME  what it does" and
// its further lines indented; a name with a Chinese word in it
// ("--source 文件夹") takes two columns a character, which no count of
// characters can line up. So the texts' own spacing is only a hint, and
// the table is laid out here by the columns each name takes.

#include <QString>

namespace pixalune {

// The text with every option's line, and each line that goes on with
// its description, starting the description at one column: one past the
// widest name, or the column the English help has always used where that
// is further out.
// An option's line starts with "  -"; its name ends at the first two
// spaces, or at the first space where there are none. The other lines
// stay as they are.
QString alignOptionColumn(const QString &help);

} // namespace pixalune
