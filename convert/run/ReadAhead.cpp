// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadAhead.h"

#include "Failure.h"
#include "Memory.h"
#include "PictureFile.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace pixalune {

namespace {

std::atomic<int> chosenDecoders{-1};

std::mutex hookMutex;
std::function<void(std::size_t)> handOverHook;

void handingOver(std::size_t index)
{
    std::function<void(std::size_t)> hook;
    {
        const std::lock_guard lock(hookMutex);
        hook = handOverHook;
    }
    if (hook)
        hook(index);
}

using FileId = std::pair<std::uint64_t, std::uint64_t>;

FileId idOf(const struct stat &st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

std::deque<std::string> componentsOf(const std::string &path)
{
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// Every entry that opening the path passes through, links and the folders
// they lead to included, in the order the kernel meets them; the last one
// is the file itself. Nothing when the path leads nowhere.
std::optional<std::vector<FileId>> entriesOnTheWay(const std::string &path)
{
    std::string at;
    if (path.empty() || path.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::nullopt;
        at = cwd;
    }
    std::deque<std::string> todo = componentsOf(path);
    std::vector<FileId> passed;
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            // What came before is resolved already, so its parent is lexical.
            at.erase(std::min(at.size(), at.rfind('/')));
            continue;
        }
        const std::string next = at + "/" + part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return std::nullopt;
        passed.push_back(idOf(st));
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        // The kernel's own limit on links followed while opening a path.
        if (++links > 40)
            return std::nullopt;
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) > target.size())
            return std::nullopt;
        target.resize(std::size_t(n));
        if (target.front() == '/')
            at.clear();
        std::deque<std::string> parts = componentsOf(target);
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    if (passed.empty())
        return std::nullopt;
    return passed;
}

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

void setDecoderHandOverHookForTesting(std::function<void(std::size_t)> hook)
{
    const std::lock_guard lock(hookMutex);
    handOverHook = std::move(hook);
}

std::vector<bool> changedByEarlierOutputs(const FileList &sources, const std::vector<std::string> &outputs)
{
    // What each output replaces, with the first index whose output does: the
    // entry at its name, which a rename replaces, and the file behind it,
    // which a write in place changes.
    std::map<FileId, std::size_t> replaced;
    for (std::size_t i = 0; i < outputs.size() && i < sources.size(); ++i) {
        struct stat st {};
        if (::lstat(outputs[i].c_str(), &st) == 0)
            replaced.emplace(idOf(st), i);
        if (::stat(outputs[i].c_str(), &st) == 0)
            replaced.emplace(idOf(st), i);
    }
    std::vector<bool> changed(sources.size(), false);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto passed = entriesOnTheWay(sources[i]);
        // A file that is not there may yet be made by an earlier output.
        if (!passed) {
            changed[i] = true;
            continue;
        }
        for (const FileId &entry : *passed) {
            const auto written = replaced.find(entry);
            if (written != replaced.end() && written->second < i) {
                changed[i] = true;
                break;
            }
        }
    }
    return changed;
}

namespace {

enum class Stage {
    Pending,  // nobody has it yet
    Claimed,  // a decoder reads or decodes it
    Waiting,  // a decoder has read it and waits for memory
    Ready,    // its picture and conversion, or its loading failure, are there to take
    Left,     // not read ahead: take() loads it at its turn
    Taken,
};

struct Slot {
    Stage stage = Stage::Pending;
    Picture picture;
    std::unique_ptr<Conversion> conversion;
    std::exception_ptr failure;
    std::uint64_t reserved = 0; // by a decoder, while the picture is ahead
    std::uint64_t kept = 0;     // of that, what its result holds until it is taken
};

// Memory held for pictures, made by the read-ahead or loaded by the run at
// its turn, from the moment their size is known until the last copy of the
// picture goes. Its mutex guards the read-ahead's whole state as well.
struct Ledger {
    std::mutex mutex;
    std::condition_variable freed; // the decoders wait here for memory and work
    std::uint64_t reserved = 0;
    std::size_t held = 0;
    std::size_t mostHeld = 0;
};

} // namespace

// What the decoders share with the run. The pictures' reservations keep the
// ledger alone, so that a picture never keeps the fileSlots that hold it.
struct ReadAhead::State {
    State(FileList files, std::size_t decoderCount, RunTarget runTarget)
        : sources(std::move(files)), decoders(decoderCount), target(runTarget), ledger(std::make_shared<Ledger>()),
          fileSlots(sources.size()), reading(decoderCount, 0)
    {
    }

    void decoderLoop(std::size_t self);
    // Loads and converts one file off the run's thread; returns the slot's
    // new stage with its picture and conversion, or its failure.
    Stage prepare(std::size_t self, std::size_t index, Picture &picture, std::unique_ptr<Conversion> &conversion,
                  std::exception_ptr &failure);
    // Holds the picture's memory need against the budget until the picture
    // is gone; false when the slot was taken over or the run ended first.
    bool reserve(std::size_t index, Picture &picture);
    void reserveAtOnce(Picture &picture);
    std::shared_ptr<const void> holdReservation(std::uint64_t bytes);
    // What the files done ahead and not yet taken hold; under the lock.
    std::uint64_t aheadBytes() const;
    // Whether the decoders may start on the file at index now, beside those
    // already ahead; under the lock. The run's next file always may.
    bool roomAhead(std::size_t index) const;
    bool stopped() const { return ending || gaveWay; }
    // Every slot not yet taken is left to the run; what they held goes to
    // the caller, to be let go of outside the lock. Under the lock.
    std::vector<Prepared> leaveTheRest();

    const FileList sources;
    const std::size_t decoders;
    const RunTarget target;
    std::shared_ptr<Ledger> ledger;
    std::condition_variable settled; // the run: a slot left Claimed or Waiting
    std::vector<Slot> fileSlots;
    std::vector<char> reading; // each decoder: inside a file's read, which may not return soon
    std::size_t nextClaim = 0;
    std::size_t nextTake = 0;
    bool ending = false;
    bool gaveWay = false;
    std::atomic<bool> abandon{false};
};

ReadAhead::ReadAhead(FileList sources, const std::vector<std::string> &outputs, int decoders, RunTarget target)
{
    // A target the surface or the encoder refuses fails the run's first
    // file at its own step; nothing is worth doing ahead for it.
    const bool convertible = target.width > 0 && target.height > 0 &&
                             checkEncodableSize(target.width, target.height).ok();
    const std::size_t wanted = convertible ? std::size_t(std::max(0, decoders)) : 0;
    const std::size_t count = sources.size();
    state_ = std::make_shared<State>(std::move(sources), std::min(wanted, count), target);
    if (state_->decoders == 0)
        return;
    // Before anything is written.
    const std::vector<bool> changed = changedByEarlierOutputs(state_->sources, outputs);
    for (std::size_t i = 0; i < count; ++i)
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

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard lock(state_->ledger->mutex);
        state_->ending = true;
    }
    stopDecoders();
    std::vector<Prepared> dropped;
    {
        const std::lock_guard lock(state_->ledger->mutex);
        dropped = state_->leaveTheRest();
    }
}

void ReadAhead::stopDecoders()
{
    std::vector<char> inRead;
    {
        const std::lock_guard lock(state_->ledger->mutex);
        state_->abandon = true;
        inRead = state_->reading;
    }
    state_->ledger->freed.notify_all();
    // A decoder not inside a read now sees the end before it starts another.
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (inRead[i])
            threads_[i].detach();
        else
            threads_[i].join();
    }
    threads_.clear();
}

std::size_t ReadAhead::mostPicturesHeld() const
{
    const std::lock_guard lock(state_->ledger->mutex);
    return state_->ledger->mostHeld;
}

std::size_t ReadAhead::picturesHeld() const
{
    const std::lock_guard lock(state_->ledger->mutex);
    return state_->ledger->held;
}

bool ReadAhead::hasGivenWay() const
{
    const std::lock_guard lock(state_->ledger->mutex);
    return state_->gaveWay;
}

std::vector<Prepared> ReadAhead::State::leaveTheRest()
{
    std::vector<Prepared> dropped;
    for (std::size_t i = nextTake; i < fileSlots.size(); ++i) {
        Slot &slot = fileSlots[i];
        if (slot.stage == Stage::Taken)
            continue;
        if (!slot.picture.isNull() || slot.conversion)
            dropped.push_back({std::move(slot.picture), std::move(slot.conversion)});
        slot.picture = {};
        slot.failure = nullptr;
        slot.reserved = 0;
        slot.kept = 0;
        slot.stage = Stage::Left;
    }
    settled.notify_all();
    return dropped;
}

void ReadAhead::State::decoderLoop(std::size_t self)
{
    std::unique_lock lock(ledger->mutex);
    for (;;) {
        if (stopped())
            return;
        nextClaim = std::max(nextClaim, nextTake);
        // As far ahead as memory allows, not by a count: a large picture in
        // one decoder's hands does not hold the others up.
        if (nextClaim >= fileSlots.size() || !roomAhead(nextClaim)) {
            ledger->freed.wait(lock);
            continue;
        }
        const std::size_t index = nextClaim++;
        if (fileSlots[index].stage != Stage::Pending)
            continue;
        fileSlots[index].stage = Stage::Claimed;
        lock.unlock();
        Picture picture;
        std::unique_ptr<Conversion> conversion;
        std::exception_ptr failure;
        Stage stage;
        try {
            stage = prepare(self, index, picture, conversion, failure);
            handingOver(index);
        } catch (...) {
            // Whatever went wrong here (memory, most likely) is the
            // read-ahead's own trouble, not the file's: the run loads it.
            stage = Stage::Left;
            failure = nullptr;
            conversion.reset();
            picture = {};
        }
        lock.lock();
        reading[self] = 0;
        Slot &slot = fileSlots[index];
        if (slot.stage == Stage::Claimed || slot.stage == Stage::Waiting) {
            slot.stage = stage;
            if (picture.isNull())
                slot.reserved = slot.kept = 0;
            // What a finished result holds is known now, and is mostly far
            // less than was held for it: the stream of a target that
            // compresses well.
            else if (conversion)
                slot.kept = std::min(slot.kept, picture.fileBytes() + conversion->heldBytes());
            slot.picture = std::move(picture);
            slot.conversion = std::move(conversion);
            slot.failure = std::move(failure);
            settled.notify_all();
        } else if (!picture.isNull() || conversion) {
            // The run loaded it itself meanwhile; ours goes, and never under
            // the lock, which its reservation takes when it is released.
            lock.unlock();
            conversion.reset();
            picture = {};
            lock.lock();
        }
    }
}

Stage ReadAhead::State::prepare(std::size_t self, std::size_t index, Picture &picture,
                                std::unique_ptr<Conversion> &conversion, std::exception_ptr &failure)
{
    {
        const std::lock_guard lock(ledger->mutex);
        if (stopped())
            return Stage::Left;
        reading[self] = 1;
    }
    try {
        picture = loadPicture(sources[index]);
    } catch (const OutOfResources &) {
        // Memory is for the run's own turn to judge, with nothing read ahead.
        return Stage::Left;
    } catch (const Failure &) {
        failure = std::current_exception();
        return Stage::Ready;
    }
    {
        const std::lock_guard lock(ledger->mutex);
        reading[self] = 0;
    }
    if (!reserve(index, picture)) {
        picture = {};
        return Stage::Left;
    }
    conversion = std::make_unique<Conversion>();
    if (!convertAhead(picture, target.width, target.height, target.quality, *conversion, &abandon)) {
        conversion.reset();
        picture = {};
        return Stage::Left;
    }
    return Stage::Ready;
}

std::shared_ptr<const void> ReadAhead::State::holdReservation(std::uint64_t bytes)
{
    // Called with the ledger's mutex held.
    Ledger &held = *ledger;
    // A header may claim more than can be counted; it is then held as all
    // there is, and the decoder refuses it anyway.
    bytes = std::min(bytes, UINT64_MAX - held.reserved);
    // Made before anything is counted, so a failure to make it counts nothing.
    std::shared_ptr<Ledger> keep = ledger;
    std::shared_ptr<const void> reservation(nullptr, [keep, bytes](const void *) {
        {
            const std::lock_guard lock(keep->mutex);
            keep->reserved -= bytes;
            --keep->held;
        }
        keep->freed.notify_all();
    });
    held.reserved += bytes;
    held.mostHeld = std::max(held.mostHeld, ++held.held);
    return reservation;
}

bool ReadAhead::State::reserve(std::size_t index, Picture &picture)
{
    const std::uint64_t need = picture.conversionNeed(target.width, target.height);
    // The budget is the one each decoding is held against. What the held
    // pictures use has already left MemAvailable, so counting it again errs
    // on the side of waiting; a pinned budget is exact. It is read outside
    // the lock: reading the system's figures must not hold up the run.
    std::uint64_t budget = availableMemory();
    std::unique_lock lock(ledger->mutex);
    for (;;) {
        Slot &slot = fileSlots[index];
        if (stopped() || (slot.stage != Stage::Claimed && slot.stage != Stage::Waiting))
            return false;
        if (need <= budget && ledger->reserved <= budget - need) {
            picture.keepAlongside(holdReservation(need));
            slot.stage = Stage::Claimed;
            slot.reserved = need;
            slot.kept = picture.keptNeed(target.width, target.height);
            return true;
        }
        // Nothing else holds memory, so waiting cannot help: the run's own
        // turn decides, exactly as without a read-ahead.
        if (ledger->held == 0)
            return false;
        if (slot.stage != Stage::Waiting) {
            slot.stage = Stage::Waiting;
            settled.notify_all(); // the run may take the file over rather than wait
        }
        ledger->freed.wait(lock);
        lock.unlock();
        budget = availableMemory();
        lock.lock();
    }
}

void ReadAhead::State::reserveAtOnce(Picture &picture)
{
    std::shared_ptr<const void> reservation;
    {
        const std::lock_guard lock(ledger->mutex);
        reservation = holdReservation(picture.conversionNeed(target.width, target.height));
    }
    picture.keepAlongside(std::move(reservation));
}

std::uint64_t ReadAhead::State::aheadBytes() const
{
    std::uint64_t bytes = 0;
    for (std::size_t i = nextTake; i < nextClaim && i < fileSlots.size(); ++i)
        bytes += fileSlots[i].reserved;
    return bytes;
}

bool ReadAhead::State::roomAhead(std::size_t index) const
{
    if (index <= nextTake)
        return true;
    // What results hold until they are taken, beyond the one the run waits
    // for, which is never held up; a decoding's own working memory (a
    // progressive file's coefficients) goes when it is done, and only the
    // budget bounds it.
    std::uint64_t kept = 0;
    for (std::size_t i = nextTake + 1; i < nextClaim && i < fileSlots.size(); ++i)
        kept += fileSlots[i].kept;
    return kept < kAheadBytes;
}

Prepared ReadAhead::take(std::size_t index)
{
    State &state = *state_;
    std::unique_lock lock(state.ledger->mutex);
    Slot &slot = state.fileSlots[index];
    // A file no decoder has reached yet is theirs to convert, not the
    // window's: the decoders claim in list order, and every file before
    // this one is taken, so a running decoder is free for it or soon is.
    const bool decoding = !threads_.empty() && !state.stopped();
    state.settled.wait(lock, [&] {
        return slot.stage != Stage::Claimed && (slot.stage != Stage::Pending || !decoding);
    });
    const Stage stage = slot.stage;
    Prepared prepared{std::move(slot.picture), std::move(slot.conversion)};
    std::exception_ptr failure = std::move(slot.failure);
    slot.stage = Stage::Taken;
    slot.reserved = slot.kept = 0;
    state.nextTake = index + 1;
    lock.unlock();
    state.ledger->freed.notify_all();
    if (failure)
        std::rethrow_exception(failure);
    if (stage == Stage::Ready)
        return prepared;
    return loadHere(index);
}

// Loaded here as it would be without a read-ahead; it is converted by the
// run, after the run has let go of the picture before it.
Prepared ReadAhead::loadHere(std::size_t index)
{
    State &state = *state_;
    Prepared prepared{loadPicture(state.sources[index]), nullptr};
    Picture &picture = prepared.picture;
    if (state.decoders == 0)
        return prepared;
    const std::uint64_t need = picture.conversionNeed(state.target.width, state.target.height);
    const std::uint64_t budget = availableMemory();
    bool crowded;
    {
        const std::lock_guard lock(state.ledger->mutex);
        const std::uint64_t ahead = state.aheadBytes();
        crowded = !state.gaveWay && ahead > 0 && (need > budget || ahead > budget - need);
    }
    // What was read ahead would leave this picture less memory than it has
    // on its own: the read-ahead gives way for the rest of the run.
    if (crowded)
        giveWay();
    state.reserveAtOnce(picture);
    return prepared;
}

void ReadAhead::giveWay()
{
    {
        const std::lock_guard lock(state_->ledger->mutex);
        state_->gaveWay = true;
    }
    // Only once no decoder can store another picture is what they made let go.
    stopDecoders();
    std::vector<Prepared> dropped;
    {
        const std::lock_guard lock(state_->ledger->mutex);
        dropped = state_->leaveTheRest();
    }
}

} // namespace pixalune
