// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoDisplay.h"

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace pixalune {

namespace {

// The context's strings are Qt's static ones (file and function names,
// the categories' names), so their pointers can be kept.
struct HeldMessage {
    QtMsgType type;
    const char *file;
    int line;
    const char *function;
    const char *category;
    QString text;

    void output(QtMessageHandler to) const
    {
        to(type, QMessageLogContext(file, line, function, category), text);
    }
};

QtMessageHandler previous = nullptr;
std::vector<HeldMessage> held;
QString instead;
int insteadStatus = kNoDisplay;

QString noDisplayText()
{
    if (QLocale().language() == QLocale::Chinese)
        return QString::fromUtf8("pixalune：无法打开显示，窗口无处显示。不用窗口运行请用 --batch（见 pixalune --help）。\n");
    return QStringLiteral("pixalune: no display could be opened to show the window on. To run without a window, "
                          "use --batch (see pixalune --help).\n");
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        held.push_back({type, context.file, context.line, context.function, context.category, text});
        return;
    }
    if (!instead.isEmpty()) {
        std::fputs(instead.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        std::_Exit(insteadStatus);
    }
    // Qt's own fatal word would only send the user to reinstall; what led
    // to it (the display that did not answer, the plugin that would not
    // load) is in the messages held.
    std::fputs(noDisplayText().toLocal8Bit().constData(), stderr);
    for (const HeldMessage &message : held)
        message.output([](QtMsgType type, const QMessageLogContext &where, const QString &text) {
            std::fputs((qFormatLogMessage(type, where, text) + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        });
    std::fflush(stderr);
    // Not exit(): the application object is half made, and nothing of
    // ours needs its destructors to run.
    std::_Exit(kNoDisplay);
}

} // namespace

WindowStart::WindowStart() { previous = qInstallMessageHandler(holdOrEnd); }

WindowStart::WindowStart(const QString &insteadOnStandardError, int status) : WindowStart()
{
    instead = insteadOnStandardError;
    insteadStatus = status;
}

WindowStart::~WindowStart()
{
    qInstallMessageHandler(previous);
    for (const HeldMessage &message : std::exchange(held, {}))
        message.output(qt_message_output);
}

} // namespace pixalune
