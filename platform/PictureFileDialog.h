// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real open and save dialogs behind a PictureDialog: Qt's own file
// dialog with the preview pane beside its list, the filter, the default
// extension and the remembered name.

namespace pixalune {

class PictureDialog;

// Modal; true when a name was accepted, which picture.fileName() then holds.
bool execPictureFileDialog(PictureDialog &picture);

} // namespace pixalune
