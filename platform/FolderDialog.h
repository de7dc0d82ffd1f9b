// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder choice behind the two ".." buttons.

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace pixalune {

// A folder path as handed back: exactly one "/" at its end; the root "/"
// keeps its own.
QString withTrailingSeparator(const QString &path);

// A modal dialog owned by owner, showing the prompt, in which only existing
// folders can be chosen. Nothing on cancel.
std::optional<QString> BrowseFolder(QWidget *owner, const QString &prompt);

} // namespace pixalune
