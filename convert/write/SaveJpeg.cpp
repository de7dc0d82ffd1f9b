// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveJpeg.h"

#include "Descriptor.h"
#include "Failure.h"
#include "Leftovers.h"
#include "LongPath.h"
#include "Paths.h"
#include "Writer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace pixalune {

using write::sweepLeftovers;
using write::Writer;

bool SweptFolders::firstWriteInto(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) != 0 || seen_.emplace(st.st_dev, st.st_ino).second;
}

void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size, SweptFolders *swept)
{
    const std::string name = fileNameOf(path);
    if (name.empty() || name == "." || name == "..")
        throw FileCreateError(path);
    // A folder we may search and write but not list still takes files; it
    // then cannot be swept or flushed.
    Descriptor folder(openPath(folderOf(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen() && errno == EACCES)
        folder.reset(openPath(folderOf(path), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        throw FileCreateError(path);
    if (!swept || swept->firstWriteInto(folder.get()))
        sweepLeftovers(folder.get());
    while (!Writer(folder.get(), name, path, data, size).attempt()) {
    }
}

void SaveJpeg(const JpegImage &jpeg, const std::string &path, SweptFolders *swept)
{
    writeFileReplacing(path, jpeg.streamData(), jpeg.streamSize(), swept);
}

} // namespace pixalune
