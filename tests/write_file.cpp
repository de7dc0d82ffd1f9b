// SPDX-License-Identifier: GPL-3.0-or-later
// Writes its standard input (or a file's bytes) to PATH as the program
// writes an output, for the tests that must do so as another user or in a
// process that may be killed. Prints the failure's text.
//
//   pixalune-write-file [--from FILE] [--no-unnamed] [--list-calls]
//                       [--kill-at N] [--stop-at N] [--stop-before CALL]...
//                       [--fail-at N:ERRNO]...
//                       [--file-size-limit BYTES] [--keep-date] PATH
//
// --list-calls prints the writer's file calls to standard error, one a
// line; --kill-at N kills the process with SIGKILL at the Nth of them,
// before it is made; --stop-at N stops it there with SIGSTOP, as does
// --stop-before CALL at the next call of that name; --fail-at N:ERRNO
// makes the Nth fail with that errno (a number) instead of being made, and
// may be given more than once. --no-unnamed
// makes the file system seem to have no unnamed files. --file-size-limit
// sets RLIMIT_FSIZE, as `ulimit -f` does, and leaves SIGXFSZ as it was.
// --keep-date gives the file spy::kKeptDate for its modification time, as a
// run that keeps its sources' dates does.
// Exit: 0 written, 1 failed, 2 bad arguments.
#include "Failure.h"
#include "SaveJpeg.h"
#include "SyscallSpy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <vector>

int main(int argc, char **argv)
{
    pixalune::OutputExtras extras;
    const char *from = nullptr;
    bool listCalls = false, noUnnamed = false;
    long sizeLimit = -1;
    spy::KillPoint &point = spy::killPoint();
    int i = 1;
    for (; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--from"))
            from = argv[++i];
        else if (!std::strcmp(argv[i], "--no-unnamed"))
            noUnnamed = true;
        else if (!std::strcmp(argv[i], "--list-calls"))
            listCalls = true;
        else if (!std::strcmp(argv[i], "--kill-at"))
            point.killAt = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--stop-at"))
            point.stopAt = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--stop-before"))
            point.stopBefore.emplace_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--fail-at")) {
            const char *failure = argv[++i], *colon = std::strchr(failure, ':');
            if (!colon || std::atol(failure) <= 0)
                return 2;
            point.failAt.push_back({std::atol(failure), std::atoi(colon + 1)});
        }
        else if (!std::strcmp(argv[i], "--keep-date"))
            extras.modified = spy::kKeptDate;
        else if (!std::strcmp(argv[i], "--file-size-limit"))
            sizeLimit = std::atol(argv[++i]);
        else
            return 2;
    }
    if (i + 1 != argc)
        return 2;
    std::vector<std::uint8_t> bytes;
    std::FILE *input = from ? std::fopen(from, "rb") : stdin;
    if (!input)
        return 2;
    std::uint8_t chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, input))
        bytes.insert(bytes.end(), chunk, chunk + n);

    if (sizeLimit >= 0) {
        const struct rlimit limit = {rlim_t(sizeLimit), rlim_t(sizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    }
    point.refuseUnnamedFiles = noUnnamed;
    int status = 0;
    point.armed = true;
    try {
        pixalune::writeFileReplacing(argv[i], bytes.data(), bytes.size(), nullptr, extras);
    } catch (const pixalune::Failure &failure) {
        point.armed = false;
        std::fputs(failure.what(), stdout);
        status = 1;
    }
    point.armed = false;
    if (listCalls)
        for (const std::string &call : point.calls)
            std::fprintf(stderr, "%s\n", call.c_str());
    return status;
}
