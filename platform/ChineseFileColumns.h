// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file dialogs' size, type and date columns in Chinese, as the rest of
// the window is: Qt writes them in the language of the system's locale
// ("535 bytes", "Folder", "JPEG image") whatever the window speaks.

class QFileDialog;

namespace pixalune {

// Once, before the dialog is shown; the dialog owns what it installs.
void showFileColumnsInChinese(QFileDialog &dialog);

} // namespace pixalune
