// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderDialog.h"

#include "Dialogs.h"

namespace pixalune {

QString withTrailingSeparator(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

std::optional<QString> BrowseFolder(QWidget *owner, const QString &prompt)
{
    const std::optional<QString> chosen = Dialogs::current().chooseFolder(owner, prompt);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return withTrailingSeparator(*chosen);
}

} // namespace pixalune
