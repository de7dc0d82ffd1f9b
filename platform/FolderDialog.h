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

// A folder named outside its dialog (on the command line, dropped), held to
// the dialog's own rules: only an existing folder is taken, as an absolute
// path with one "/" at its end; for anything else, the text with which the
// dialog refuses a typed name that is no folder.
struct NamedFolder {
    std::optional<QString> path;
    QString refusal;
};
NamedFolder takeNamedFolder(const QString &name);

// A modal dialog owned by owner, showing the prompt, in which only existing
// folders can be chosen. Nothing on cancel.
std::optional<QString> BrowseFolder(QWidget *owner, const QString &prompt);

} // namespace pixalune
