// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder choice behind the two ".." buttons.

#include <QString>

#include <optional>
#include <string>

class QMimeData;
class QWidget;

namespace pixalune {

// A folder path as handed back: exactly one "/" at its end; the root "/"
// keeps its own.
QString withTrailingSeparator(const QString &path);

// A folder named outside its dialog (on the command line, dropped), held to
// the dialog's own rules: an existing folder, or the folder that holds an
// existing file, is taken as an absolute path with one "/" at its end; for
// anything else, the text with which the dialog refuses a typed name that
// is no folder.
struct NamedFolder {
    std::optional<QString> path;
    QString refusal;
};
NamedFolder takeNamedFolder(const QString &name);

// What a drop on a folder field offers: one local file or folder, from a
// file manager's list or its location bar (a path or a file: URL), taken
// by the rule above; several items, or one that is not on this machine
// (trash:/, a web address), refused with a word. offered is false for a
// drag that carries no names at all.
struct DroppedFolder {
    bool offered = false;
    std::optional<QString> name;
    QString refusal;
};
DroppedFolder folderDropped(const QMimeData *data);

// A modal dialog owned by owner, showing the prompt, in which only existing
// folders can be chosen. Nothing on cancel.
std::optional<QString> BrowseFolder(QWidget *owner, const QString &prompt);

} // namespace pixalune
