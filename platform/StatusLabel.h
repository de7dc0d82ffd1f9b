// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A label whose text a screen reader speaks when told to, as a polite
// live region does on the web: the run's status line and its percentage,
// which change while the focus stays on a button (RunVoice.h says when).

#include <QLabel>

namespace pixalune {

class StatusLabel : public QLabel {
    Q_OBJECT

public:
    explicit StatusLabel(QWidget *parent = nullptr);

    // Has the text now on show spoken.
    void announce();
    // What was last spoken, for a reader that reads it when it gets round
    // to it rather than when it was told, by which time the label may show
    // another file or percentage.
    const QString &spoken() const { return spoken_; }

private:
    QString spoken_;
};

// The percentage of a bar's range that its position has reached, as the
// run's panel shows it: the integer quotient, so 2 of 3 is 66.
int percentOf(int value, int minimum, int maximum);

} // namespace pixalune
