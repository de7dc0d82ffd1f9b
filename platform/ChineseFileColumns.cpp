// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChineseFileColumns.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMimeDatabase>

namespace pixalune {

namespace {

// The columns of Qt's file model.
enum Column { Name, Size, Type, Modified };

class ChineseFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() == Name)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex file = mapToSource(index);
        const QFileInfo info = files->fileInfo(file);
        switch (index.column()) {
        case Size:
            return info.isDir() ? QString() : chinese_.formattedDataSize(files->size(file));
        case Type:
            if (info.isDir())
                return QStringLiteral("文件夹");
            // The one kind the filters list; the mime database's comments
            // follow the process's locale only.
            if (mimeTypes_.mimeTypeForFile(info).inherits(QStringLiteral("image/jpeg")))
                return QStringLiteral("JPEG 图像");
            return QIdentityProxyModel::data(index, role);
        case Modified:
            return chinese_.toString(files->lastModified(file), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        return sourceModel() ? sourceModel()->headerData(section, orientation, role) : QVariant();
    }

private:
    const QLocale chinese_{QLocale::Chinese, QLocale::China};
    const QMimeDatabase mimeTypes_;
};

} // namespace

void showFileColumnsInChinese(QFileDialog &dialog)
{
    dialog.setProxyModel(new ChineseFileColumns(&dialog));
}

} // namespace pixalune
