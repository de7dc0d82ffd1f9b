// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecoderSeams.h"

#include "Memory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <new>

#include <jpeglib.h>

namespace seam {

std::atomic<int> threadsLeft{-1};
std::atomic<int> threadStartsBeforeNoMemory{-1};
std::atomic<bool> failDecoderAllocations{false};
thread_local bool failAllocationsHere = false;
thread_local int allocationsHereBeforeOneFails = -1;

std::atomic<ino_t> heldUpFile{0};
std::binary_semaphore readHeldUp{0};
std::binary_semaphore letGo{0};

std::atomic<ino_t> heldUpLook{0};
std::binary_semaphore lookHeldUp{0};

std::atomic<ino_t> countedFile{0};
std::atomic<ino_t> eitherHeldUp[2] = {0, 0};
std::atomic<int> readsCounted{0};

std::atomic<int> failDecoderOpens{0};

std::atomic<bool> holdNextEncoding{false};
std::binary_semaphore encodingHeld{0};
std::binary_semaphore encodingGoesOn{0};
std::atomic<bool> encodingGoesOnAtJoin{false};
std::atomic<int> rowsAfterHold{-1};

std::atomic<unsigned> holdDecodingFromWidth{0};
std::binary_semaphore decodingHeld{0};
std::binary_semaphore decodingGoesOn{0};

void reset()
{
    pixalune::setAvailableMemoryForTesting(0);
    countedFile = 0;
    eitherHeldUp[0] = eitherHeldUp[1] = 0;
    failDecoderOpens = 0;
    holdNextEncoding = false;
    encodingGoesOnAtJoin = false;
    rowsAfterHold = -1;
    holdDecodingFromWidth = 0;
}

namespace {

thread_local bool startedUnderTest = false;

struct Start {
    void *(*routine)(void *);
    void *argument;
};

void *startMarked(void *start)
{
    const Start begin = *static_cast<Start *>(start);
    std::free(start);
    startedUnderTest = true;
    return begin.routine(begin.argument);
}

} // namespace

} // namespace seam

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                              void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (const int before = seam::threadStartsBeforeNoMemory.load(); before >= 0) {
        seam::threadStartsBeforeNoMemory.store(before - 1);
        if (before == 0)
            throw std::bad_alloc();
    }
    int left = seam::threadsLeft.load();
    if (left >= 0) {
        if (left == 0)
            return EAGAIN;
        seam::threadsLeft.store(left - 1);
    }
    auto *start = static_cast<seam::Start *>(std::malloc(sizeof(seam::Start)));
    *start = {routine, argument};
    const int made = next(thread, attributes, seam::startMarked, start);
    if (made != 0)
        std::free(start);
    return made;
}

extern "C" int openat(int folder, const char *path, int flags, ...)
{
    using Open = int (*)(int, const char *, int, ...);
    static const auto next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list rest;
        va_start(rest, flags);
        mode = mode_t(va_arg(rest, int));
        va_end(rest);
    }
    if (const int error = seam::failDecoderOpens.load(); error && seam::startedUnderTest) {
        errno = error;
        return -1;
    }
    return next(folder, path, flags, mode);
}

extern "C" JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count)
{
    using Write = JDIMENSION (*)(j_compress_ptr, JSAMPARRAY, JDIMENSION);
    static const auto next = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "jpeg_write_scanlines"));
    if (seam::startedUnderTest) {
        bool hold = true;
        if (seam::holdNextEncoding.compare_exchange_strong(hold, false)) {
            seam::encodingHeld.release();
            seam::encodingGoesOn.acquire();
            seam::rowsAfterHold = 0;
        } else if (seam::rowsAfterHold.load() >= 0) {
            ++seam::rowsAfterHold;
        }
    }
    return next(cinfo, rows, count);
}

extern "C" boolean jpeg_start_decompress(j_decompress_ptr cinfo)
{
    using Start = boolean (*)(j_decompress_ptr);
    static const auto next = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "jpeg_start_decompress"));
    unsigned from = seam::holdDecodingFromWidth.load();
    if (seam::startedUnderTest && from != 0 && cinfo->image_width >= from &&
        seam::holdDecodingFromWidth.compare_exchange_strong(from, 0)) {
        seam::decodingHeld.release();
        seam::decodingGoesOn.acquire();
    }
    return next(cinfo);
}

extern "C" int pthread_join(pthread_t thread, void **result)
{
    using Join = int (*)(pthread_t, void **);
    static const auto next = reinterpret_cast<Join>(::dlsym(RTLD_NEXT, "pthread_join"));
    if (seam::encodingGoesOnAtJoin.exchange(false))
        seam::encodingGoesOn.release();
    return next(thread, result);
}

extern "C" ssize_t read(int fd, void *data, size_t size)
{
    // The pair first: once it is cleared, the files it chose are seen below.
    const ino_t either[2] = {seam::eitherHeldUp[0].load(), seam::eitherHeldUp[1].load()};
    ino_t held = seam::heldUpFile.load();
    ino_t counted = seam::countedFile.load();
    struct stat st {};
    if ((held || counted || either[0]) && ::fstat(fd, &st) == 0) {
        if (either[0]) {
            static std::mutex choosing;
            const std::lock_guard lock(choosing);
            if (seam::eitherHeldUp[0].load() && (st.st_ino == either[0] || st.st_ino == either[1])) {
                seam::heldUpFile = st.st_ino;
                seam::countedFile = st.st_ino == either[0] ? either[1] : either[0];
                seam::eitherHeldUp[0] = seam::eitherHeldUp[1] = 0;
            }
            held = seam::heldUpFile.load();
            counted = seam::countedFile.load();
        }
        if (st.st_ino == counted)
            ++seam::readsCounted;
        if (st.st_ino == held) {
            seam::readHeldUp.release();
            seam::letGo.acquire();
        }
    }
    return ::syscall(SYS_read, fd, data, size);
}

extern "C" int fstatat(int folder, const char *path, struct stat *st, int flags)
{
    using Look = int (*)(int, const char *, struct stat *, int);
    static const auto next = reinterpret_cast<Look>(::dlsym(RTLD_NEXT, "fstatat"));
    const int looked = next(folder, path, st, flags);
    if (const ino_t held = seam::heldUpLook.load();
        held && seam::startedUnderTest && looked == 0 && st->st_ino == held) {
        seam::lookHeldUp.release();
        seam::letGo.acquire();
    }
    return looked;
}

void *operator new(std::size_t size)
{
    if (seam::failAllocationsHere || (seam::startedUnderTest && seam::failDecoderAllocations.load()))
        throw std::bad_alloc();
    if (seam::allocationsHereBeforeOneFails >= 0 && seam::allocationsHereBeforeOneFails-- == 0)
        throw std::bad_alloc();
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
// Never inlined: where a delete expression took one in, the compiler would
// see free() given what operator new returned, and warn of a mismatch that
// is none, as these pair with the operator new above.
[[gnu::noinline]] void operator delete(void *memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void *memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
