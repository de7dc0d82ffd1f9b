// SPDX-License-Identifier: GPL-3.0-or-later
#include "PicturePreview.h"

#include "Application.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace pixalune {

namespace {

constexpr QSize kPaneSize{150, 150};
constexpr QSize kLargePreviewSize{640, 480};
// A preview made within this goes up at once; a slower one (an 8000 x
// 6000 progressive file takes about a second) first takes the last one
// down, so that no stale picture stands under the new name.
constexpr int kMakingShownAfterMs = 100;

QString nothingShown() { return QStringLiteral("(无)"); }

} // namespace

FittedPicture::FittedPicture(QWidget *parent) : QWidget(parent), placeholder_(nothingShown()) {}

void FittedPicture::setPlaceholder(const QString &text)
{
    placeholder_ = text;
    update();
}

void FittedPicture::setImage(const QImage &image)
{
    image_ = image;
    fitted_ = {};
    update();
}

void FittedPicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (image_.isNull()) {
        painter.drawText(rect(), Qt::AlignCenter, placeholder_);
        return;
    }
    QSize fitted = image_.size();
    fitted.scale(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(), fitted);
    target.moveCenter(rect().center());
    const QSize pixels = (QSizeF(fitted) * devicePixelRatioF()).toSize();
    if (fitted_.size() != pixels) {
        fitted_ = image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        fitted_.setDevicePixelRatio(devicePixelRatioF());
    }
    painter.drawImage(target.topLeft(), fitted_);
}

PicturePreview::PicturePreview(QWidget *parent, Decoder decoder)
    : QWidget(parent), caption_(new QLabel(this)), view_(new FittedPicture(this)),
      previewButton_(new QPushButton(QStringLiteral("预览"), this)), decoder_(std::move(decoder)),
      making_(new QTimer(this))
{
    making_->setSingleShot(true);
    making_->setInterval(kMakingShownAfterMs);
    connect(making_, &QTimer::timeout, this, [this] {
        view_->setImage({});
        view_->setPlaceholder(QStringLiteral("正在生成预览..."));
        caption_->setText(QStringLiteral("图象:"));
        previewButton_->setEnabled(false);
    });
    setObjectName(QStringLiteral("picturePreview"));
    caption_->setObjectName(QStringLiteral("previewCaption"));
    previewButton_->setObjectName(QStringLiteral("previewButton"));
    view_->setMinimumSize(kPaneSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(caption_);
    layout->addWidget(view_, 1);
    layout->addWidget(previewButton_, 0, Qt::AlignLeft);
    connect(previewButton_, &QPushButton::clicked, this, &PicturePreview::openLargePreview);
    // One file at a time: a quick run of clicks leaves at most one decode
    // going and the rest dropped before they start.
    worker_.setMaxThreadCount(1);
    present({}, {});
}

PicturePreview::~PicturePreview()
{
    if (superseded_)
        superseded_->store(true);
    // Before the pane goes, so no decode outlives what it reports to.
    worker_.waitForDone();
}

QSize PicturePreview::box() const
{
    return (QSizeF(view_->size().expandedTo(kPaneSize)) * devicePixelRatioF()).toSize();
}

void PicturePreview::showFile(const QString &path)
{
    // A click in the list reports the file twice, as current and as the
    // typed name: it is loaded once.
    if (shown_ && *shown_ == path)
        return;
    shown_ = path;
    if (superseded_)
        superseded_->store(true);
    superseded_.reset();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        present(path, {});
        return;
    }
    auto superseded = std::make_shared<std::atomic<bool>>(false);
    superseded_ = superseded;
    making_->start();
    worker_.start([this, path, superseded, box = box(), decoder = decoder_] {
        if (superseded->load())
            return;
        const PreviewImage preview = decoder(QFile::encodeName(path).toStdString(), box, superseded.get());
        // Back on the window thread, and only if still wanted there.
        QMetaObject::invokeMethod(
            this,
            [this, path, superseded, preview] {
                if (!superseded->load())
                    present(path, preview);
            },
            Qt::QueuedConnection);
    });
}

void PicturePreview::present(const QString &path, const PreviewImage &preview)
{
    making_->stop();
    view_->setPlaceholder(nothingShown());
    view_->setImage(preview.image);
    caption_->setText(preview.image.isNull()
                          ? QStringLiteral("图象:")
                          : QStringLiteral(" (%1x%2)").arg(preview.fullSize.width()).arg(preview.fullSize.height()));
    previewButton_->setEnabled(!preview.image.isNull());
    emit previewShown(path);
}

QString PicturePreview::caption() const { return caption_->text(); }

bool PicturePreview::hasPicture() const { return !view_->image().isNull(); }

bool PicturePreview::showsPreviewInTheMaking() const { return view_->placeholder() != nothingShown(); }

void PicturePreview::openLargePreview()
{
    QDialog window(this);
    window.setWindowTitle(QStringLiteral("预览"));
    auto *view = new FittedPicture(&window);
    // Once, for the larger window's own size, at the user's click.
    const PreviewImage large =
        shown_ ? decoder_(QFile::encodeName(*shown_).toStdString(),
                          (QSizeF(kLargePreviewSize) * devicePixelRatioF()).toSize(), nullptr)
               : PreviewImage{};
    view->setImage(large.image.isNull() ? view_->image() : large.image);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    window.resize(kLargePreviewSize);
    fitWithinScreen(window);
    window.exec();
}

} // namespace pixalune
