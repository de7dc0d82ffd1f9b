// SPDX-License-Identifier: GPL-3.0-or-later
#include "Batch.h"

#include "CommandLine.h"
#include "Dialogs.h"
#include "Unit1.h"

#include <QScopeGuard>

namespace pixalune {

bool takeFolderArguments(TForm1 &form, const CommandLine &line)
{
    bool taken = true;
    if (line.source && !line.source->isEmpty())
        taken = form.setFolder(TForm1::Folder::Source, *line.source);
    if (line.destination && !line.destination->isEmpty())
        taken = form.setFolder(TForm1::Folder::Destination, *line.destination) && taken;
    return taken;
}

int runBatch(const CommandLine &line, bool showWindow)
{
    ConsoleDialogs console;
    Dialogs::install(&console);
    const auto uninstall = qScopeGuard([] { Dialogs::install(nullptr); });

    TForm1 form;
    if (showWindow)
        form.show();
    // With a folder left empty, the run's own test asks for it.
    if (!takeFolderArguments(form, line))
        return kFolderRefused;
    if (line.width && line.height)
        form.applyTargetSize(*line.width, *line.height);
    if (line.quality)
        form.setQuality(*line.quality);
    form.clickStart();

    if (console.errorsShown() > 0)
        return kErrorBox;
    // The closing count is the run's last word; a folder test's message is
    // the only other one it can end with.
    if (console.lastMessage().startsWith(QStringLiteral("成功缩放 ")))
        return kClosingCount;
    return kFolderRefused;
}

} // namespace pixalune
