// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A push button that Enter clicks as well as space, as on the platform the
// window comes from; none of ours is ever a default button.

#include <QPushButton>

namespace pixalune {

class Button : public QPushButton {
    Q_OBJECT

public:
    explicit Button(QWidget *parent = nullptr);

    // The button keeps the keyboard focus it had when it was disabled, or
    // took it over from one that did: it shows the focus itself, whether or
    // not it is enabled and whatever moved the focus, so a keyboard user
    // sees where the keys go and where the Tab key goes on from.
    void setHeldFocus(bool held);
    bool hasHeldFocus() const { return heldFocus_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool heldFocus_ = false;
};

} // namespace pixalune
