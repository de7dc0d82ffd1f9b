// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaveJpeg.h"

#include "Descriptor.h"
#include "Failure.h"
#include "FileIdentity.h"
#include "Leftovers.h"
#include "LongPath.h"
#include "Paths.h"
#include "Writer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace pixalune {

namespace {

// A write past a file-size limit raises SIGXFSZ, which ends the process
// unless ignored; ignored, the write fails with EFBIG and is reported as
// any other (R6). A handler the program set itself is left alone.
void ignoreFileSizeSignal()
{
    static const bool done = [] {
        struct sigaction now {};
        if (::sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGXFSZ, &ignore, nullptr);
        }
        return true;
    }();
    (void)done;
}

// A folder we may search and write but not list still takes files; it
// then cannot be swept or flushed.
Descriptor openFolder(const std::string &folder)
{
    Descriptor fd(openPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen() && errno == EACCES)
        fd.reset(openPath(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd;
}

} // namespace

void SweptFolders::holdDestination(const std::string &folder)
{
    destination_ = openFolder(folder);
    if (destination_.isOpen())
        sweep(destination_.get());
}

void SweptFolders::sweep(const std::string &folder)
{
    const Descriptor fd = openFolder(folder);
    if (fd.isOpen())
        sweep(fd.get());
}

void SweptFolders::sweep(int folder)
{
    if (firstWriteInto(folder))
        write::sweepLeftovers(folder);
}

bool SweptFolders::firstWriteInto(int folder)
{
    struct stat st {};
    return ::fstat(folder, &st) != 0 || seen_.emplace(st.st_dev, st.st_ino).second;
}

void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size, SweptFolders *swept,
                        const OutputExtras &extras)
{
    ignoreFileSizeSignal();
    const std::string name = fileNameOf(path);
    if (name.empty() || name == "." || name == "..")
        throw FileCreateError(path);
    const Descriptor opened = extras.folder < 0 ? openFolder(folderOf(path)) : Descriptor();
    const int folder = extras.folder < 0 ? opened.get() : extras.folder;
    if (folder < 0)
        throw FileCreateError(path);
    if (!swept || swept->firstWriteInto(folder))
        write::sweepLeftovers(folder);
    static const WaitHooks kNoHooks;
    const WaitHooks &hooks = swept ? swept->hooks() : kNoHooks;
    const struct timespec *modified = extras.modified ? &*extras.modified : nullptr;
    const SourceFiles *sources = swept ? &swept->sources() : nullptr;
    try {
        for (;;) {
            write::Writer writer(folder, name, path, data, size, hooks, modified, sources);
            if (!writer.attempt())
                continue;
            // The picture stays written; the file still fails, so the run
            // says which file has the wrong date.
            if (modified && !write::keepDate(folder, name, *modified, writer.writtenDevice(), writer.writtenInode()))
                throw DateNotKeptError(path);
            break;
        }
    } catch (const write::StopHeard &) {
        // The run ends; this file keeps what it had.
    }
}

void SaveJpeg(const JpegImage &jpeg, const std::string &path, SweptFolders *swept, const OutputExtras &extras)
{
    writeFileReplacing(path, jpeg.streamData(), jpeg.streamSize(), swept, extras);
}

} // namespace pixalune
