// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The room's own: passing over the blocks of a row that no taken column
// comes from. The one place that reaches inside libjpeg-turbo; when it is
// built and when it is used, TakenBlocks.cpp says.

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace pixalune {

// After jpeg_start_decompress, which chooses the library's methods: only
// the blocks that the taken columns come from go through the inverse DCT.
// columns[x] is the byte offset in an output row of the pixel that target
// column x takes, channels bytes a pixel. False where nothing was changed:
// the hook is not built here, or every block is taken anyway, or the
// picture is one it leaves alone.
#ifdef PIXALUNE_JPEG_HOOK
bool transformOnlyTakenBlocks(jpeg_decompress_struct &cinfo, const std::size_t *columns, int width,
                              std::size_t channels);
#else
inline bool transformOnlyTakenBlocks(jpeg_decompress_struct &, const std::size_t *, int, std::size_t)
{
    return false;
}
#endif

} // namespace pixalune
