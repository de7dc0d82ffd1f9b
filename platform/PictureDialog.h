// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The open and save picture dialogs of the main window: a JPEG filter, a
// default extension, the must-exist or overwrite rule, and the last
// accepted name remembered for the next time.

#include <QString>
#include <QStringList>

class QWidget;

namespace pixalune {

class PictureDialog {
public:
    enum class Kind { Open, Save };

    PictureDialog(Kind kind, QWidget *owner) : kind_(kind), owner_(owner) {}

    Kind kind() const { return kind_; }
    QWidget *owner() const { return owner_; }

    // Shown as it stands; the patterns are what it lists.
    QString filterText() const { return QStringLiteral("JPEG Image File (*.jpg;*.jpeg)"); }
    QStringList filterPatterns() const { return {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}; }
    QString defaultExtension() const { return QStringLiteral("jpg"); }

    // Empty until a name is accepted, then the chosen full path.
    QString fileName() const { return fileName_; }
    void setFileName(const QString &name) { fileName_ = name; }

    // Modal, through the dialogs seam (Dialogs.cpp); true when the user
    // accepted a name, which fileName() then holds.
    bool Execute();

private:
    Kind kind_;
    QWidget *owner_;
    QString fileName_;
};

} // namespace pixalune
