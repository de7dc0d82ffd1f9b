// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusLabel.h"

#include <QAccessible>

#include <cstdint>

namespace pixalune {

StatusLabel::StatusLabel(QWidget *parent) : QLabel(parent) {}

void StatusLabel::announce()
{
    spoken_ = text();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(this, text());
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
#else
    // Before announcements, what screen readers speak unasked is a
    // notification that shows; the label is one to a reader there (see
    // Accessibility.cpp), named by its text.
    QAccessibleEvent event(this, QAccessible::ObjectShow);
#endif
    QAccessible::updateAccessibility(&event);
}

int percentOf(int value, int minimum, int maximum)
{
    const std::int64_t range = std::int64_t(maximum) - minimum;
    return range > 0 ? int((std::int64_t(value) - minimum) * 100 / range) : 0;
}

} // namespace pixalune
