// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadAhead.h"

#include "Decoders.h"
#include "LongPath.h"
#include "Memory.h"
#include "PictureFile.h"

#include <chrono>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace pixalune {

namespace {

std::atomic<int> chosenDecoders{-1};

// Read only by the run's thread when a run starts; decoders use the copy
// their run took.
std::mutex hookMutex;
std::function<void(std::size_t)> handOverHook;

std::function<void(std::size_t)> currentHandOverHook()
{
    const std::lock_guard lock(hookMutex);
    return handOverHook;
}

} // namespace

std::uint64_t conversionNeedFor(const Picture &picture, const RunTarget &target)
{
    const ShapedTarget sized = shapedTarget(picture, target.width, target.height, target.shaping);
    const std::uint64_t need = picture.conversionNeed(sized.width, sized.height, target.shaping.smooth);
    std::uint64_t withWork = 0;
    if (__builtin_add_overflow(need, encodingWorkBytes(sized.width, sized.height, target.shaping.encoding), &withWork))
        return UINT64_MAX;
    return withWork;
}

std::uint64_t keptNeedFor(const Picture &picture, const RunTarget &target)
{
    const ShapedTarget sized = shapedTarget(picture, target.width, target.height, target.shaping);
    return picture.keptNeed(sized.width, sized.height);
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

int readAheadDecoders()
{
    const int chosen = chosenDecoders.load();
    return chosen >= 0 ? chosen : usableCores();
}

void setReadAheadDecoders(int decoders) { chosenDecoders.store(decoders); }

void setDecoderHandOverHookForTesting(std::function<void(std::size_t)> hook)
{
    const std::lock_guard lock(hookMutex);
    handOverHook = std::move(hook);
}

ReadAhead::ReadAhead(FileList sources, const std::vector<std::string> &outputs, int decoders, RunTarget target,
                     std::function<void()> whileWaiting)
    : whileWaiting_(std::move(whileWaiting))
{
    // A target the surface or the encoder refuses fails the run's first
    // file at its own step; nothing is worth doing ahead for it.
    const bool convertible = target.width > 0 && target.height > 0 &&
                             checkEncodableSize(target.width, target.height).ok();
    const std::size_t wanted = convertible ? std::size_t(std::max(0, decoders)) : 0;
    const std::size_t count = sources.size();
    state_ = std::make_shared<State>(std::move(sources), std::min(wanted, count), target, currentHandOverHook());
    if (state_->decoders == 0)
        return;
    try {
        startDecoders(outputs);
    } catch (const std::bad_alloc &) {
        // Memory ran out before the run began: what little there is goes
        // to the run's own files, which it converts on its own.
        endDecoders(&State::ending);
    }
}

void ReadAhead::startDecoders(const std::vector<std::string> &outputs)
{
    // Before anything is written.
    const std::vector<bool> changed = changedByEarlierOutputs(state_->sources, outputs);
    for (std::size_t i = 0; i < changed.size(); ++i)
        if (changed[i])
            state_->fileSlots[i].stage = Stage::Left;
    threads_.reserve(state_->decoders);
    for (std::size_t i = 0; i < state_->decoders; ++i) {
        try {
            threads_.emplace_back([state = state_, i] { state->decoderLoop(i); });
        } catch (const std::system_error &) {
            // Out of threads (a process limit): the run does the rest itself.
            break;
        }
    }
}

ReadAhead::~ReadAhead() { endDecoders(&State::ending); }

void ReadAhead::endDecoders(bool State::*reason)
{
    {
        const std::lock_guard lock(state_->ledger->mutex);
        (*state_).*reason = true;
    }
    // Only once no decoder can store another picture is what they made let
    // go: one at a time, each outside the lock, as giving memory back takes
    // it, and held nowhere else meanwhile, so that this allocates nothing.
    stopDecoders();
    for (std::size_t from = 0;;) {
        Prepared dropped;
        {
            const std::lock_guard lock(state_->ledger->mutex);
            if (!state_->leaveTheRest(from, dropped))
                break;
        }
    }
}

void ReadAhead::stopDecoders()
{
    {
        const std::lock_guard lock(state_->ledger->mutex);
        state_->abandon = true;
        state_->wakeEveryone();
    }
    // A decoder not inside a read now stops at its next row, wait or step,
    // and starts no read; one inside a read once the flag was set may have
    // left it since, and then stops as well. Nothing here allocates: this
    // also ends the decoders when memory ran out as they started.
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        bool inRead = false;
        {
            const std::lock_guard lock(state_->ledger->mutex);
            inRead = state_->reading[i] != 0;
        }
        if (inRead)
            threads_[i].detach();
        else
            threads_[i].join();
    }
    threads_.clear();
}

std::uint64_t ReadAhead::mostBytesHeld() const
{
    const std::lock_guard lock(state_->ledger->mutex);
    return state_->ledger->mostReserved();
}

std::size_t ReadAhead::picturesHeld() const
{
    const std::lock_guard lock(state_->ledger->mutex);
    return state_->ledger->held();
}

bool ReadAhead::hasGivenWay() const
{
    const std::lock_guard lock(state_->ledger->mutex);
    return state_->gaveWay;
}

Prepared ReadAhead::take(std::size_t index)
{
    State &state = *state_;
    // Not the holding's last copy while the run holds its picture; let go
    // of outside the lock in any case.
    Holding runs;
    std::unique_lock lock(state.ledger->mutex);
    // The run is done converting the picture before this one, its large
    // work with it; a decoder may now take what was put off for it, which
    // this take may wait for.
    runs = state.runsLargeWork.lock();
    state.runsLargeWork.reset();
    if (runs)
        state.ledger->resize(*runs, runs->bytes(), 0);
    Slot &slot = state.fileSlots[index];
    // A file no decoder has reached yet is theirs to convert, not the
    // window's: the decoders claim in list order, and every file before
    // this one is taken, so a running decoder is free for it or soon is.
    // One put off for large work is taken up as soon as that work is done.
    const bool decoding = !threads_.empty() && !state.stopped();
    const auto settled = [&] {
        return slot.stage != Stage::Claimed &&
               ((slot.stage != Stage::Pending && slot.stage != Stage::Deferred) || !decoding);
    };
    if (!whileWaiting_) {
        state.settled.wait(lock, settled);
    } else {
        // In slices, the lock let go of between them: the decoders go on
        // meanwhile, and what the caller does may look at the ledger. Only
        // this thread ends the decoders or gives way, and it does neither
        // here, so whether they are decoding stays as it was.
        while (!state.settled.wait_for(lock, kWaitSlice, settled)) {
            lock.unlock();
            whileWaiting_();
            lock.lock();
        }
    }
    const Stage stage = slot.stage;
    Prepared prepared{std::move(slot.picture), std::move(slot.conversion)};
    std::exception_ptr failure = std::move(slot.failure);
    // Not the holding's last copy: the picture keeps it.
    Holding holding = prepared.picture.isNull() ? nullptr : slot.holding.lock();
    slot.holding.reset();
    slot.stage = Stage::Taken;
    slot.reserved = slot.kept = 0;
    state.nextTake = index + 1;
    state.ledger->freed.notify_all();
    lock.unlock();
    if (failure)
        std::rethrow_exception(failure);
    if (stage == Stage::Ready)
        return prepared;
    // Read ahead but not converted (memory was short): the file is read
    // once, and the run converts it.
    if (!prepared.picture.isNull()) {
        holdForTheRun(prepared.picture, std::move(holding));
        return prepared;
    }
    return loadHere(index);
}

bool ReadAhead::crowds(std::uint64_t need)
{
    State &state = *state_;
    std::uint64_t ahead = 0;
    {
        const std::lock_guard lock(state.ledger->mutex);
        ahead = state.aheadBytes();
    }
    const std::uint64_t budget = MemoryLedger::budgetNow(need + ahead);
    const std::lock_guard lock(state.ledger->mutex);
    ahead = state.aheadBytes();
    return !state.gaveWay && ahead > 0 && (need > budget || ahead > budget - need);
}

// Loaded here as it would be without a read-ahead; it is converted by the
// run, after the run has let go of the picture before it.
Prepared ReadAhead::loadHere(std::size_t index)
{
    State &state = *state_;
    const std::string &path = state.sources[index];
    // What was read ahead must not leave the file's own bytes less memory
    // than they have on their own.
    struct stat st {};
    if (state.decoders > 0 && statPath(path, &st) == 0 && crowds(std::uint64_t(st.st_size)))
        giveWay();
    Prepared prepared{loadPicture(path), nullptr};
    if (state.decoders > 0)
        holdForTheRun(prepared.picture, nullptr);
    return prepared;
}

namespace {

constexpr std::chrono::seconds kReadsGivingWay{2};

} // namespace

void ReadAhead::holdForTheRun(Picture &picture, Holding holding)
{
    State &state = *state_;
    const std::uint64_t need = conversionNeedFor(picture, state.target);
    const std::uint64_t largeWork = largeWorkOf(need, keptNeedFor(picture, state.target));
    std::uint64_t ahead = 0;
    {
        const std::lock_guard lock(state.ledger->mutex);
        ahead = state.aheadBytes();
    }
    const std::uint64_t budget = MemoryLedger::budgetNow(need + ahead);
    // Its large work counts until the run's next take, so that no decoder
    // takes more beside it meanwhile; it is never waited for (the run's
    // own turn comes first), and it is not counted for as long as the run
    // holds the picture: that lasts past the next take, which may wait for
    // a decoder that needs the room.
    const bool made = !holding;
    bool crowded = false;
    {
        // Counted and judged under one lock: a decoder that decides after
        // this sees the run's need, one that decided before is among what
        // is held ahead. Between two locks a decoder could take room the
        // run's own decoding is about to take.
        const std::lock_guard lock(state.ledger->mutex);
        if (made)
            holding = state.ledger->hold(need);
        state.ledger->resize(*holding, need, largeWork);
        state.runsLargeWork = holding;
        ahead = state.aheadBytes();
        crowded = !state.gaveWay && ahead > 0 && (need > budget || ahead > budget - need);
    }
    // What was read ahead would leave this picture less memory than it has
    // on its own: the read-ahead gives way for the rest of the run.
    if (crowded)
        giveWay();
    if (made)
        picture.keepAlongside(std::move(holding));
}

void ReadAhead::giveWay()
{
    endDecoders(&State::gaveWay);
    {
        // A decoder let go of inside a read still fills the bytes it holds
        // until the read returns, which on a sound disk is soon; a while
        // is waited for it, not for a share that hangs. The run's own
        // picture counts on that room.
        std::unique_lock lock(state_->ledger->mutex);
        state_->ledger->freed.wait_for(lock, kReadsGivingWay, [&] {
            return std::find(state_->reading.begin(), state_->reading.end(), 1) == state_->reading.end();
        });
    }
    // What the decoders let go of is the run's own picture's room now, not
    // the heap's to keep.
    giveBackFreedMemory();
}

} // namespace pixalune
