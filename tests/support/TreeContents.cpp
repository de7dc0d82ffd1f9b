// SPDX-License-Identifier: GPL-3.0-or-later
#include "TreeContents.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>

namespace fixtures {

QString digestOf(const Bytes &bytes)
{
    const QByteArrayView view(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    return QString::fromLatin1(QCryptographicHash::hash(view, QCryptographicHash::Sha1).toHex());
}

QStringList contentsOf(const QString &root)
{
    QStringList contents;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        const QString name = file.filePath().mid(root.size());
        if (file.isSymLink())
            contents << name + " -> " + file.symLinkTarget().mid(root.size());
        else
            contents << name + " " + digestOf(readFile(file.filePath()));
    }
    contents.sort();
    return contents;
}

} // namespace fixtures
