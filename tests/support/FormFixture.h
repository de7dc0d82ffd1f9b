// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh main window for each test, shown offscreen, with its own sandbox
// folder; the stop flag starts cleared as at program start.

#include "Application.h"
#include "FormControls.h"
#include "Unit1.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace fixtures {

struct FormFixture {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<FormControls> ui;

    static void setupOnce()
    {
        static bool done = false;
        if (!done) {
            // Qt's real dialogs keep their history where the user's own is.
            QStandardPaths::setTestModeEnabled(true);
            pixalune::setupApplication(*qApp);
        }
        done = true;
    }

    bool start()
    {
        setupOnce();
        StopRequested = false;
        dir = std::make_unique<QTemporaryDir>();
        form = std::make_unique<TForm1>();
        ui = std::make_unique<FormControls>(form.get());
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    void stop()
    {
        ui.reset();
        form.reset();
        dir.reset();
    }

    QString filePath(const QString &name) const { return dir->filePath(name); }
};

} // namespace fixtures
