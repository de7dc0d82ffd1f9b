// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrackBar.h"

#include <QPainter>
#include <QStyleOptionSlider>

namespace pixalune {

int TrackBar::ThumbStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_SliderLength && widget == &owner_)
        return owner_.thumbLength_;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

TrackBar::TrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setStyle(&style_);
}

void TrackBar::setSelStart(int value)
{
    selStart_ = value;
    update();
}

void TrackBar::setSelEnd(int value)
{
    selEnd_ = value;
    update();
}

void TrackBar::setThumbLength(int length)
{
    thumbLength_ = length;
    updateGeometry();
    update();
}

void TrackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);

    option.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);

    // The selection: the groove between the thumb centres of its two ends.
    const int low = std::max(selStart_, minimum());
    const int high = std::min(selEnd_, maximum());
    if (high > low) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const int span = groove.width() - thumbLength_;
        const auto at = [&](int value) {
            return groove.left() + thumbLength_ / 2 +
                   QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, option.upsideDown);
        };
        const int x1 = at(low), x2 = at(high);
        const QRect band(std::min(x1, x2), groove.center().y() - 2, std::abs(x2 - x1), 5);
        painter.fillRect(band, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight));
    }

    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

} // namespace pixalune
