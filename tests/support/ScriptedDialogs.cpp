// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedDialogs.h"

#include "PictureDialog.h"

#include <utility>

namespace pixalune {

namespace {

std::optional<QString> takeFirst(std::deque<std::optional<QString>> &answers, const char *kind)
{
    if (answers.empty())
        qFatal("the scripted dialogs ran out of %s answers", kind);
    std::optional<QString> answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

} // namespace

void ScriptedDialogs::errorBox(const QString &text)
{
    errors << text;
    shown << text;
}

void ScriptedDialogs::messageBox(const QString &text)
{
    messages << text;
    shown << text;
}

std::optional<QString> ScriptedDialogs::chooseFolder(QWidget *, const QString &prompt)
{
    folderPrompts << prompt;
    return takeFirst(folderAnswers, "folder");
}

void ScriptedDialogs::folderRefused(QWidget *, const QString &prompt, const QString &text)
{
    refusals << prompt + QStringLiteral(": ") + text;
    shown << text;
}

bool ScriptedDialogs::executePictureDialog(PictureDialog &dialog)
{
    const std::optional<QString> answer = takeFirst(pictureAnswers, "picture");
    if (!answer)
        return false;
    dialog.setFileName(*answer);
    return true;
}

} // namespace pixalune
