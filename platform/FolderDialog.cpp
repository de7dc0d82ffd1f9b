// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderDialog.h"

#include "Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace pixalune {

QString withTrailingSeparator(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

NamedFolder takeNamedFolder(const QString &name)
{
    const QFileInfo folder(name);
    if (name.isEmpty() || !folder.isDir()) {
        // Qt's folder dialog's own words (and their translation), with the
        // name as it was given rather than its last part alone: from a
        // command line or a drop there is no folder on show to read it in.
        return {std::nullopt, QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                              "correct directory name was given.")
                                  .arg(name)};
    }
    // The dialog hands back a clean absolute path; ".." is taken as it
    // reads, as the dialog takes a typed one.
    return {withTrailingSeparator(QDir::cleanPath(folder.absoluteFilePath())), {}};
}

std::optional<QString> BrowseFolder(QWidget *owner, const QString &prompt)
{
    const std::optional<QString> chosen = Dialogs::current().chooseFolder(owner, prompt);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return withTrailingSeparator(*chosen);
}

} // namespace pixalune
