// SPDX-License-Identifier: GPL-3.0-or-later
#include "WhenModal.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

void whenModal(std::function<void(QWidget *)> answer, QWidget *over)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer, over] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == over)
            return;
        poll->stop();
        poll->deleteLater();
        answer(modal);
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible())
            dialog->reject();
    });
    poll->start(10);
}
