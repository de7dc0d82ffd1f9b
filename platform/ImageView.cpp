#include "ImageView.h"

#include <QPainter>

namespace pixalune {

ImageView::ImageView(QWidget *parent) : QWidget(parent) {}

void ImageView::setPicture(const Picture &picture)
{
    picture_ = picture;
    surface_ = nullptr;
    update();
}

void ImageView::showSurface(const Surface *surface)
{
    surface_ = surface;
    picture_ = {};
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

void ImageView::paintEvent(QPaintEvent *)
{
    QImage image;
    if (surface_)
        image = surface_->image();
    else if (const PixelImage *pixels = picture_.pixelsOrNull())
        image = imageView(*pixels);
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), image);
}

} // namespace pixalune
