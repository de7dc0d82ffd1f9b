// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The room's own: the error manager every libjpeg call sequence here uses.
// A library error, or a refusal of one of our checks, jumps back to the
// setjmp of the one function that owns the struct.

#include "CodecStatus.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace pixalune {

struct JumpingErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    CodecStatus::Kind refusal; // set by a check of ours before it jumps
};

// Warnings are silent, so damaged data decodes with the library's own
// recovery; errors jump.
void installErrorManager(JumpingErrorManager &err);

// Ends the call sequence from inside the library with one of our refusals.
[[noreturn]] void refuse(j_common_ptr cinfo, CodecStatus::Kind refusal);

// What the jump back reports.
CodecStatus libraryFailure(const JumpingErrorManager &err);

} // namespace pixalune
