// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// For the tests of whole runs in the window: a fresh window with src/ (and
// src/sub/) and dst/ in its sandbox, pictures to put there, and a run over
// two folders chosen as the ".." buttons would choose them.

#include "FormFixture.h"
#include "JpegFixtures.h"

#include <QDir>

namespace fixtures {

class TreeRun {
protected:
    bool startTree()
    {
        return f_.start() && QDir().mkpath(f_.filePath("src/sub")) && QDir().mkpath(f_.filePath("dst"));
    }
    void writeSources(int count, const QString &folder = "src")
    {
        for (int i = 0; i < count; ++i)
            writeFile(f_.filePath(QStringLiteral("%1/p%2.jpg").arg(folder).arg(i)),
                      makeJpeg({.width = 40 + i, .height = 30}));
    }
    // Chooses the two folders as the ".." buttons would and starts the run.
    void run(const QString &source, const QString &destination)
    {
        f_.ui->sPath->setText(source);
        f_.ui->dPath->setText(destination);
        f_.ui->GoBtn->click();
    }
    QString src() const { return f_.filePath("src") + "/"; }
    QString dst() const { return f_.filePath("dst") + "/"; }
    QStringList outputs() const { return QDir(dst()).entryList(QDir::Files, QDir::Name); }

    FormFixture f_;
};

} // namespace fixtures
