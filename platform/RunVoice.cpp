// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunVoice.h"

#include "StatusLabel.h"

#include <QAccessible>
#include <QProgressBar>
#include <QSet>

namespace pixalune {

namespace {

// The objects whose changes are told only when the run's pace says so,
// and the one being told now.
QSet<const QObject *> paced;
// A label that shows is spoken where it is a notification (before Qt's
// announcements): as the run's panel shows, its labels are not.
QSet<const QObject *> pacedShowing;
const QObject *tellingNow = nullptr;
QAccessible::UpdateHandler previousHandler = nullptr;

bool isChange(QAccessible::Event type)
{
    return type == QAccessible::NameChanged || type == QAccessible::DescriptionChanged ||
           type == QAccessible::ValueChanged || type == QAccessible::TextUpdated ||
           type == QAccessible::TextInserted || type == QAccessible::TextRemoved;
}

// Between Qt's widgets and its bridge to AT-SPI: Qt tells a change of a
// label or a bar as it happens, and has no other place to hold one back.
void passPacedUpdates(QAccessibleEvent *event)
{
    const QObject *object = event->object();
    if (object && object != tellingNow &&
        ((isChange(event->type()) && paced.contains(object)) ||
         (event->type() == QAccessible::ObjectShow && pacedShowing.contains(object))))
        return;
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    // Without a handler Qt hands the event to its bridge.
    const QAccessible::UpdateHandler calling = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(calling);
}

// Tells a change of a paced object now.
class Telling {
public:
    explicit Telling(const QObject *object) { tellingNow = object; }
    ~Telling() { tellingNow = nullptr; }
    Telling(const Telling &) = delete;
    Telling &operator=(const Telling &) = delete;
};

} // namespace

RunVoice::RunVoice(StatusLabel *status, StatusLabel *percent, QProgressBar *bar, QObject *parent)
    : QObject(parent), status_(status), percent_(percent), bar_(bar)
{
    static bool installed = false;
    if (!installed)
        previousHandler = QAccessible::installUpdateHandler(passPacedUpdates);
    installed = true;
    paced << status_ << percent_ << bar_;
    pacedShowing << status_ << percent_;
    statusDue_.setSingleShot(true);
    statusDue_.setTimerType(Qt::PreciseTimer);
    connect(&statusDue_, &QTimer::timeout, this, [this] {
        // A timer may come a little early; the interval is what is kept.
        if (const qint64 early = kStatusInterval - sinceStatusTold_.elapsed(); early > 0)
            statusDue_.start(int(early));
        else if (status_->isVisible() && status_->text() != statusTold_)
            tellStatus();
    });
}

RunVoice::~RunVoice()
{
    paced.remove(status_);
    paced.remove(percent_);
    paced.remove(bar_);
    pacedShowing.remove(status_);
    pacedShowing.remove(percent_);
}

void RunVoice::start()
{
    statusDue_.stop();
    sinceStatusTold_.invalidate();
    statusTold_.clear();
    stepTold_ = -1;
}

void RunVoice::showStatus(const QString &text)
{
    if (text == status_->text() && text == statusTold_)
        return;
    status_->setText(text);
    if (!sinceStatusTold_.isValid() || sinceStatusTold_.elapsed() >= kStatusInterval) {
        statusDue_.stop();
        tellStatus();
    } else if (!statusDue_.isActive()) {
        statusDue_.start(int(kStatusInterval - sinceStatusTold_.elapsed()));
    }
}

void RunVoice::tellStatus()
{
    const Telling telling(status_);
    // The name first, for a reader that reads it from its own cache.
    QAccessibleEvent named(status_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    status_->announce();
    statusTold_ = status_->text();
    sinceStatusTold_.start();
}

void RunVoice::showPercent(int percent)
{
    const QString text = QStringLiteral("%1%").arg(percent);
    percent_->setText(text);
    const int step = percent / kPercentStep;
    if (step == stepTold_)
        return;
    stepTold_ = step;
    {
        const Telling telling(percent_);
        QAccessibleEvent named(percent_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
        percent_->announce();
    }
    const Telling telling(bar_);
    QAccessibleValueChangeEvent value(bar_, percent);
    QAccessible::updateAccessibility(&value);
}

} // namespace pixalune
