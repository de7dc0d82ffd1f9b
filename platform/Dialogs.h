#pragma once
// Every modal box the program opens goes through one seam, so tests and the
// headless driver can answer them and read what was shown.

#include <QString>

namespace pixalune {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The error box: the application title, the stop icon, one OK button.
    virtual void errorBox(const QString &text) = 0;
    // The program's own messages: the title, no icon, one "确定" button.
    virtual void messageBox(const QString &text) = 0;

    // The real Qt dialogs unless a replacement is installed.
    static Dialogs &current();
    // Not owned; null restores the real dialogs.
    static void install(Dialogs *dialogs);
};

// The real boxes.
class QtDialogs : public Dialogs {
public:
    void errorBox(const QString &text) override;
    void messageBox(const QString &text) override;
};

} // namespace pixalune
