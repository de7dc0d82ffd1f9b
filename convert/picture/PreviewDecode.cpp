// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreviewDecode.h"

#include "PictureFile.h"

namespace pixalune {

PreviewImage decodePreview(const std::string &path, QSize box, const std::atomic<bool> *abandon)
{
    PreviewImage preview;
    try {
        const PictureFormat *format = findPictureFormat(pictureExtension(path));
        if (!format)
            return {};
        if (format->kind == FormatKind::Jpeg) {
            const FileBytes file = readWholeFile(path);
            if (!decodeScaledJpeg(file.data.get(), file.size, box, abandon, preview))
                return {};
            return preview;
        }
        // The other kinds the loader draws are small, and already decoded
        // once loaded; scaled here once rather than at every repaint.
        const Picture picture = loadPicture(path);
        const PixelImage *pixels = picture.pixelsOrNull();
        if (!pixels)
            return {};
        const QImage image = imageView(*pixels);
        preview.fullSize = image.size();
        preview.image = image.size().boundedTo(box) == image.size()
                            ? image.copy()
                            : image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return preview;
    } catch (...) {
        // A preview serves the eye only: a file that does not load shows nothing.
        return {};
    }
}

} // namespace pixalune
