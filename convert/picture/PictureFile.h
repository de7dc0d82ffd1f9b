// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Loading a picture file by its extension.

#include "Picture.h"

#include <QString>

#include <span>
#include <string>
#include <string_view>

namespace pixalune {

enum class FormatKind { Metafile, Icon, Bitmap, Jpeg };

struct PictureFormat {
    const char *extension; // lower case
    FormatKind kind;
    const char *description; // UTF-8, for dialog filter lists
};

// In the order the kinds are registered.
std::span<const PictureFormat> pictureFormats();

// The text after the path's last "." when no "/" or ":" follows it; the
// dot itself is not part of it. Empty when there is none.
std::string pictureExtension(std::string_view path);

// Null when no row matches; letter case is ignored.
const PictureFormat *findPictureFormat(std::string_view extension);

// Reads the whole file, whatever the length of its path. Only regular
// files are read, and opening never blocks, so a FIFO or a device named
// like a picture is refused at once.
// Throws FileOpenError, ReadError or OutOfResources.
struct FileBytes {
    ByteBuffer data;
    std::size_t size = 0;
};
FileBytes readWholeFile(const std::string &path);

// The format table's row for an extension (as written in the path) that
// names a kind we draw. Throws InvalidGraphic for an unknown extension or
// a metafile, each message quoting the extension as written.
const PictureFormat &drawableFormat(std::string_view extension);

// A picture of the extension's kind from bytes already read. Throws
// InvalidGraphic, JpegError or OutOfResources.
Picture pictureFromBytes(std::string_view extension, FileBytes file);

// The file's picture, by the format table. Throws InvalidGraphic,
// FileOpenError, ReadError, JpegError or OutOfResources.
Picture loadPicture(const std::string &path);

} // namespace pixalune
