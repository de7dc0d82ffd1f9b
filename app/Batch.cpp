// SPDX-License-Identifier: GPL-3.0-or-later
#include "Batch.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "Unit1.h"

#include "TerminalProgress.h"

#include <QScopeGuard>

namespace pixalune {

namespace {

// The boxes' texts as they are, but for the error box's: among thousands
// of files a bare "JPEG error #53." would not say which one. The progress
// line goes before anything is printed, so no text lands on it.
class BatchConsole : public ConsoleDialogs {
public:
    explicit BatchConsole(const TForm1 &form) : form_(form) {}

    TerminalProgress &progress() { return progress_; }

    void errorBox(const QString &text) override
    {
        progress_.clear();
        const QString &file = form_.fileInHand();
        ConsoleDialogs::errorBox(file.isEmpty() ? text : file + QStringLiteral(": ") + text);
    }
    void messageBox(const QString &text) override
    {
        progress_.clear();
        ConsoleDialogs::messageBox(text);
    }
    void folderRefused(QWidget *owner, const QString &prompt, const QString &text) override
    {
        progress_.clear();
        ConsoleDialogs::folderRefused(owner, prompt, text);
    }

private:
    const TForm1 &form_;
    TerminalProgress progress_;
};

} // namespace

bool takeFolderArguments(TForm1 &form, const CommandLine &line)
{
    bool taken = true;
    if (line.source && !line.source->isEmpty())
        taken = form.setFolder(TForm1::Folder::Source, *line.source);
    if (line.destination && !line.destination->isEmpty())
        taken = form.setFolder(TForm1::Folder::Destination, *line.destination) && taken;
    return taken;
}

bool startWindowWith(TForm1 &form, const CommandLine &line)
{
    if (line.itemsRefused.isEmpty())
        return takeFolderArguments(form, line);
    Dialogs::current().messageBox(line.itemsRefused);
    return false;
}

int runBatch(const CommandLine &line, bool showWindow)
{
    TForm1 form;
    BatchConsole console(form);
    Dialogs::install(&console);
    const auto uninstall = qScopeGuard([] { Dialogs::install(nullptr); });
    QObject::connect(&form, &TForm1::progressShown, &form,
                     [&console](const QString &status, int percent) { console.progress().show(status, percent); });
    if (showWindow)
        form.show();
    // With a folder left empty, the run's own test asks for it.
    if (!takeFolderArguments(form, line))
        return kFolderRefused;
    // One side alone bounds a fitted picture; the other is left aside.
    if (line.width || line.height)
        form.applyTargetSize(line.width.value_or(*line.height), line.height.value_or(*line.width));
    if (line.quality)
        form.setQuality(*line.quality);
    form.setRunOptions(line.options);
    form.clickStart();

    // The closing count is the run's last word; a folder test's message is
    // the only other one it can end with.
    const bool counted = console.lastMessage().startsWith(QStringLiteral("成功缩放 "));
    // Each file that failed has shown its box, and the run went on.
    if (counted && line.options.keepGoing)
        console.messageBox(QStringLiteral("未能缩放 %1个图像！").arg(console.errorsShown()));
    if (console.errorsShown() > 0)
        return kErrorBox;
    if (counted)
        return kClosingCount;
    return kFolderRefused;
}

} // namespace pixalune
