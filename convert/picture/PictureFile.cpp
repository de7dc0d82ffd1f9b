// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFile.h"

#include "AsciiCase.h"
#include "Descriptor.h"
#include "Failure.h"
#include "LongPath.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixalune {

namespace {

constexpr std::array<PictureFormat, 6> kFormats{{
    {"wmf", FormatKind::Metafile, "元文件"},
    {"emf", FormatKind::Metafile, "扩展元文件"},
    {"ico", FormatKind::Icon, "图标"},
    {"bmp", FormatKind::Bitmap, "位图"},
    {"jpeg", FormatKind::Jpeg, "JPEG Image File"},
    {"jpg", FormatKind::Jpeg, "JPEG Image File"},
}};

// QImageReader refuses anything that would decode to more than this.
constexpr int kRasterAllocationLimitMiB = 1024;

Picture decodeRaster(const FileBytes &file, const PictureFormat &format)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(file.data.get()), qsizetype(file.size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format.extension);
    // A patched header must not make the reader allocate what it claims.
    const std::uint64_t budgetMiB = availableMemory() / (1024 * 1024);
    QImageReader::setAllocationLimit(int(std::min<std::uint64_t>(budgetMiB / 2, kRasterAllocationLimitMiB)));
    QImage image = reader.read();
    if (image.isNull())
        throw InvalidGraphic(QStringLiteral("无效的%1文件").arg(QString::fromUtf8(format.description)));
    return Picture::fromImage(image);
}

} // namespace

std::span<const PictureFormat> pictureFormats() { return kFormats; }

std::string pictureExtension(std::string_view path)
{
    // '.', '/' and ':' are below 0x40, so they can never be the trail byte of
    // a double-byte character: a plain byte scan is exact.
    const std::size_t dot = path.find_last_of(".");
    if (dot == std::string_view::npos)
        return {};
    const std::string_view after = path.substr(dot + 1);
    if (after.find_first_of("/:") != std::string_view::npos)
        return {};
    return std::string(after);
}

const PictureFormat *findPictureFormat(std::string_view extension)
{
    for (const PictureFormat &format : kFormats)
        if (equalsIgnoringAsciiCase(extension, format.extension))
            return &format;
    return nullptr;
}

FileBytes readWholeFile(const std::string &path)
{
    Descriptor fd(openPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        throw FileOpenError(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw FileOpenError(path);

    FileBytes file;
    file.size = std::size_t(st.st_size);
    if (file.size == 0)
        return file;
    file.data = allocatePixels(std::uint64_t(st.st_size));
    if (!file.data)
        throw OutOfResources();
    // Exactly the size fstat gave, so a file that grows while we read cannot
    // keep us reading; one that shrinks is a short read.
    std::size_t got = 0;
    while (got < file.size) {
        const ssize_t n = ::read(fd.get(), file.data.get() + got, file.size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ReadError();
        got += std::size_t(n);
    }
    return file;
}

const PictureFormat &drawableFormat(std::string_view extension)
{
    const PictureFormat *format = findPictureFormat(extension);
    if (!format)
        throw InvalidGraphic::unknownExtension(extension);
    if (format->kind == FormatKind::Metafile)
        throw InvalidGraphic::unsupportedMetafile(extension);
    return *format;
}

Picture pictureFromBytes(std::string_view extension, FileBytes file)
{
    const PictureFormat &format = drawableFormat(extension);
    if (format.kind == FormatKind::Jpeg)
        return Picture::fromJpegFile(std::move(file.data), file.size);
    return decodeRaster(file, format);
}

Picture loadPicture(const std::string &path)
{
    const std::string extension = pictureExtension(path);
    // What we cannot draw is refused before its file is opened.
    (void)drawableFormat(extension);
    return pictureFromBytes(extension, readWholeFile(path));
}

} // namespace pixalune
