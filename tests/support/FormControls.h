// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's controls, found by their object names as a user's
// script would find them, under the names the window itself gives them.

#include "Button.h"
#include "ImageView.h"
#include "TrackBar.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

namespace fixtures {

struct FormControls {
    explicit FormControls(QWidget *form);

    QScrollArea *SBox1;
    QWidget *SBox1Contents;
    pixalune::ImageView *sImg;
    pixalune::ImageView *dImg;
    QFrame *Panel1;
    QLabel *CQ1;
    QPushButton *SpeedButton1;
    QPushButton *SpeedButton2;
    QLineEdit *WEdit;
    QLineEdit *HEdit;
    pixalune::Button *sBtn;
    QLineEdit *sPath;
    pixalune::Button *SSBtn;
    QLineEdit *dPath;
    pixalune::Button *SDBtn;
    pixalune::Button *GoBtn;
    pixalune::Button *StopBtn;
    pixalune::Button *CloseBtn;
    pixalune::TrackBar *JPGCQ;
    QFrame *P1;
    QLabel *L1;
    QLabel *L2;
    QProgressBar *PB1;
};

} // namespace fixtures
