// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The room's own: which rows a sampled decoding may pass over.

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace pixalune {

// Whether jpeg_skip_scanlines() may stand in for reading rows the target
// does not take: where it is implemented and hands out the very rows that
// reading every row would. After jpeg_start_decompress.
bool skippingIsExact(const jpeg_decompress_struct &cinfo);

} // namespace pixalune
