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

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace pixalune
