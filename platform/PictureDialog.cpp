// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureDialog.h"

#include "Dialogs.h"

namespace pixalune {

bool PictureDialog::Execute() { return Dialogs::current().executePictureDialog(*this); }

} // namespace pixalune
