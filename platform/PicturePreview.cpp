// SPDX-License-Identifier: GPL-3.0-or-later
#include "PicturePreview.h"

#include "PictureFile.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace pixalune {

FittedPicture::FittedPicture(QWidget *parent) : QWidget(parent) {}

void FittedPicture::setPicture(const Picture &picture)
{
    picture_ = picture;
    update();
}

void FittedPicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const PixelImage *pixels = picture_.pixelsOrNull();
    const QImage image = pixels ? imageView(*pixels) : QImage();
    if (image.isNull()) {
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("(无)"));
        return;
    }
    QSize fitted = image.size();
    fitted.scale(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(), fitted);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
}

PicturePreview::PicturePreview(QWidget *parent)
    : QWidget(parent), caption_(new QLabel(this)), view_(new FittedPicture(this)),
      previewButton_(new QPushButton(QStringLiteral("预览"), this))
{
    setObjectName(QStringLiteral("picturePreview"));
    caption_->setObjectName(QStringLiteral("previewCaption"));
    previewButton_->setObjectName(QStringLiteral("previewButton"));
    view_->setMinimumSize(150, 150);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(caption_);
    layout->addWidget(view_, 1);
    layout->addWidget(previewButton_, 0, Qt::AlignLeft);
    connect(previewButton_, &QPushButton::clicked, this, &PicturePreview::openLargePreview);
    showFile({});
}

void PicturePreview::showFile(const QString &path)
{
    // A click in the list reports the file twice, as current and as the
    // typed name: it is loaded once.
    if (shown_ && *shown_ == path)
        return;
    shown_ = path;
    Picture picture;
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        try {
            picture = loadPicture(QFile::encodeName(path).toStdString());
            if (!picture.pixelsOrNull())
                picture = {};
        } catch (...) {
            // The preview serves the eye only: a file that does not load is shown as nothing.
            picture = {};
        }
    }
    view_->setPicture(picture);
    caption_->setText(picture.isNull() ? QStringLiteral("图象:")
                                       : QStringLiteral(" (%1x%2)").arg(picture.width()).arg(picture.height()));
    previewButton_->setEnabled(!picture.isNull());
}

QString PicturePreview::caption() const { return caption_->text(); }

bool PicturePreview::hasPicture() const { return !view_->picture().isNull(); }

void PicturePreview::openLargePreview()
{
    QDialog window(this);
    window.setWindowTitle(QStringLiteral("预览"));
    auto *view = new FittedPicture(&window);
    view->setPicture(view_->picture());
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    window.resize(640, 480);
    window.exec();
}

} // namespace pixalune
