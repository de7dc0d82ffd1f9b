// SPDX-License-Identifier: GPL-3.0-or-later
#include "FolderDialog.h"

#include "Dialogs.h"
#include "LongPath.h"
#include "Paths.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

namespace pixalune {

QString withTrailingSeparator(const QString &path)
{
    if (path.endsWith(QLatin1Char('/')))
        return path;
    return path + QLatin1Char('/');
}

namespace {

// Through the walk the run's own file calls take, not Qt's, which hands
// the kernel whole paths: a folder deeper than PATH_MAX is taken as the
// run can read and write it.
bool isFolder(const QString &path, bool *exists = nullptr)
{
    struct stat st {};
    const bool found = !path.isEmpty() && statPath(nativePath(path), &st) == 0;
    if (exists)
        *exists = found;
    return found && S_ISDIR(st.st_mode);
}

} // namespace

NamedFolder takeNamedFolder(const QString &name)
{
    const QFileInfo named(name);
    bool exists = false;
    const bool isDir = isFolder(name, &exists);
    // A file stands for the folder that holds it, as a drop of one does.
    const QString folder = isDir ? named.absoluteFilePath() : named.absolutePath();
    if (!exists || (!isDir && !isFolder(folder))) {
        // Qt's folder dialog's own words (and their translation), with the
        // name as it was given rather than its last part alone: from a
        // command line or a drop there is no folder on show to read it in.
        return {std::nullopt, QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                              "correct directory name was given.")
                                  .arg(name)};
    }
    // The dialog hands back a clean absolute path; ".." is taken as it
    // reads, as the dialog takes a typed one.
    return {withTrailingSeparator(QDir::cleanPath(folder)), {}};
}

DroppedFolder folderDropped(const QMimeData *data)
{
    if (!data)
        return {};
    const auto notHere = [](const QString &item) {
        return DroppedFolder{true, std::nullopt, QStringLiteral("%1\n不是本机上的文件夹或文件。").arg(item)};
    };
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        if (urls.size() != 1)
            return {true, std::nullopt, QStringLiteral("一次只能放入一个文件夹，这里有 %1 个。").arg(urls.size())};
        if (!urls.constFirst().isLocalFile())
            return notHere(urls.constFirst().toDisplayString());
        return {true, urls.constFirst().toLocalFile(), {}};
    }
    if (data->hasText()) {
        const QString text = data->text().trimmed();
        if (text.startsWith(QLatin1Char('/')))
            return {true, text, {}};
        const QUrl url(text);
        if (url.isLocalFile())
            return {true, url.toLocalFile(), {}};
        return notHere(text);
    }
    return {};
}

std::optional<QString> BrowseFolder(QWidget *owner, const QString &prompt)
{
    const std::optional<QString> chosen = Dialogs::current().chooseFolder(owner, prompt);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return withTrailingSeparator(*chosen);
}

} // namespace pixalune
