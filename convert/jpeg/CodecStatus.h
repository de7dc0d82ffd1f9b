// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a libjpeg call sequence ended. Each sequence keeps its setjmp inside
// a single function that owns the library struct, so a library error
// unwinds no C++ frame: the function destroys the struct and reports the
// code, and only its caller turns that into an exception.

namespace pixalune {

struct CodecStatus {
    // Abandoned: the caller asked the decoder to give up, and nothing was made.
    // OverByteLimit: no quality brings the file within its size limit.
    enum Kind { Ok, Library, NoMemory, TooManyScans, ClaimExceedsData, Abandoned, OverByteLimit };
    Kind kind = Ok;
    int code = 0; // libjpeg msg_code when kind == Library

    bool ok() const { return kind == Ok; }
    // Throws the matching failure unless ok().
    void throwIfFailed() const;
};

} // namespace pixalune
