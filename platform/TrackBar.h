// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A horizontal slider with a selection range drawn in its groove and a
// thumb of fixed length.

#include <QProxyStyle>
#include <QSlider>

namespace pixalune {

class TrackBar : public QSlider {
    Q_OBJECT
    Q_PROPERTY(int selStart READ selStart WRITE setSelStart)
    Q_PROPERTY(int selEnd READ selEnd WRITE setSelEnd)
    Q_PROPERTY(int thumbLength READ thumbLength WRITE setThumbLength)

public:
    explicit TrackBar(QWidget *parent = nullptr);

    int selStart() const { return selStart_; }
    int selEnd() const { return selEnd_; }
    void setSelStart(int value);
    void setSelEnd(int value);

    int thumbLength() const { return thumbLength_; }
    void setThumbLength(int length);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class ThumbStyle : public QProxyStyle {
    public:
        explicit ThumbStyle(const TrackBar &owner) : owner_(owner) {}
        int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;

    private:
        const TrackBar &owner_;
    };

    int selStart_ = 0;
    int selEnd_ = 0;
    int thumbLength_ = 20;
    ThumbStyle style_{*this};
};

} // namespace pixalune
