// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadAhead.h"

#include "Failure.h"
#include "Memory.h"
#include "PictureFile.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>

namespace pixalune {

namespace {

std::atomic<int> chosenDecoders{-1};

} // namespace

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

// Memory held for pictures, made by the read-ahead or loaded by the run at
// its turn, from the moment their size is known until the last copy of the
// picture goes.
struct ReadAhead::Ledger {
    std::mutex mutex;
    std::condition_variable freed; // the decoders wait here for memory and work
    std::uint64_t reserved = 0;
    std::size_t held = 0;
    std::size_t mostHeld = 0;
};

ReadAhead::ReadAhead(FileList sources, const std::vector<std::string> &outputs, int decoders)
    : sources_(std::move(sources)), decoders_(std::size_t(std::max(0, decoders))),
      ledger_(std::make_shared<Ledger>()), slots_(sources_.size())
{
    if (decoders_ == 0 || sources_.empty())
        return;
    // Before anything is written: a file at an output's place now is the one
    // that output replaces, whatever path or link leads to it.
    for (std::size_t i = 0; i < outputs.size() && i < sources_.size(); ++i) {
        struct stat st {};
        if (::stat(outputs[i].c_str(), &st) == 0)
            overwritten_.emplace(FileId(st.st_dev, st.st_ino), i);
    }
    const std::size_t threads = std::min(decoders_, sources_.size());
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { decoderLoop(); });
}

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard lock(ledger_->mutex);
        ending_ = true;
        abandon_ = true;
    }
    ledger_->freed.notify_all();
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
}

std::size_t ReadAhead::mostPicturesHeld() const
{
    const std::lock_guard lock(ledger_->mutex);
    return ledger_->mostHeld;
}

void ReadAhead::decoderLoop()
{
    std::unique_lock lock(ledger_->mutex);
    for (;;) {
        if (ending_ || gaveWay_)
            return;
        nextClaim_ = std::max(nextClaim_, nextTake_);
        // One picture ahead for each decoder, beyond the one the run holds.
        if (nextClaim_ >= slots_.size() || nextClaim_ >= nextTake_ + decoders_) {
            ledger_->freed.wait(lock);
            continue;
        }
        const std::size_t index = nextClaim_++;
        if (slots_[index].stage != Stage::Pending)
            continue;
        slots_[index].stage = Stage::Claimed;
        lock.unlock();
        Picture picture;
        std::exception_ptr failure;
        const Stage stage = prepare(index, picture, failure);
        lock.lock();
        Slot &slot = slots_[index];
        if (slot.stage == Stage::Claimed || slot.stage == Stage::Waiting) {
            slot.stage = stage;
            if (picture.isNull())
                slot.reserved = 0;
            slot.picture = std::move(picture);
            slot.failure = std::move(failure);
            settled_.notify_all();
        } else if (!picture.isNull()) {
            // The run loaded it itself meanwhile; ours goes, and never under
            // the lock, which its reservation takes when it is released.
            lock.unlock();
            picture = {};
            lock.lock();
        }
    }
}

bool ReadAhead::mayReadAhead(std::size_t index) const
{
    struct stat st {};
    // A file that is not there may yet be made by an earlier output.
    if (::stat(sources_[index].c_str(), &st) != 0)
        return false;
    const auto written = overwritten_.find(FileId(st.st_dev, st.st_ino));
    return written == overwritten_.end() || written->second >= index;
}

ReadAhead::Stage ReadAhead::prepare(std::size_t index, Picture &picture, std::exception_ptr &failure)
{
    if (!mayReadAhead(index))
        return Stage::Left;
    try {
        picture = loadPicture(sources_[index]);
    } catch (const OutOfResources &) {
        // Memory is for the run's own turn to judge, with nothing read ahead.
        return Stage::Left;
    } catch (...) {
        failure = std::current_exception();
        return Stage::Ready;
    }
    if (!reserve(index, picture)) {
        picture = {};
        return Stage::Left;
    }
    const CodecStatus status = picture.decode(&abandon_);
    if (status.kind == CodecStatus::Abandoned || status.kind == CodecStatus::NoMemory) {
        picture = {};
        return Stage::Left;
    }
    return Stage::Ready;
}

std::shared_ptr<const void> ReadAhead::holdReservation(std::uint64_t bytes)
{
    // Called with the ledger's mutex held.
    Ledger &ledger = *ledger_;
    // A header may claim more than can be counted; it is then held as all
    // there is, and the decoder refuses it anyway.
    bytes = std::min(bytes, UINT64_MAX - ledger.reserved);
    ledger.reserved += bytes;
    ledger.mostHeld = std::max(ledger.mostHeld, ++ledger.held);
    std::shared_ptr<Ledger> keep = ledger_;
    return std::shared_ptr<const void>(nullptr, [keep, bytes](const void *) {
        {
            const std::lock_guard lock(keep->mutex);
            keep->reserved -= bytes;
            --keep->held;
        }
        keep->freed.notify_all();
    });
}

bool ReadAhead::reserve(std::size_t index, Picture &picture)
{
    const std::uint64_t need = picture.memoryNeed();
    // The budget is the one each decoding is held against. What the held
    // pictures use has already left MemAvailable, so counting it again errs
    // on the side of waiting; a pinned budget is exact. It is read outside
    // the lock: reading the system's figures must not hold up the run.
    std::uint64_t budget = availableMemory();
    std::unique_lock lock(ledger_->mutex);
    for (;;) {
        Slot &slot = slots_[index];
        if (ending_ || gaveWay_ || (slot.stage != Stage::Claimed && slot.stage != Stage::Waiting))
            return false;
        if (need <= budget && ledger_->reserved <= budget - need) {
            picture.keepAlongside(holdReservation(need));
            slot.stage = Stage::Claimed;
            slot.reserved = need;
            return true;
        }
        // Nothing else holds memory, so waiting cannot help: the run's own
        // turn decides, exactly as without a read-ahead.
        if (ledger_->held == 0)
            return false;
        if (slot.stage != Stage::Waiting) {
            slot.stage = Stage::Waiting;
            settled_.notify_all(); // the run may take the file over rather than wait
        }
        ledger_->freed.wait(lock);
        lock.unlock();
        budget = availableMemory();
        lock.lock();
    }
}

void ReadAhead::reserveAtOnce(Picture &picture)
{
    std::shared_ptr<const void> reservation;
    {
        const std::lock_guard lock(ledger_->mutex);
        reservation = holdReservation(picture.memoryNeed());
    }
    picture.keepAlongside(std::move(reservation));
}

Picture ReadAhead::take(std::size_t index)
{
    std::unique_lock lock(ledger_->mutex);
    Slot &slot = slots_[index];
    settled_.wait(lock, [&] { return slot.stage != Stage::Claimed; });
    const Stage stage = slot.stage;
    Picture picture = std::move(slot.picture);
    std::exception_ptr failure = std::move(slot.failure);
    slot.stage = Stage::Taken;
    slot.reserved = 0;
    nextTake_ = index + 1;
    lock.unlock();
    ledger_->freed.notify_all();
    if (failure)
        std::rethrow_exception(failure);
    if (stage == Stage::Ready)
        return picture;
    return loadHere(index);
}

std::uint64_t ReadAhead::aheadBytes() const
{
    std::uint64_t bytes = 0;
    for (std::size_t i = nextTake_; i < nextClaim_ && i < slots_.size(); ++i)
        bytes += slots_[i].reserved;
    return bytes;
}

// Loaded here as it would be without a read-ahead; it is decoded by its
// drawing, after the run has let go of the picture before it.
Picture ReadAhead::loadHere(std::size_t index)
{
    Picture picture = loadPicture(sources_[index]);
    if (decoders_ == 0)
        return picture;
    const std::uint64_t need = picture.memoryNeed();
    const std::uint64_t budget = availableMemory();
    bool crowded;
    {
        const std::lock_guard lock(ledger_->mutex);
        const std::uint64_t ahead = aheadBytes();
        crowded = !gaveWay_ && ahead > 0 && (need > budget || ahead > budget - need);
    }
    // What was read ahead would leave this picture less memory than it has
    // on its own: the read-ahead gives way for the rest of the run.
    if (crowded)
        giveWay();
    reserveAtOnce(picture);
    return picture;
}

void ReadAhead::giveWay()
{
    std::vector<Picture> dropped;
    {
        const std::lock_guard lock(ledger_->mutex);
        gaveWay_ = true;
        abandon_ = true;
        for (Slot &slot : slots_)
            if (slot.stage == Stage::Ready) {
                dropped.push_back(std::move(slot.picture));
                slot.failure = nullptr;
                slot.reserved = 0;
                slot.stage = Stage::Left;
            }
    }
    ledger_->freed.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
    threads_.clear();
}

} // namespace pixalune
