// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Converting the files of a run ahead of it, on worker threads, so that
// the run finds each file's picture and its conversion ready at its turn.
// The run itself stays on its own thread and decides everything a user can
// see: it takes the files in list order, and a file's failure reaches it
// only at that file's turn, as if nothing had been done ahead.
//
// Threads and what they may touch:
//
//  - The run's thread owns the ReadAhead object, which lives exactly as
//    long as the run (a local of the run's function). It starts the
//    decoders in its constructor and ends them before its destructor
//    returns; nothing else starts or ends a thread.
//  - Each decoder is a std::thread owned by the object. It shares one
//    State with it (the files, their slots, the memory ledger, and the
//    test hook as it was when the run started), kept alive by the
//    decoder's own reference, and touches nothing else of the run. Of what
//    is static it reads only the system's memory figures (Memory.h),
//    plain atomics that no destructor takes down.
//  - Ending (the destructor, or giving way to the run's own picture) sets
//    its flag under the ledger's mutex, then, under it again, the abandon
//    flag that decoding and encoding look at. A decoder sees the one before
//    it claims a file, before and after each look at or read of one, and in
//    every wait, and the other at every row of decoding and encoding; so
//    the decoders are joined having done at most a row more, and the
//    run's thread waits for little.
//    Ending allocates nothing, so memory running out cannot stop it (nor
//    end the program from the destructor): what the decoders made and the
//    run did not take is let go of a file at a time, straight from its slot.
//  - The one exception is a decoder inside a call on its file (the look
//    at it, then its opening and read), which the kernel may not return
//    from soon (a network share gone away, a FUSE file system that hangs,
//    a device held in an uninterruptible wait). Nothing else a decoder
//    does touches the file system. It is not waited for: the object lets
//    it go (detaches it) and is gone. When the call returns, it finds the
//    flag set, drops what it read, gives its memory back to the ledger and
//    ends, touching only the State it holds, which goes with it, and the
//    heap. It never calls the test hook, nor any other static thing, so
//    that even one still held when main returns touches nothing that the
//    static destructors take down; such a thread ends with the process.
//    Every other thread is joined before the object is gone, so none runs
//    past main.
//  - A picture handed to the run keeps its share of the ledger (shared
//    with the State) until the run lets the picture go, however long after
//    the run's object; what was made for files after a stop is dropped.

#include "EarlierOutputs.h"
#include "FileCollector.h"
#include "MemoryLedger.h"
#include "Picture.h"
#include "ScaleToJpeg.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pixalune {

// The cores this process may run on (its affinity), at least one.
int usableCores();

// How many decoders a run reads ahead with: usableCores() unless set; 0
// converts one file after another on the run's own thread. Only the
// benchmark driver and the tests set it.
int readAheadDecoders();
void setReadAheadDecoders(int decoders);

// Called by a decoder with a file's index once it has prepared that file,
// before it hands the file over, unless the run has ended; empty for none.
// A run uses the hook set when it starts. Only tests set it, to hold a
// decoder at that point.
void setDecoderHandOverHookForTesting(std::function<void(std::size_t)> hook);

// What a run converts every file to; fixed for the length of a run.
struct RunTarget {
    int width = 0;
    int height = 0;
    int quality = 0;
    Shaping shaping; // a target it sizes may be larger than width x height
    ColourAndMetadata extras;
};

// What converting picture for target needs at most, and what the result
// keeps (Picture.h), at the size the target's shaping gives the picture,
// with what its encoding works with besides.
std::uint64_t conversionNeedFor(const Picture &picture, const RunTarget &target);
std::uint64_t keptNeedFor(const Picture &picture, const RunTarget &target);

// One file at its turn: its picture, loaded as loadPicture() would load it
// now and never decoded, and what converting it gave, when that was done
// ahead; without it the run converts the picture itself.
struct Prepared {
    Picture picture;
    std::unique_ptr<Conversion> conversion;
};

// How often a take() that waits lets the run's thread do something else.
// A screen reader asks the window a couple of hundred things, one after
// another's answer, to speak one focus change, so each answer must come
// within a few milliseconds; a look at the window's messages when none
// are waiting costs microseconds.
inline constexpr std::chrono::milliseconds kWaitSlice{2};

// How much the conversions made ahead and not yet taken may hold at once,
// beyond the one the run waits for.
inline constexpr std::uint64_t kAheadBytes = 24u << 20;

class ReadAhead {
public:
    // outputs[i] is the file the run writes after converting sources[i].
    // With no decoder nothing is done ahead and take() loads each file
    // itself, as it does for a target the encoder refuses. A decoder that
    // cannot be started leaves its share to the run; memory running out as
    // they start leaves the whole run to convert on its own. A free decoder takes
    // the next file in list order, or one put off for want of large work
    // (MemoryLedger.h) once that fits beside what is held; how far ahead they
    // run is bounded by the memory ledger, which holds a file's bytes
    // before they are read, and by kAheadBytes of finished results.
    // While take() waits for a decoder, it calls whileWaiting every
    // kWaitSlice, without the ledger's lock, so that the run's thread can
    // answer what its window is asked meanwhile (a screen reader's calls
    // among them); empty for none. It must not end the read-ahead.
    ReadAhead(FileList sources, const std::vector<std::string> &outputs, int decoders, RunTarget target,
              std::function<void()> whileWaiting = {});
    // Drops everything not yet taken, allocating nothing; a decoding or
    // encoding in hand is abandoned at its next row, so this waits for
    // little, and never for a decoder held up in looking at or reading a
    // file: that one finishes the call on its own and goes (see the top of
    // this file).
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // sources[index] at its turn. Indexes are taken in order, each once.
    // Throws what loading the file throws.
    Prepared take(std::size_t index);

    // The most memory held for pictures at once, from before their bytes
    // are read: by the read-ahead, and by the run for those it has taken
    // and still holds.
    std::uint64_t mostBytesHeld() const;

    // How many pictures the read-ahead and the run hold now.
    std::size_t picturesHeld() const;

    // How many decoders work ahead now.
    std::size_t decodersRunning() const { return threads_.size(); }
    // Whether the read-ahead gave way to a picture of the run's own.
    bool hasGivenWay() const;

    // Every picture read ahead and not yet taken goes, and nothing more is
    // read ahead for the rest of the run; what was let go of is given back
    // to the system. For a run whose own picture needs the memory.
    void giveWay();

private:
    struct State;

    // Marks the files earlier outputs replace and starts the decoders;
    // throws std::bad_alloc where memory runs out meanwhile.
    void startDecoders(const std::vector<std::string> &outputs);
    Prepared loadHere(std::size_t index);
    // Whether what is held ahead would leave need bytes of the run's own
    // less than they have without a read-ahead.
    bool crowds(std::uint64_t need);
    // Holds what the run's own conversion of the picture needs, and gives
    // way where what is held ahead then crowds the run; its large work
    // counts until the run's next take (MemoryLedger.h).
    void holdForTheRun(Picture &picture, std::shared_ptr<MemoryLedger::Holding> holding);
    // Sets the reason (ending or giving way), ends the decoders and lets go
    // of all they made that the run has not taken; allocates nothing.
    void endDecoders(bool State::*reason);
    // Ends the decoders: joins those that will see the end at their next
    // row, and lets go of those inside a read, which may not return soon.
    void stopDecoders();

    // Shared with the decoders, which may outlive this while a read holds
    // them up.
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
    std::function<void()> whileWaiting_;
};

} // namespace pixalune
