// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the decoders of a read-ahead share with the run: each file's slot,
// the memory ledger, and the loop each decoder runs. Private to the
// read-ahead; see ReadAhead.h for who owns what. The loop, its claims and
// its settling are in Decoders.cpp; the memory a decoder holds, and what
// the files done ahead may keep, in DecoderMemory.cpp.
//
// A slot's life. Every move is made under the ledger's mutex, but the
// first (the constructor, before any decoder starts); "settled" is the
// run's condition variable, "freed" the ledger's, which the decoders wait
// on both for a file to claim and for memory.
//
//   from       to        who, where                        wakes
//   Pending    Left      run, constructor: an earlier       nobody (no
//                        output replaces the file           decoder yet)
//   Pending    Claimed   decoder, claimNext()               nobody
//   Claimed    Ready     decoder, settle()                  settled, freed
//   Claimed    Left      decoder, settle(), or holdFor()    settled, freed
//                        where waiting cannot help          (settled only)
//   Claimed    Waiting   decoder, holdFor(): no memory      settled
//   Waiting    Claimed   the same decoder, holdFor(), woken nobody
//                        by freed
//   Claimed    Deferred  decoder, holdFor(): its large      nobody: the run
//                        work does not fit beside others'   waits on for it
//   Deferred   Claimed   any decoder, claimNext(), once     nobody
//                        the work fits (woken by freed)
//   Ready,     Taken     run, take(); Pending and Deferred  freed
//   Left,                only where no decoder runs (none
//   Waiting              started, or they ended)
//   all but    Left      run, leaveTheRest(), as the        settled, freed
//   Taken                decoders end or give way
//
// So the run waits (settled) only while the slot it takes is Claimed, or
// Pending or Deferred with decoders running; those move on to Claimed,
// which wakes nobody, the run waiting on, and from Claimed always to a
// stage that notifies settled. A decoder waits (freed) only for what
// notifies freed: a holding that shrinks or goes (the ledger's resize()
// and giveBack(), the run's large work with them), a take, or the end
// (wakeEveryone()).

#include "MemoryLedger.h"
#include "ReadAhead.h"

#include <atomic>
#include <exception>
#include <functional>

namespace pixalune {

enum class Stage {
    Pending,  // nobody has it yet
    Claimed,  // a decoder reads or decodes it
    Waiting,  // a decoder waits for memory for it; the run may take it over
    Deferred, // its large work did not fit beside others'; a decoder takes it up once it does
    Ready,    // its picture and conversion, or its loading failure, are there to take
    Left,     // not read ahead: take() loads it at its turn
    Taken,
};

struct Slot {
    Stage stage = Stage::Pending;
    // While Waiting or Deferred, the picture its decoder has read, if it got
    // that far, so that whoever takes it up does not read the file again.
    Picture picture;
    std::unique_ptr<Conversion> conversion;
    std::exception_ptr failure;
    // The picture's holding in the ledger; the picture keeps it alive.
    std::weak_ptr<MemoryLedger::Holding> holding;
    std::uint64_t reserved = 0; // held for it while it is ahead
    std::uint64_t kept = 0;     // of that, what its result holds until it is taken
    std::uint64_t largeWork = 0; // while Deferred, the large work it waits to take
};

// Guarded by the ledger's mutex, but for what is const and the flag.
struct ReadAhead::State {
    State(FileList files, std::size_t decoderCount, RunTarget runTarget, std::function<void(std::size_t)> hook);

    void decoderLoop(std::size_t self);

    // What the decoders may start on and what the run finds; under the lock.
    bool stopped() const { return ending || gaveWay; }
    // What the files done ahead and not yet taken hold.
    std::uint64_t aheadBytes() const;
    // Whether the decoders may start on the file at index now, beside those
    // already ahead. The run's next file always may.
    bool roomAhead(std::size_t index) const;
    // Leaves the slots not yet taken to the run, in list order from the
    // one at from, up to the first that holds what a decoder made: that
    // goes to dropped, to be let go of outside the lock, and true asks for
    // another call. False once every slot is left, whoever waits woken.
    // Nothing here allocates, so ending (a destructor's work) cannot fail
    // for want of memory.
    bool leaveTheRest(std::size_t &from, Prepared &dropped);
    // The end is near for whoever waits: decoders for memory or work, the
    // run for a slot. Under the lock.
    void wakeEveryone();

    const FileList sources;
    const std::size_t decoders;
    const RunTarget target;
    const std::function<void(std::size_t)> handOverHook;
    const std::shared_ptr<MemoryLedger> ledger;
    std::condition_variable settled; // the run: a slot left Claimed
    std::vector<Slot> fileSlots;
    std::vector<char> reading; // each decoder: inside a look at or read of its file, which may not return soon
    // The holding of the picture the run converts itself, while it counts
    // that conversion's large work: until the run's next take.
    std::weak_ptr<MemoryLedger::Holding> runsLargeWork;
    std::size_t nextClaim = 0;
    std::size_t nextTake = 0;
    bool ending = false;
    bool gaveWay = false;
    // Read by the decoding and encoding at every row, without the lock.
    std::atomic<bool> abandon{false};

private:
    struct Outcome;
    // The file a free decoder takes next, if any: the first put off whose
    // large work now fits, else the next in list order while there is
    // room ahead. Claims it, with what was read of it so far.
    bool claimNext(std::size_t &index, Outcome &outcome);
    // Loads (unless it was read already) and converts one file off the
    // run's thread; never throws.
    void prepare(std::size_t self, std::size_t index, Outcome &outcome);
    // Reads the file into the outcome's picture; false where that ends
    // the outcome (the file's failure, or left to the run).
    bool load(std::size_t self, std::size_t index, Outcome &outcome);
    // Makes a call that may not return soon (any look at or read of the
    // file, which a network share gone away holds up) marked as reading,
    // so that the run lets this decoder go rather than wait for it. False,
    // whatever the call gave, where the run stopped before or meanwhile.
    template <typename Call>
    bool mayBeLetGo(std::size_t self, Call &&call);
    // Holds bytes for the file at index, as its decoder needs them next
    // (its file's bytes, then its whole conversion), waiting for room
    // while other holdings may make it. While it waits the slot is Waiting
    // with the picture read so far, which the run may take over. Large
    // work that does not fit beside other decoders' is not waited for: the
    // file is put off (Deferred, with the picture), and this decoder goes
    // on with the next. False when the file was taken over or put off, the run ended,
    // or nothing else holds memory (waiting cannot help: the run's own
    // turn decides).
    bool holdFor(std::size_t index, Outcome &outcome, std::uint64_t bytes, std::uint64_t largeWork);
    // Leaves the picture read so far, with its holding, in the slot for
    // the run to take over; under the lock.
    void park(Slot &slot, Outcome &outcome);
    // Puts the outcome in the slot if the slot still waits for it; under
    // the lock. What it holds when it does not is left in the outcome.
    void settle(std::size_t index, Outcome &outcome);
};

// What a decoder made of one file, until it is in the file's slot. The
// picture keeps the holding alive; whatever is left here when the decoder
// lets go of it goes outside the lock, as giving memory back takes it.
struct ReadAhead::State::Outcome {
    Stage stage = Stage::Left;
    Picture picture;
    std::unique_ptr<Conversion> conversion;
    std::exception_ptr failure;
    Holding holding;
    std::uint64_t kept = 0;

    bool holdsAnything() const { return !picture.isNull() || conversion || holding; }
    void leaveToTheRun()
    {
        stage = Stage::Left;
        conversion.reset();
        picture = {};
        holding.reset();
        failure = nullptr;
    }
};

} // namespace pixalune
