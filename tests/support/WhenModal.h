// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Answering a real modal dialog from a test: the dialog runs its own event
// loop, so the answer has to come from a timer inside it.

#include <QWidget>

#include <functional>

// Calls answer with the next modal window other than `over`, from inside
// its own event loop; a dialog the answer leaves open, a failed check's
// among them, is cancelled.
void whenModal(std::function<void(QWidget *)> answer, QWidget *over = nullptr);
