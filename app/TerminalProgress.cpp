// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalProgress.h"

#include <QList>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace pixalune {

namespace {

constexpr int kColumnsWhenUnknown = 80;

bool wide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The longest start of the text within the columns, or its longest end.
QString within(const QString &text, int columns, bool fromEnd)
{
    const QList<uint> chars = text.toUcs4();
    qsizetype taken = 0;
    int used = 0;
    while (taken < chars.size()) {
        const char32_t c = chars[fromEnd ? chars.size() - 1 - taken : taken];
        const int width = wide(c) ? 2 : 1;
        if (used + width > columns)
            break;
        used += width;
        ++taken;
    }
    const QList<uint> kept = fromEnd ? chars.mid(chars.size() - taken) : chars.first(taken);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size());
}

} // namespace

TerminalProgress::TerminalProgress(std::FILE *stream) : stream_(stream), terminal_(::isatty(::fileno(stream)) == 1) {}

TerminalProgress::~TerminalProgress() { clear(); }

int TerminalProgress::columnsOf(const QString &text)
{
    int columns = 0;
    for (const uint c : text.toUcs4())
        columns += wide(c) ? 2 : 1;
    return columns;
}

QString TerminalProgress::line(const QString &status, int percent, int columns)
{
    QString shown = status;
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    const QString head = QStringLiteral("%1% ").arg(percent, 3);
    const int room = std::max(0, columns - 1 - columnsOf(head));
    if (columnsOf(shown) > room) {
        // The start says what is done, the end which file.
        const int front = room / 3;
        const QString start = within(shown, front, false);
        shown = start + QStringLiteral("…") + within(shown, std::max(0, room - columnsOf(start) - 1), true);
    }
    return within(head + shown, std::max(0, columns - 1), false);
}

int TerminalProgress::terminalColumns() const
{
    winsize size{};
    if (::ioctl(::fileno(stream_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kColumnsWhenUnknown;
}

void TerminalProgress::show(const QString &status, int percent)
{
    if (!terminal_)
        return;
    const QString text = line(status, percent, terminalColumns());
    const int columns = columnsOf(text);
    // Spaces over what a longer line before left; no escape codes, so any
    // terminal shows it right.
    write(QLatin1Char('\r') + text + QString(std::max(0, shown_ - columns), QLatin1Char(' ')));
    shown_ = columns;
}

void TerminalProgress::clear()
{
    if (!terminal_ || shown_ == 0)
        return;
    write(QLatin1Char('\r') + QString(shown_, QLatin1Char(' ')) + QLatin1Char('\r'));
    shown_ = 0;
}

void TerminalProgress::write(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream_);
    std::fflush(stream_);
}

} // namespace pixalune
