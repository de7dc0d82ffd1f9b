// SPDX-License-Identifier: GPL-3.0-or-later
// Writes its standard input to PATH as the program writes an output, for
// the tests that must do so as another user. Prints the failure's text.
//
//   pixalune-write-file PATH
// Exit: 0 written, 1 failed, 2 bad arguments.
#include "Failure.h"
#include "SaveJpeg.h"

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin))
        bytes.insert(bytes.end(), chunk, chunk + n);
    try {
        pixalune::writeFileReplacing(argv[1], bytes.data(), bytes.size());
    } catch (const pixalune::Failure &failure) {
        std::fputs(failure.what(), stdout);
        return 1;
    }
    return 0;
}
