// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The keyboard focus on a control that is disabled while it has it. Qt
// hands such a focus on to the next tab stop (Exit after Start, where one
// more Enter ends the program); the platform the window comes from gives
// it to the window itself, where a screen reader hears only the window.
// Here it stays on the control: the control shows it, keys click nothing
// there, the Tab keys go on from it, a screen reader is told that this
// control, greyed, has the focus, and once the control is enabled again
// keys go to it. A control that takes the focus over from a held one
// shows it the same way until the focus moves on.

#include <QPointer>
#include <QWidget>

class HeldFocus {
public:
    explicit HeldFocus(QWidget &window);

    // Disables control, which keeps the focus if it has it.
    void disable(QWidget *control);
    // True while a disable() is under way: the window's refusal to move
    // the focus on is what keeps it on the control.
    bool keeping() const { return keeping_; }
    // The control that holds the focus, or the one it was handed to.
    QWidget *held() const { return held_; }
    // The focus to control, enabled, for real: keys go to it.
    void handTo(QWidget *control);
    // The window is active again, after a box over it or another program:
    // Qt gives the focus back to a control only while it is enabled.
    void windowActivated();

private:
    void show(QWidget *control);
    void release();

    QWidget &window_;
    QPointer<QWidget> held_;
    bool keeping_ = false;
};
