// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The dialogs seam answered from a script, for the tests and the driver:
// the program itself never carries it.

#include "Dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace pixalune {

// Answers from a script and a record of every text shown, in order. Picture
// and folder dialogs take the next prepared answer (nullopt cancels); with
// none left the program aborts, saying so, where a real modal dialog would
// wait for a user who is not there.
class ScriptedDialogs : public Dialogs {
public:
    void errorBox(const QString &text) override;
    void messageBox(const QString &text) override;
    bool executePictureDialog(PictureDialog &dialog) override;
    std::optional<QString> chooseFolder(QWidget *owner, const QString &prompt) override;
    void folderRefused(QWidget *owner, const QString &prompt, const QString &text) override;

    std::deque<std::optional<QString>> pictureAnswers;
    std::deque<std::optional<QString>> folderAnswers; // the same for folder choices
    QStringList folderPrompts;
    QStringList errors;
    QStringList messages;
    QStringList refusals; // the folder dialog's refusals, as "prompt: text"
    QStringList shown;    // errors, messages and refusals together, in the order shown
};

// Installs a ScriptedDialogs for the lifetime of this object.
class ScopedScriptedDialogs : public ScriptedDialogs {
public:
    ScopedScriptedDialogs() { install(this); }
    ~ScopedScriptedDialogs() override { install(nullptr); }
    ScopedScriptedDialogs(const ScopedScriptedDialogs &) = delete;
    ScopedScriptedDialogs &operator=(const ScopedScriptedDialogs &) = delete;
};

} // namespace pixalune
