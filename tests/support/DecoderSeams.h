// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the decoders ask of the system, seen from inside the test program:
// its own pthread_create(), read(), fstatat() and operator new come before
// the libraries' and pass every call on, until a test asks them to fail or
// to hold a call up. Opens, looks at a file, allocations, encodings and
// decodings fail or wait only on the threads the program starts, never on
// the test's own unless it asks so for its allocations. They come first by
// being linked into the test program itself: from a static library the
// linker might leave them out.

#include <sys/types.h>

#include <atomic>
#include <semaphore>

namespace seam {

extern std::atomic<int> threadsLeft; // threads that may still start; -1 for any number
// Threads that start before the next start throws std::bad_alloc, as the
// allocation of a std::thread's state would; -1 for never.
extern std::atomic<int> threadStartsBeforeNoMemory;
extern std::atomic<bool> failDecoderAllocations;
// Every allocation on the thread that sets this fails while it is set, the
// test's own included: for a step that must allocate nothing.
extern thread_local bool failAllocationsHere;
// On the thread that sets it: this many allocations pass, the next one
// fails, and then all pass again (-1: none fails).
extern thread_local int allocationsHereBeforeOneFails;

extern std::atomic<ino_t> heldUpFile; // a read of this file waits for letGo
extern std::binary_semaphore readHeldUp;
extern std::binary_semaphore letGo;

// A decoder's look at this file (fstatat()) waits for letGo, as on a share
// whose server went away; the read's own fstat() of the open file does not.
extern std::atomic<ino_t> heldUpLook;
extern std::binary_semaphore lookHeldUp;

extern std::atomic<ino_t> countedFile; // reads of this file are counted
extern std::atomic<int> readsCounted;
// Of these two files, whichever is read first is held up as heldUpFile,
// and the other becomes countedFile: for two decoders either of which may
// come to its file first. Set [1] before [0].
extern std::atomic<ino_t> eitherHeldUp[2];

extern std::atomic<int> failDecoderOpens; // an errno for every open on a decoder

// The next encoding on a decoder waits at its first row until it may go
// on; the rows it writes after are counted.
extern std::atomic<bool> holdNextEncoding;
extern std::binary_semaphore encodingHeld;
extern std::binary_semaphore encodingGoesOn;
extern std::atomic<bool> encodingGoesOnAtJoin; // let go when a thread is joined
extern std::atomic<int> rowsAfterHold;

// The first decoding on a decoder of a picture at least this wide waits
// at its start (its working memory held) until it may go on.
extern std::atomic<unsigned> holdDecodingFromWidth;
extern std::binary_semaphore decodingHeld;
extern std::binary_semaphore decodingGoesOn;

// After each test: the opens, encodings and decodings pass again, no
// file's reads are counted, and the run may use the machine's own memory
// again. What a test restores itself (the threads that may start, failing
// allocations, a held-up read and its count) it still restores.
void reset();

} // namespace seam
