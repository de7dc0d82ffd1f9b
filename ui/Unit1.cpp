// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "ui_Unit1.h"

#include "Dialogs.h"
#include "ErrorBox.h"
#include "Failure.h"
#include "FileCollector.h"
#include "FolderDialog.h"
#include "IntegerText.h"
#include "MessageDispatch.h"
#include "Paths.h"
#include "PictureFile.h"
#include "RunOutputs.h"
#include "RunVoice.h"
#include "SaveJpeg.h"
#include "ScaleToJpeg.h"
#include "StatusLabel.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QScopeGuard>

#include <algorithm>
#include <new>
#include <utility>

using namespace pixalune;

bool StopRequested = false;

namespace {

constexpr int kPanelWidth = 202;

// After k of n files: the integer quotient of 100·k by n, as a reader is
// told the bar's position.
int percentDone(int done, int total) { return percentOf(done, 0, total); }

void setPixelSize(QWidget *widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

// A 12-pixel Song face draws "_" at its underline position, one row below
// its own height.
int textHeight(const QFont &font)
{
    const QFontMetrics metrics(font);
    return metrics.ascent() + std::max(metrics.descent(), metrics.underlinePos() + metrics.lineWidth());
}

// Inside a handler: whether what was thrown says memory ran out.
bool ranOutOfMemory()
{
    try {
        throw;
    } catch (const OutOfResources &) {
        return true;
    } catch (const std::bad_alloc &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent), OD1(PictureDialog::Kind::Open, this), SD1(PictureDialog::Kind::Save, this),
      ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    voice_ = std::make_unique<RunVoice>(ui->L1, ui->L2, ui->PB1);
    setupFonts();
    setupViews();
    connectHandlers();
    resize(ui->SBox1->width() + ui->Panel1->width(), ui->SBox1->height());
    alignPanels();
    ui->CloseBtn->setFocus();
}

// Out of line, where Ui::TForm1 is complete.
TForm1::~TForm1() = default;

void TForm1::setupFonts()
{
    // A Designer file holds point sizes only, and the layout is in pixels:
    // the character heights are pinned here.
    setPixelSize(this, 13);
    setPixelSize(ui->CQ1, 13);
    setPixelSize(ui->L1, 12);
    setPixelSize(ui->L2, 12);
    // The panel's labels grow downwards only, into the room left above the
    // bar and the panel's edge, so their text stays where it stood.
    for (QLabel *label : {ui->L1, ui->L2}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setMinimumHeight(textHeight(label->font()));
        label->resize(label->width(), label->minimumHeight());
    }
}

void TForm1::setupViews()
{
    // The system's 3-D light colour, a shade just below the button face (227
    // against 240 where the window comes from); Qt's Midlight is far darker
    // and makes the edits look disabled.
    QPalette light = ui->sPath->palette();
    light.setColor(QPalette::Base, light.color(QPalette::Button).darker(105));
    ui->sPath->setPalette(light);
    ui->dPath->setPalette(light);

    QFile sample(QStringLiteral(":/sample.jpg"));
    if (sample.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = sample.readAll();
        ui->sImg->setPicture(Picture::fromJpegBytes(bytes.constData(), std::size_t(bytes.size())));
    }
    ui->SBox1->installEventFilter(this);
    // The view area's face is the window's own, so its viewport need not
    // paint one: at a scale of 1.25 or 1.5 its last column, rounded up to
    // a whole pixel, painted over the right edge of the sunken frame.
    ui->SBox1->viewport()->setAutoFillBackground(false);
    // Read-only edits take no drops of their own; a folder from the file
    // manager is let in by the filter.
    for (QLineEdit *edit : {ui->sPath, ui->dPath}) {
        edit->setAcceptDrops(true);
        edit->installEventFilter(this);
    }
    // A child of the window, not of the scroll box: it neither scrolls nor
    // hides behind the settings panel.
    ui->P1->raise();
}

void TForm1::connectHandlers()
{
    connect(ui->CloseBtn, &QPushButton::clicked, this, guarded(this, &TForm1::CloseBtnClick));
    connect(ui->SpeedButton1, &QPushButton::clicked, this, guarded(this, &TForm1::SpeedButton1Click));
    connect(ui->SpeedButton2, &QPushButton::clicked, this, guarded(this, &TForm1::SpeedButton2Click));
    connect(ui->sBtn, &QPushButton::clicked, this, guarded(this, &TForm1::sBtnClick));
    // Every change of position, from keys, clicks, the wheel or each step of
    // a drag; nothing at start, where the form's values already agree.
    connect(ui->JPGCQ, &QSlider::valueChanged, this, guarded(this, &TForm1::JPGCQChange));
    connect(ui->GoBtn, &QPushButton::clicked, this, &TForm1::runHoldingClose);
    connect(ui->StopBtn, &QPushButton::clicked, this, guarded(this, &TForm1::StopBtnClick));
    connect(ui->SSBtn, &QPushButton::clicked, this, guarded(this, &TForm1::SSBtnClick));
    connect(ui->SDBtn, &QPushButton::clicked, this, guarded(this, &TForm1::SDBtnClick));
    // The bar moves once a file is done, just before the percentage.
    connect(ui->PB1, &QProgressBar::valueChanged, this, &TForm1::showProgress);
}

// The scroll box fills what the settings panel, fixed at the right edge,
// leaves of the client area.
void TForm1::alignPanels()
{
    ui->Panel1->setGeometry(width() - kPanelWidth, 0, kPanelWidth, height());
    ui->SBox1->setGeometry(0, 0, width() - kPanelWidth, height());
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    alignPanels();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->SBox1 && event->type() == QEvent::Resize)
        runGuarded([this] { SBox1Resize(); });
    if (watched == ui->sPath)
        return filterFolderDrop(Folder::Source, event);
    if (watched == ui->dPath)
        return filterFolderDrop(Folder::Destination, event);
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // On the platform the window comes from, closing the main window only
    // posts the quit request: the window stays, with the run's progress and
    // Stop, until the loop takes the request once the run's handler has
    // returned. Qt would hide it at once and leave the run going unseen.
    if (runActive_) {
        closeRequested_ = true;
        requestQuit();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::runHoldingClose()
{
    runActive_ = true;
    runGuarded([this] { GoBtnClick(); });
    runActive_ = false;
    if (std::exchange(closeRequested_, false))
        close();
}

void TForm1::CloseBtnClick()
{
    StopRequested = true;
    close();
}

void TForm1::SBox1Resize()
{
    // C++ division truncates toward zero, as the centring must.
    ui->P1->move((ui->SBox1->width() - ui->P1->width()) / 2, (ui->SBox1->height() - ui->P1->height()) / 2);
}

void TForm1::LoadSourcePicture(const std::string &path)
{
    ui->sImg->setPicture(loadPicture(path));
}

std::unique_ptr<Conversion> TForm1::LoadSourcePicture(ReadAhead &readAhead, std::size_t index)
{
    Prepared prepared = readAhead.take(index);
    ui->sImg->setPicture(std::move(prepared.picture));
    return std::move(prepared.conversion);
}

void TForm1::ScaleToJpeg(JpegImage &jpeg, Conversion *ahead, Shaping shaping, ColourAndMetadata extras)
{
    // Once made, the surface is what the output view shows, even when a
    // later step of this conversion fails.
    const auto show = qScopeGuard([this] {
        if (!surface_.isNull())
            ui->dImg->showSurface(&surface_);
    });
    scaleToJpeg(ui->sImg->picture(), surface_, ui->dImg->viewWidth(), ui->dImg->viewHeight(), ui->JPGCQ->value(),
                jpeg, ahead, shaping, extras);
}

void TForm1::SpeedButton1Click()
{
    if (!OD1.Execute())
        return;
    LoadSourcePicture(nativePath(OD1.fileName()));
}

void TForm1::SpeedButton2Click()
{
    if (!SD1.Execute())
        return;
    JpegImage jpeg;
    ScaleToJpeg(jpeg);
    SaveJpeg(jpeg, nativePath(SD1.fileName()));
}

QString TForm1::folderPrompt(Folder which)
{
    return which == Folder::Source ? QStringLiteral("请选择源文件夹") : QStringLiteral("请选择目标文件夹");
}

void TForm1::SSBtnClick()
{
    if (const auto path = BrowseFolder(this, folderPrompt(Folder::Source)))
        ui->sPath->setText(*path);
}

void TForm1::SDBtnClick()
{
    if (const auto path = BrowseFolder(this, folderPrompt(Folder::Destination)))
        ui->dPath->setText(*path);
}

bool TForm1::setFolder(Folder which, const QString &name)
{
    const NamedFolder folder = takeNamedFolder(name);
    if (!folder.path) {
        Dialogs::current().folderRefused(this, folderPrompt(which), folder.refusal);
        return false;
    }
    (which == Folder::Source ? ui->sPath : ui->dPath)->setText(*folder.path);
    return true;
}

bool TForm1::filterFolderDrop(Folder which, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto *drop = static_cast<QDropEvent *>(event);
    const DroppedFolder dropped = folderDropped(drop->mimeData());
    // Refused while a run holds the folders, as the ".." buttons are.
    const QWidget *button = which == Folder::Source ? ui->SSBtn : ui->SDBtn;
    if (!dropped.offered || !button->isEnabled()) {
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    if (type == QEvent::Drop) {
        // Once the drop has ended: a refusal's box must not hold up the
        // file manager that is still waiting for the drop to finish.
        QMetaObject::invokeMethod(
            this,
            [this, which, dropped, button] {
                if (!button->isEnabled())
                    return;
                runGuarded([&] {
                    if (dropped.name)
                        setFolder(which, *dropped.name);
                    else
                        Dialogs::current().folderRefused(this, folderPrompt(which), dropped.refusal);
                });
            },
            Qt::QueuedConnection);
    }
    return true;
}

void TForm1::applyTargetSize(int width, int height)
{
    ui->WEdit->setText(QString::number(width));
    ui->HEdit->setText(QString::number(height));
    ui->sBtn->click();
}

void TForm1::setQuality(int quality) { ui->JPGCQ->setValue(quality); }

void TForm1::clickStart() { ui->GoBtn->click(); }

void TForm1::sBtnClick()
{
    const auto width = readIntegerText(ui->WEdit->text());
    const auto height = width ? readIntegerText(ui->HEdit->text()) : std::nullopt;
    if (!width || !height) {
        ui->WEdit->setText(QString::number(ui->dImg->viewWidth()));
        ui->HEdit->setText(QString::number(ui->dImg->viewHeight()));
        return;
    }
    if (*width == 0 || *height == 0)
        return;
    ui->dImg->setViewWidth(*width);
    ui->dImg->setViewHeight(*height);
    ui->sImg->setViewWidth(*width);
    ui->sImg->setViewHeight(*height);
    // The scroll box scrolls over the views' extent.
    ui->SBox1Contents->resize(ui->dImg->size());
}

void TForm1::JPGCQChange()
{
    const int position = ui->JPGCQ->value();
    ui->JPGCQ->setSelEnd(position);
    ui->CQ1->setText(QString::number(position) + QLatin1Char('%'));
}

void TForm1::SetControlsEnabled(bool enabled)
{
    for (QWidget *input : {static_cast<QWidget *>(ui->WEdit), static_cast<QWidget *>(ui->HEdit),
                           static_cast<QWidget *>(ui->sBtn), static_cast<QWidget *>(ui->SSBtn),
                           static_cast<QWidget *>(ui->SDBtn), static_cast<QWidget *>(ui->GoBtn),
                           static_cast<QWidget *>(ui->JPGCQ)})
        setControlEnabled(input, enabled);
    setControlEnabled(ui->StopBtn, !enabled);
}

void TForm1::setControlEnabled(QWidget *control, bool enabled)
{
    if (enabled) {
        control->setEnabled(true);
        return;
    }
    // Stop greyed at a run's end: Start, enabled again, takes the focus
    // for real, so that Enter or the space bar starts the next run.
    if (control == ui->StopBtn && focusWidget() == control && ui->GoBtn->isEnabled())
        heldFocus_.handTo(ui->GoBtn);
    heldFocus_.disable(control);
}

bool TForm1::focusNextPrevChild(bool next) { return heldFocus_.keeping() || QWidget::focusNextPrevChild(next); }

bool TForm1::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate)
        heldFocus_.windowActivated();
    return handled;
}

void TForm1::StopBtnClick() { StopRequested = true; }

void TForm1::GoBtnClick()
{
    const std::string source = nativePath(ui->sPath->text());
    const std::string destination = nativePath(ui->dPath->text());
    if (source.empty()) {
        Dialogs::current().messageBox(QStringLiteral("请选择源JPG图像所在路径！"));
        return;
    }
    if (destination.empty()) {
        Dialogs::current().messageBox(QStringLiteral("请选目标JPG图像保存路径！"));
        return;
    }
    // Another spelling of the same folder (a link to it, "pics/./") would
    // have every original replaced by its small copy.
    if (source == destination || sameFolder(normaliseFolder(source), destination)) {
        Dialogs::current().messageBox(QStringLiteral("源路径和目标路径不能相同！"));
        return;
    }
    StopRequested = false;

    int count = 0;
    {
        SetControlsEnabled(false);
        // Declared before the list and the JPEG object, so on every way out,
        // a failure included, those are released first and then the panel
        // is hidden and the inputs unlocked.
        const auto restore = qScopeGuard([this] {
            ui->P1->hide();
            SetControlsEnabled(true);
        });
        voice_->start();
        setStatus(QStringLiteral("正在获取文件列表..."));
        // Qt draws a bar of range 0 to 0, as a run over no files leaves it,
        // as a moving busy indicator; the scan shows an empty one.
        ui->PB1->setMaximum(std::max(1, ui->PB1->maximum()));
        ui->PB1->setValue(0);
        voice_->showPercent(0);
        ui->P1->show();

        const RunOutputs outputs(GetFileList(source, ".jpg", {dispatchPendingMessages, [] { return StopRequested; }}),
                                 normaliseFolder(source), destination, runOptions_);
        const FileList &list = outputs.sources();
        const int total = int(list.size());
        ui->PB1->setRange(0, total);
        JpegImage jpeg;
        // The destination is held open from here on, and what killed writers
        // left in it is dealt with once, before anything is read: a source
        // inside it may be an output a killed run left torn. A write waiting
        // for another program's lock still hears Stop and Exit.
        SweptFolders swept({dispatchPendingMessages, [] { return StopRequested; }});
        outputs.begin(swept);
        // Declared after the panel's guard, so a run that ends in any way
        // drops what was read ahead before the panel goes. The target size
        // and quality cannot change while the run lasts: their controls
        // are disabled. Waiting for a file, the window still answers (Stop
        // is taken between files).
        ReadAhead readAhead(list, outputs.paths(), readAheadDecoders(),
                            {ui->dImg->viewWidth(), ui->dImg->viewHeight(), ui->JPGCQ->value(), runOptions_.shaping(),
                             runOptions_.extras()},
                            dispatchPendingMessages);
        for (int index = 0; index < total; ++index) {
            if (StopRequested)
                break;
            const std::string &path = list[std::size_t(index)];
            setStatus(QStringLiteral("正在处理："), displayPath(path));
            const auto convert = [&] {
                try {
                    const std::unique_ptr<Conversion> ahead = LoadSourcePicture(readAhead, std::size_t(index));
                    ScaleToJpeg(jpeg, ahead.get(), runOptions_.shaping(), runOptions_.extras());
                } catch (...) {
                    if (!ranOutOfMemory())
                        throw;
                    // What the run holds beside this file (the output before
                    // it, on show and compressed, what was read ahead, freed
                    // memory the heap keeps) may be all it lacked: it is
                    // converted once more holding nothing else, as it would
                    // be alone, and nothing more is read ahead.
                    ui->sImg->setPicture(Picture());
                    ui->dImg->showSurface(nullptr);
                    surface_ = Surface();
                    jpeg = JpegImage();
                    readAhead.giveWay();
                    LoadSourcePicture(path);
                    ScaleToJpeg(jpeg, nullptr, runOptions_.shaping(), runOptions_.extras());
                }
                outputs.write(jpeg, std::size_t(index), swept);
            };
            if (!runOptions_.keepGoing) {
                convert();
                ++count;
            } else {
                // The file's box is shown now, naming it as the status line
                // does, and the file counts as done for the bar.
                try {
                    convert();
                    ++count;
                } catch (...) {
                    showCurrentFailure();
                }
            }
            ui->PB1->setValue(ui->PB1->value() + 1);
            voice_->showPercent(percentDone(ui->PB1->value(), ui->PB1->maximum()));
            repaintPending(this);
            dispatchPendingMessages();
        }
    }
    if (!StopRequested)
        Dialogs::current().messageBox(QStringLiteral("成功缩放 %1个图像！").arg(count));
}

void TForm1::setStatus(const QString &text, const QString &file)
{
    fileInHand_ = file;
    // The status line takes the width of its text and never wraps; what
    // passes the panel's edge is cut off.
    // Named by the form for a reader until a run has something to say.
    ui->L1->setAccessibleName(text + file);
    voice_->showStatus(text + file);
    ui->L1->adjustSize();
    showProgress();
}

void TForm1::showProgress()
{
    emit progressShown(ui->L1->text(), percentDone(ui->PB1->value(), ui->PB1->maximum()));
}
