// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include "Application.h"
#include "ChineseFileColumns.h"
#include "PictureDialog.h"
#include "PictureFileDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>

#include <cstdio>

namespace pixalune {

namespace {

Dialogs *installed = nullptr;

// A box sizes itself to its text only as it is shown: there it is kept
// within the screen, a long path and all, and placed.
class Box : public QMessageBox {
public:
    Box(Icon icon, const QString &title, const QString &text, QWidget *owner, bool centred)
        : QMessageBox(icon, title, text, NoButton, owner), centred_(centred)
    {
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        const QSize room = roomOnScreen(*this);
        if (width() > room.width() || height() > room.height())
            setFixedSize(size().boundedTo(room));
        placeWithinScreen(*this, centred_);
    }

private:
    bool centred_;
};

QWidget *ownerWindow() { return QApplication::activeWindow(); }

// Qt sizes a box to its text and buttons, but a window manager's title bar
// also sets the window's icon and three boxes beside the caption, about this
// much in all under Openbox and on the platform the window comes from: a
// short text left the caption cut to "Pix…ne".
constexpr int kTitleBarExtras = 128;

void makeRoomForCaption(QMessageBox &box)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarExtras;
    // The box fixes its own size from its layout when shown, so the room is
    // a row of the layout.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// Both of the program's boxes: the application title and one "确定" button
// that Enter and Esc both press.
void showBox(QMessageBox::Icon icon, const QString &text, bool centred)
{
    Box box(icon, QApplication::applicationName(), text, ownerWindow(), centred);
    QPushButton *ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    makeRoomForCaption(box);
    box.exec();
}

} // namespace

Dialogs &Dialogs::current()
{
    static QtDialogs real;
    return installed ? *installed : real;
}

void Dialogs::install(Dialogs *dialogs) { installed = dialogs; }

bool PictureDialog::Execute() { return Dialogs::current().executePictureDialog(*this); }

void QtDialogs::errorBox(const QString &text) { showBox(QMessageBox::Critical, text, false); }

void QtDialogs::messageBox(const QString &text) { showBox(QMessageBox::NoIcon, text, true); }

bool QtDialogs::executePictureDialog(PictureDialog &picture) { return execPictureFileDialog(picture); }

std::optional<QString> QtDialogs::chooseFolder(QWidget *owner, const QString &prompt)
{
    QFileDialog dialog(owner, prompt, QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::LookIn, prompt);
    showFileColumnsInChinese(dialog);
    fitWithinScreen(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().constFirst();
    // Only an existing folder can be chosen.
    if (!QFileInfo(chosen).isDir())
        return std::nullopt;
    return chosen;
}

void QtDialogs::folderRefused(QWidget *owner, const QString &prompt, const QString &text)
{
    Box box(QMessageBox::Warning, prompt, text, owner, false);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

namespace {

void printLine(std::FILE *stream, const QString &text)
{
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stream);
    // Each line as it comes, so that a terminal shows both streams in the
    // order the boxes came.
    std::fflush(stream);
}

} // namespace

void ConsoleDialogs::errorBox(const QString &text)
{
    ++errorsShown_;
    printLine(stderr, text);
}

void ConsoleDialogs::messageBox(const QString &text)
{
    lastMessage_ = text;
    printLine(stdout, text);
}

bool ConsoleDialogs::executePictureDialog(PictureDialog &) { return false; }

std::optional<QString> ConsoleDialogs::chooseFolder(QWidget *, const QString &) { return std::nullopt; }

void ConsoleDialogs::folderRefused(QWidget *, const QString &, const QString &text)
{
    ++refusalsShown_;
    printLine(stderr, text);
}

} // namespace pixalune
