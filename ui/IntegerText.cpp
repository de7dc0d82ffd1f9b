// SPDX-License-Identifier: GPL-3.0-or-later
#include "IntegerText.h"

namespace {

// Maps 0-9, a-f and A-F to 0 to 15 and anything else to -1; readDigits rejects digits at or above
// the base, so decimal text reads through it too.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Digits from i to the end, all of them; nullopt when there are none, one
// is not a digit of the base, or the value passes limit.
std::optional<std::uint64_t> readDigits(const QString &text, qsizetype i, int base, std::uint64_t limit)
{
    // A prefix or sign with no digits after it, such as "0x" or "-", fails here.
    if (i >= text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * std::uint64_t(base) + std::uint64_t(digit);
        // Checked after each digit; since limit never passes 0xFFFFFFFF, value·16 + 15 always fits
        // in 64 bits first.
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> readIntegerText(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    const QStringView rest = QStringView(text).mid(i);

    qsizetype prefix = 0;
    if (rest.startsWith(QLatin1String("0x")) || rest.startsWith(QLatin1String("0X")))
        prefix = 2;
    else if (rest.startsWith(QLatin1Char('$')) || rest.startsWith(QLatin1Char('x')) || rest.startsWith(QLatin1Char('X')))
        prefix = 1;
    if (prefix > 0) {
        const auto value = readDigits(text, i + prefix, 16, 0xFFFFFFFFull);
        if (!value)
            return std::nullopt;
        // The 32 bits are read as signed: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
    }

    bool negative = false;
    if (rest.startsWith(QLatin1Char('+')) || rest.startsWith(QLatin1Char('-'))) {
        negative = rest.startsWith(QLatin1Char('-'));
        ++i;
    }
    // The negative limit is one higher, so "-2147483648" is accepted while "+2147483648" fails.
    const auto value = readDigits(text, i, 10, negative ? 2147483648ull : 2147483647ull);
    if (!value)
        return std::nullopt;
    // The negation is done in 64 bits, where 2147483648 still fits.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*value)) : static_cast<std::int32_t>(*value);
}
