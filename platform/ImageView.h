#pragma once
// A picture view: draws what it holds stretched to its own size, aspect
// ratio not kept, point sampled. Holding nothing it draws nothing, so what
// lies beneath it shows through.

#include "Picture.h"
#include "Surface.h"

#include <QWidget>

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

    bool isEmpty() const { return picture_.isNull() && (!surface_ || surface_->isNull()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Picture picture_;
    const Surface *surface_ = nullptr;
};

} // namespace pixalune
