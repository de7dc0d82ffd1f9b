// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's hold on the keyboard focus of a control that was disabled
// while it had it, as on the platform the window comes from: the window
// itself takes the focus, where keys click nothing, the control still
// shows it, and the Tab keys go on from that control in the tab order.

#include <QPointer>
#include <QWidget>

class HeldFocus {
public:
    explicit HeldFocus(QWidget &window) : window_(window) {}

    void hold(QWidget *control);
    void release();
    // Tab (next) or Shift+Tab while the window holds the focus: the focus
    // moved on from the held control; false when there is no hold, or
    // nothing to move to.
    bool moveOn(bool next);
    // The window lost the focus for that reason; a box over the window
    // takes it only for a while, anything else ends the hold.
    void focusLost(Qt::FocusReason reason);

private:
    bool takesTab(const QWidget *control) const;

    QWidget &window_;
    QPointer<QWidget> held_;
};
