// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFileDialog.h"

#include "Application.h"
#include "ChineseFileColumns.h"
#include "PictureDialog.h"
#include "PicturePreview.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSize>
#include <QTreeView>

#include <algorithm>

namespace pixalune {

namespace {

// Where the file list's four columns and the preview pane read side by
// side; Qt's own start size leaves the list too narrow beside the pane.
constexpr QSize kPictureDialogSize{900, 480};

// The file that a name typed into a file dialog stands for, completed as the
// dialog completes it when accepted: in the folder shown, and with the
// default extension when the name has no "." and names no folder.
QString typedPath(const QFileDialog &dialog, const QString &text)
{
    if (text.isEmpty())
        return {};
    QString path = dialog.directory().absoluteFilePath(text);
    const QFileInfo file(path);
    if (!file.isDir() && !file.fileName().contains(QLatin1Char('.')) && !dialog.defaultSuffix().isEmpty())
        path += QLatin1Char('.') + dialog.defaultSuffix();
    return path;
}

// Qt enables the open dialog's Open button only for names its filter lists,
// though Enter opens any existing file. The button agrees with Enter, as the
// platform's own dialog does: any existing file opens by it too, and one of
// a kind the loader does not know gets the loader's message.
class OpenTypedPictures : public QObject {
public:
    OpenTypedPictures(QFileDialog &dialog, QLineEdit &name) : QObject(&dialog), dialog_(dialog), name_(name)
    {
        const auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        open_ = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!open_)
            return;
        // After the dialog's own reaction to the text, which was connected
        // first; and whenever anything else (a folder's files arriving, a
        // selection) makes the dialog disable the button again.
        connect(&name, &QLineEdit::textChanged, this, &OpenTypedPictures::enableForPicture);
        open_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            enableForPicture();
        return false;
    }

private:
    void enableForPicture()
    {
        if (open_->isEnabled())
            return;
        const QString path = typedPath(dialog_, name_.text());
        if (QFileInfo(path).isFile())
            open_->setEnabled(true);
    }

    QFileDialog &dialog_;
    QLineEdit &name_;
    QPushButton *open_ = nullptr;
};

// Qt sizes the size, type and date columns for sample texts ("128.88 GB")
// that what they show outgrows ("14.86 KiB" read "14....KiB"): once a
// folder's files are in, each of those columns widens to its texts.
void widenColumnsToTheirTexts(QFileDialog &dialog)
{
    auto *list = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *files = dialog.findChild<QFileSystemModel *>();
    if (!list || !files)
        return;
    const auto widen = [list] {
        QHeaderView *header = list->header();
        for (int column = 1; column < header->count(); ++column) {
            const int needed = std::max(static_cast<QAbstractItemView *>(list)->sizeHintForColumn(column),
                                        header->sectionSizeHint(column));
            if (needed > header->sectionSize(column))
                header->resizeSection(column, needed);
        }
    };
    // A folder read before it is shown (the name completer reads ahead)
    // is entered with its files already in.
    QObject::connect(files, &QFileSystemModel::directoryLoaded, list, widen);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, list, widen);
}

// Selecting a name, or the dialog's completion of a typed one, asks Qt's
// file model for that file by name, and a file asked for by name passes the
// model's filter from then on: a remembered grad.bmp was listed under the
// JPEG filter. A name the filter leaves out is written into the name field
// unseen by the dialog, and what the dialog would have made of it, the
// preview and the accept button, is done here.
void offerRememberedName(QFileDialog &dialog, const PictureDialog &picture, PicturePreview &preview)
{
    const QFileInfo remembered(picture.fileName());
    auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QPushButton *accept = buttons ? buttons->button(picture.kind() == PictureDialog::Kind::Open
                                                        ? QDialogButtonBox::Open
                                                        : QDialogButtonBox::Save)
                                  : nullptr;
    if (QDir::match(picture.filterPatterns(), remembered.fileName()) || !name || !accept) {
        dialog.selectFile(picture.fileName());
        return;
    }
    dialog.setDirectory(remembered.absolutePath());
    {
        const QSignalBlocker unseen(name);
        name->setText(remembered.fileName());
    }
    preview.showFile(remembered.absoluteFilePath());
    accept->setEnabled(picture.kind() == PictureDialog::Kind::Save || remembered.isFile());
}

} // namespace

bool execPictureFileDialog(PictureDialog &picture)
{
    const bool open = picture.kind() == PictureDialog::Kind::Open;
    QFileDialog dialog(picture.owner());
    // Qt's own dialog, so the preview pane can sit beside the file list.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setDefaultSuffix(picture.defaultExtension());
    // Qt separates patterns by spaces; the filter's own text uses ";", so the
    // patterns go in Qt's form and the combo box shows the text as it stands.
    dialog.setNameFilter(QStringLiteral("JPEG Image File (%1)").arg(picture.filterPatterns().join(' ')));
    if (auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
        types->setItemText(0, picture.filterText());
    showFileColumnsInChinese(dialog);
    dialog.resize(kPictureDialogSize);
    widenColumnsToTheirTexts(dialog);

    auto *preview = new PicturePreview(&dialog);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::showFile);
    // A typed name selects in the list without making it current.
    if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(name, &QLineEdit::textChanged, preview,
                         [&dialog, preview](const QString &text) { preview->showFile(typedPath(dialog, text)); });
        if (open)
            new OpenTypedPictures(dialog, *name);
    }
    // Last, so that the preview shows the remembered name from the start.
    if (!picture.fileName().isEmpty())
        offerRememberedName(dialog, picture, *preview);
    // With the preview pane in: on a dense screen (a scale of 2 on 1280 x
    // 800) the start size would put the name field and the buttons off it.
    fitWithinScreen(dialog);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    picture.setFileName(dialog.selectedFiles().constFirst());
    return true;
}

} // namespace pixalune
