// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every modal dialog the program opens goes through one seam, so tests and
// the headless driver can answer them and read what was shown.

class QWidget;

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace pixalune {

class PictureDialog;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The error box: the application title, the stop icon, one OK button.
    virtual void errorBox(const QString &text) = 0;
    // The program's own messages: the title, no icon, one "确定" button that
    // Enter and Esc both press, centred on the screen.
    virtual void messageBox(const QString &text) = 0;
    // True when a name was accepted; it is then in dialog.fileName().
    virtual bool executePictureDialog(PictureDialog &dialog) = 0;
    // A modal folder choice showing the prompt; the chosen existing folder's
    // path as Qt gives it (no trailing "/" but for the root), or nothing.
    virtual std::optional<QString> chooseFolder(QWidget *owner, const QString &prompt) = 0;

    // The real Qt dialogs unless a replacement is installed.
    static Dialogs &current();
    // Not owned; null restores the real dialogs.
    static void install(Dialogs *dialogs);
};

// The real dialogs.
class QtDialogs : public Dialogs {
public:
    void errorBox(const QString &text) override;
    void messageBox(const QString &text) override;
    bool executePictureDialog(PictureDialog &dialog) override;
    std::optional<QString> chooseFolder(QWidget *owner, const QString &prompt) override;
};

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

    std::deque<std::optional<QString>> pictureAnswers;
    std::deque<std::optional<QString>> folderAnswers; // the same for folder choices
    QStringList folderPrompts;
    QStringList errors;
    QStringList messages;
    QStringList shown; // errors and messages together, in the order shown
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
