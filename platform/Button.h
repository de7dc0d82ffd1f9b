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

    // The window holds the keyboard focus for this button, which could not
    // keep it (it was disabled while focused): the button still shows the
    // focus, so a keyboard user sees where the Tab key goes on from.
    void setHeldFocus(bool held);
    bool hasHeldFocus() const { return heldFocus_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool heldFocus_ = false;
};

} // namespace pixalune
