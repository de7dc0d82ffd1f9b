// SPDX-License-Identifier: GPL-3.0-or-later
#include "Decoders.h"

#include "Failure.h"
#include "LongPath.h"
#include "PictureFile.h"

#include <sys/stat.h>

#include <algorithm>

namespace pixalune {

ReadAhead::State::State(FileList files, std::size_t decoderCount, RunTarget runTarget,
                        std::function<void(std::size_t)> hook)
    : sources(std::move(files)), decoders(decoderCount), target(runTarget), handOverHook(std::move(hook)),
      ledger(MemoryLedger::make()), fileSlots(sources.size()), reading(decoderCount, 0)
{
}

void ReadAhead::State::wakeEveryone()
{
    settled.notify_all();
    ledger->freed.notify_all();
}

void ReadAhead::State::decoderLoop(std::size_t self)
{
    std::unique_lock lock(ledger->mutex);
    for (;;) {
        if (stopped())
            return;
        std::size_t index = 0;
        Outcome outcome;
        if (!claimNext(index, outcome)) {
            ledger->freed.wait(lock);
            continue;
        }
        lock.unlock();
        prepare(self, index, outcome);
        lock.lock();
        // Put off: the slot holds all of it, and may be another's already.
        if (outcome.stage == Stage::Deferred)
            continue;
        // Once the run has ended nothing of it is touched: the hook may be
        // gone with the test that set it, or with main.
        if (!stopped() && handOverHook) {
            lock.unlock();
            try {
                handOverHook(index);
            } catch (...) {
                outcome.leaveToTheRun();
            }
            lock.lock();
        }
        settle(index, outcome);
        if (outcome.holdsAnything()) {
            lock.unlock();
            outcome.leaveToTheRun();
            lock.lock();
        }
    }
}

bool ReadAhead::State::claimNext(std::size_t &index, Outcome &outcome)
{
    nextClaim = std::max(nextClaim, nextTake);
    bool found = false;
    for (std::size_t i = nextTake; i < nextClaim && !found; ++i)
        if (fileSlots[i].stage == Stage::Deferred && ledger->largeWorkFits(fileSlots[i].largeWork)) {
            index = i;
            found = true;
        }
    // As far ahead as memory allows, not by a count: a large picture in
    // one decoder's hands does not hold the others up.
    while (!found && nextClaim < fileSlots.size() && roomAhead(nextClaim)) {
        index = nextClaim++;
        found = fileSlots[index].stage == Stage::Pending;
    }
    if (!found)
        return false;
    Slot &slot = fileSlots[index];
    if (slot.stage == Stage::Deferred) {
        outcome.picture = std::move(slot.picture);
        outcome.holding = slot.holding.lock();
    }
    slot.stage = Stage::Claimed;
    return true;
}

void ReadAhead::State::settle(std::size_t index, Outcome &outcome)
{
    Slot &slot = fileSlots[index];
    if (slot.stage != Stage::Claimed)
        return; // the run took it over, or ended, meanwhile
    slot.stage = outcome.stage;
    // Only a picture keeps its holding; one without (a read let go of as
    // the run ended) goes with the outcome, outside the lock.
    const bool kept = !outcome.picture.isNull() && outcome.holding;
    slot.holding.reset();
    if (kept)
        slot.holding = outcome.holding;
    slot.reserved = kept ? outcome.holding->bytes() : 0;
    slot.kept = kept ? outcome.kept : 0;
    slot.picture = std::move(outcome.picture);
    slot.conversion = std::move(outcome.conversion);
    slot.failure = std::move(outcome.failure);
    settled.notify_all();
    // What the result keeps may be far less than was counted for it: room
    // ahead for a decoder asleep for want of it.
    ledger->freed.notify_all();
}

void ReadAhead::State::prepare(std::size_t self, std::size_t index, Outcome &out)
{
    try {
        if (out.picture.isNull() && !load(self, index, out))
            return;
        const std::uint64_t need = conversionNeedFor(out.picture, target);
        out.kept = keptNeedFor(out.picture, target);
        if (!holdFor(index, out, need, largeWorkOf(need, out.kept))) {
            if (out.stage != Stage::Deferred)
                out.leaveToTheRun();
            return;
        }
        out.conversion = std::make_unique<Conversion>();
        if (!convertAhead(out.picture, target.width, target.height, target.quality, *out.conversion, &abandon,
                          target.shaping, target.extras)) {
            out.leaveToTheRun();
            return;
        }
        // What a finished result holds is known now, and is mostly far
        // less than was held for it: the stream of a target that
        // compresses well. The rest, the large work with it, goes back.
        out.kept = std::min(out.kept, out.picture.fileBytes() + out.conversion->heldBytes());
        {
            const std::lock_guard lock(ledger->mutex);
            ledger->resize(*out.holding, out.kept, 0);
        }
        out.stage = Stage::Ready;
    } catch (...) {
        // Whatever went wrong here (memory, most likely) is the
        // read-ahead's own trouble, not the file's: the run loads it.
        out.leaveToTheRun();
    }
}

bool ReadAhead::State::load(std::size_t self, std::size_t index, Outcome &out)
{
    const std::string &path = sources[index];
    const std::string extension = pictureExtension(path);
    try {
        // What loadPicture() refuses before it opens the file.
        (void)drawableFormat(extension);
    } catch (const Failure &) {
        out.failure = std::current_exception();
        out.stage = Stage::Ready;
        return false;
    }
    // Trouble in looking at or opening the file here (descriptors or
    // memory running out) is the read-ahead's, not the file's: the run
    // loads it at its turn and reports what that gives.
    struct stat st {};
    int looked = -1;
    if (!mayBeLetGo(self, [&] { looked = statPath(path, &st); }))
        return false;
    if (looked != 0 || !S_ISREG(st.st_mode) || !holdFor(index, out, std::uint64_t(st.st_size), 0)) {
        out.leaveToTheRun();
        return false;
    }
    FileBytes file;
    bool read = false;
    const bool goesOn = mayBeLetGo(self, [&] {
        try {
            file = readWholeFile(path);
            read = true;
        } catch (const Failure &) {
        }
    });
    if (!goesOn)
        return false; // the holding and the bytes are let go of outside the lock
    if (!read) {
        out.leaveToTheRun();
        return false;
    }
    try {
        out.picture = pictureFromBytes(extension, std::move(file));
    } catch (const OutOfResources &) {
        out.leaveToTheRun();
        return false;
    } catch (const Failure &) {
        out.failure = std::current_exception();
        out.holding.reset();
        out.stage = Stage::Ready;
        return false;
    }
    out.picture.keepAlongside(out.holding);
    return true;
}

template <typename Call>
bool ReadAhead::State::mayBeLetGo(std::size_t self, Call &&call)
{
    {
        const std::lock_guard lock(ledger->mutex);
        if (stopped())
            return false;
        reading[self] = 1;
    }
    std::exception_ptr thrown;
    try {
        call();
    } catch (...) {
        thrown = std::current_exception();
    }
    {
        // The first thing after the call, which may return long after the
        // run has ended and let go of this decoder.
        const std::lock_guard lock(ledger->mutex);
        reading[self] = 0;
        if (stopped())
            return false;
    }
    if (thrown)
        std::rethrow_exception(thrown);
    return true;
}

bool ReadAhead::State::leaveTheRest(std::size_t &from, Prepared &dropped)
{
    for (from = std::max(from, nextTake); from < fileSlots.size(); ++from) {
        Slot &slot = fileSlots[from];
        if (slot.stage == Stage::Taken)
            continue;
        const bool holds = !slot.picture.isNull() || slot.conversion;
        dropped.picture = std::move(slot.picture);
        dropped.conversion = std::move(slot.conversion);
        slot.failure = nullptr;
        slot.holding.reset();
        slot.reserved = 0;
        slot.kept = 0;
        slot.stage = Stage::Left;
        if (holds) {
            ++from;
            return true;
        }
    }
    wakeEveryone();
    return false;
}

} // namespace pixalune
