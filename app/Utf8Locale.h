// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt reads and writes file names and the console through the locale's
// character set and wants it to be UTF-8; from Qt 6.5 on, finding another
// (LANG unset, as under cron, or C) it switches by itself and says so in
// four lines on stderr, which a batch run's caller takes for an error.

namespace pixalune {

// Where the locale's character set is not UTF-8, switches the character
// type alone to the same locale in UTF-8, or to C.UTF-8 where there is no
// such locale, and leaves the environment so that Qt's own look at it
// finds the same: silently, and with the language, numbers and collation
// as they were. Call first in main, before any QCoreApplication.
void useUtf8Locale();

} // namespace pixalune
