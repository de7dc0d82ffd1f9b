// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A picture view: draws what it holds stretched to its own size, aspect
// ratio not kept, point sampled. Holding nothing it draws nothing, so what
// lies beneath it shows through.

#include "Picture.h"
#include "Surface.h"

#include <QWidget>

#include <optional>

namespace pixalune {

class ImageView : public QWidget {
    Q_OBJECT

public:
    explicit ImageView(QWidget *parent = nullptr);

    // A loaded picture; decoded at its first painting if it was not yet.
    void setPicture(const Picture &picture);
    const Picture &picture() const { return picture_; }

    // A drawing surface owned elsewhere, shown from now on, opaque.
    void showSurface(const Surface *surface);
    const Surface *surface() const { return surface_; }

    // The view's size as the program set it. Unlike a widget's it may be
    // negative: such a size is kept, and the widget shows nothing.
    int viewWidth() const { return viewWidth_.value_or(width()); }
    int viewHeight() const { return viewHeight_.value_or(height()); }
    void setViewWidth(int width);
    void setViewHeight(int height);

    bool isEmpty() const { return picture_.isNull() && (!surface_ || surface_->isNull()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A picture far larger than the view is sampled down once into a
    // view-sized copy, rather than scaled by the painter at every repaint.
    QImage stretchedPicture();

    Picture picture_;
    Surface stretched_;
    const void *stretchedFrom_ = nullptr;
    const Surface *surface_ = nullptr;
    std::optional<int> viewWidth_;
    std::optional<int> viewHeight_;
};

} // namespace pixalune
