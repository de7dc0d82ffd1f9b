// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every modal dialog the program opens goes through one seam, so tests and
// the headless driver can answer them and read what was shown.

class QWidget;

#include <QString>
#include <QStringList>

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
    // The folder dialog's own box for a folder it refuses, captioned with
    // its prompt, as when a typed name is no folder.
    virtual void folderRefused(QWidget *owner, const QString &prompt, const QString &text) = 0;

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
    void folderRefused(QWidget *owner, const QString &prompt, const QString &text) override;
};

// A run without a window: messages go to standard output and the error and
// refusal boxes to standard error, one text to a line, and no dialog asks
// anything, since nobody is there to answer.
class ConsoleDialogs : public Dialogs {
public:
    void errorBox(const QString &text) override;
    void messageBox(const QString &text) override;
    bool executePictureDialog(PictureDialog &dialog) override;
    std::optional<QString> chooseFolder(QWidget *owner, const QString &prompt) override;
    void folderRefused(QWidget *owner, const QString &prompt, const QString &text) override;

    int errorsShown() const { return errorsShown_; }
    int refusalsShown() const { return refusalsShown_; }
    const QString &lastMessage() const { return lastMessage_; }

private:
    int errorsShown_ = 0;
    int refusalsShown_ = 0;
    QString lastMessage_;
};

} // namespace pixalune
