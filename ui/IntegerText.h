// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text form of an integer the size edits accept: leading spaces, then a
// signed decimal within 32 bits, or "$", "x", "X", "0x" or "0X" with hex
// digits within 32 bits unsigned taken as signed; nothing after the digits.

#include <QString>

#include <cstdint>
#include <optional>

std::optional<std::int32_t> readIntegerText(const QString &text);
