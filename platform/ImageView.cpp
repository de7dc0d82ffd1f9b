// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageView.h"

#include "Stretch.h"

#include <QPainter>

namespace pixalune {

ImageView::ImageView(QWidget *parent) : QWidget(parent) {}

void ImageView::setPicture(const Picture &picture)
{
    picture_ = picture;
    stretched_ = {};
    stretchedFrom_ = nullptr;
    surface_ = nullptr;
    update();
}

void ImageView::showSurface(const Surface *surface)
{
    surface_ = surface;
    picture_ = {};
    stretched_ = {};
    stretchedFrom_ = nullptr;
    setAttribute(Qt::WA_OpaquePaintEvent, surface != nullptr);
    update();
}

void ImageView::setViewWidth(int width)
{
    viewWidth_ = width;
    resize(std::max(0, width), std::max(0, viewHeight()));
}

void ImageView::setViewHeight(int height)
{
    viewHeight_ = height;
    resize(std::max(0, viewWidth()), std::max(0, height));
}

QImage ImageView::stretchedPicture()
{
    const PixelImage *pixels = picture_.pixelsOrNull();
    if (!pixels)
        return {};
    // Pictures with alpha (icons) are small and must blend with what lies beneath.
    if (pixels->format == PixelFormat::Rgba || width() <= 0 || height() <= 0)
        return imageView(*pixels);
    if (stretchedFrom_ != picture_.identity() || stretched_.width() != width() || stretched_.height() != height()) {
        try {
            stretched_.ensureSize(width(), height());
        } catch (...) {
            return {}; // painting never fails: without memory it draws nothing
        }
        drawStretched(*pixels, stretched_);
        stretchedFrom_ = picture_.identity();
    }
    return stretched_.image();
}

void ImageView::paintEvent(QPaintEvent *)
{
    const QImage image = surface_ ? surface_->image() : stretchedPicture();
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), image);
}

} // namespace pixalune
