// SPDX-License-Identifier: GPL-3.0-or-later
#include "SizeOptions.h"

#include "LocaleText.h"
#include "SizeRules.h"

namespace pixalune {

namespace {

bool digitsOnly(const QString &value)
{
    if (value.isEmpty())
        return false;
    for (const QChar c : value)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

std::optional<std::uint64_t> readByteSize(const QString &value)
{
    QString digits = value;
    std::uint64_t unit = 1;
    if (value.endsWith(QLatin1Char('K'), Qt::CaseInsensitive))
        unit = 1024;
    else if (value.endsWith(QLatin1Char('M'), Qt::CaseInsensitive))
        unit = 1024 * 1024;
    if (unit > 1)
        digits.chop(1);
    // Ten digits pass the bound in any unit; more could overflow.
    if (!digitsOnly(digits) || digits.size() > 10)
        return std::nullopt;
    const std::uint64_t size = digits.toULongLong() * unit;
    if (size < 1 || size > kLargestMaxBytes)
        return std::nullopt;
    return size;
}

std::optional<QString> takeSizeOptions(CommandLine &line, const std::optional<QString> &scale,
                                       const std::optional<QString> &maxBytes)
{
    RunOptions &options = line.options;
    const bool oneSide = line.width.has_value() != line.height.has_value();
    if (scale) {
        if (line.width || line.height)
            return localeText("--scale sizes by the picture, not with --width or --height",
                        "--scale 按图像自身的尺寸缩放，不能与 --width 或 --height 同用");
        if (options.fit)
            return localeText("--scale keeps the picture's shape itself, not with --fit",
                        "--scale 本身保持图像的宽高比，不能与 --fit 同用");
        if (!digitsOnly(*scale) || scale->size() > 6 || scale->toInt() < 1 || scale->toInt() > kLargestScalePercent)
            return localeText("--scale takes a whole percentage from 1 to %1, not \"%2\"",
                        "--scale 须为 1 到 %1 的整数百分比，而不是“%2”")
                .arg(kLargestScalePercent)
                .arg(*scale);
        options.scalePercent = scale->toInt();
    }
    if (oneSide) {
        if (!options.fit)
            return localeText("--width and --height go together; one alone needs --fit",
                        "--width 和 --height 须一起给出；只给其中一个时须带 --fit");
        options.sides = line.width ? FitSides::WidthOnly : FitSides::HeightOnly;
    }
    if (options.shrinkOnly && !options.fit && !scale)
        return localeText("--shrink-only needs --fit or --scale", "--shrink-only 须与 --fit 或 --scale 同用");
    if (maxBytes) {
        const auto size = readByteSize(*maxBytes);
        if (!size)
            return localeText("--max-bytes takes a size from 1 byte to 4096M, such as 50000, 50K or 2M, not \"%1\"",
                        "--max-bytes 须为 1 字节到 4096M 之间的大小，如 50000、50K 或 2M，而不是“%1”")
                .arg(*maxBytes);
        options.maxBytes = *size;
    }
    return std::nullopt;
}

} // namespace pixalune
