// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A run as a screen reader speaks it: as a person would follow it, not
// file by file. The panel shows every file and every percent, but a reader
// told of each would fall behind by minutes in a run of thousands (Orca
// counts such a stream as a flood and then drops whatever comes, Stop
// included) and answer its keys late. So what the panel shows is told
// at a pace:
//   - the status line at most every kStatusInterval ms: at once where the
//     last one told is older, else the one then on show when that time
//     is up, if the panel still shows;
//   - the percentage at each kPercentStep (0%, 10%, ... 100%), and the
//     progress bar's value as often, with the same number;
// and the bar's and the labels' other changes are not told at all. The
// focus, the buttons and the boxes (Stop, the closing count) are not
// paced: they are told as ever.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QProgressBar;

namespace pixalune {

class StatusLabel;

class RunVoice : public QObject {
    Q_OBJECT

public:
    static constexpr int kStatusInterval = 2000;
    static constexpr int kPercentStep = 10;

    RunVoice(StatusLabel *status, StatusLabel *percent, QProgressBar *bar, QObject *parent = nullptr);
    ~RunVoice() override;

    // A run begins: the first status line and percentage it shows are
    // told at once.
    void start();
    void showStatus(const QString &text);
    void showPercent(int percent);

private:
    void tellStatus();

    StatusLabel *status_;
    StatusLabel *percent_;
    QProgressBar *bar_;
    QTimer statusDue_;
    QElapsedTimer sinceStatusTold_;
    QString statusTold_;
    int stepTold_ = -1;
};

} // namespace pixalune
