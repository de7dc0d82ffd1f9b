// SPDX-License-Identifier: GPL-3.0-or-later
// Times one GetFileList over a folder, as a run would call it.
//   pixalune-collect DIR [EXTENSION]
#include "FileCollector.h"

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [EXTENSION]\n", argv[0]);
        return 2;
    }
    unsigned long dispatches = 0;
    bool stop = false;
    const auto start = std::chrono::steady_clock::now();
    const pixalune::FileList list = pixalune::GetFileList(argv[1], argc > 2 ? argv[2] : ".jpg",
                                                          {[&] { ++dispatches; }, [&] { return stop; }});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu files, %lu entries, %.3f s\n", list.size(), dispatches, seconds);
    return 0;
}
