// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A JPEG decoded as small as libjpeg can make it (scale 1/2, 1/4 or 1/8)
// while it still covers a box: what a preview pane is drawn from.

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pixalune {

struct PreviewImage {
    QImage image;   // null when the file does not load
    QSize fullSize; // the picture's own size
};

// The largest of 1, 2, 4 and 8 that still leaves the picture, scaled down
// by it, at least as large as it is drawn fitted into box.
int previewScaleDenominator(QSize full, QSize box);

// The whole libjpeg sequence, its setjmp included. False for bad data, a
// claim the bytes cannot carry, or once abandon is set.
bool decodeScaledJpeg(const std::uint8_t *data, std::size_t size, QSize box, const std::atomic<bool> *abandon,
                      PreviewImage &out);

} // namespace pixalune
