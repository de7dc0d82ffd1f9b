// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The memory a run may take ahead of itself, and what it has taken. Every
// allocation made ahead of the run is held here before it is made: a
// file's bytes before they are read, its decoding and conversion before
// they start; what a finished result keeps until the run takes it stays
// held, and the rest is given back at once. The budget is what the system
// can give now (free memory, the memory cgroup's limit under v1 and v2,
// the address space), read afresh for every decision, with the freed
// memory the heap keeps for reuse given back wherever that figure falls
// short (Memory.h): that memory is the run's own to reuse, though the
// system counts it as taken.
//
// Held memory that is already in use has left the system's figure as
// well, so it is counted twice: the ledger errs on the side of waiting,
// never of taking more than there is.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace pixalune {

// A decoding's working memory (a progressive file's whole-image
// coefficients) at or above kLargeWork is large. A decoder takes it only
// where no other holding has any, or where all that is held with it stays
// within the sum largeWorkAtOnce() gives for what the system can give now:
// an eighth of that, never below kLargeWorkAtOnce, and so exactly that
// wherever the system can give 512 MiB or less (a memory cgroup, a small
// machine). So what is held together never passes the sum: two above half
// of it are never held at once (40 MiB may go beside 16 MiB of 64, not
// beside 40), and one above the whole sum only alone, as a run on its own
// would hold it. A file that needs it meanwhile is put off, not waited
// for, with its bytes read, so it is never read twice.
//
// The run's own conversion (a file it took over, or loads at its turn)
// counts its large work as well, from its take of the file to its next,
// so no decoder takes more beside it; but the run never waits for room,
// as it would never wait on its own. The one excess is therefore the
// run's file coming on top of what decoders had already taken: at most
// the sum, plus the large work the run alone would hold for that file.
inline constexpr std::uint64_t kLargeWork = std::uint64_t(16) << 20;
inline constexpr std::uint64_t kLargeWorkAtOnce = std::uint64_t(64) << 20;

// The large work of a conversion that needs need bytes, of which its
// result keeps kept: what goes once it is done, where that is large.
constexpr std::uint64_t largeWorkOf(std::uint64_t need, std::uint64_t kept)
{
    const std::uint64_t work = need - (kept < need ? kept : need);
    return work >= kLargeWork ? work : 0;
}

// The sum of large work held at once, for a budget of what the system can
// give now.
constexpr std::uint64_t largeWorkAtOnce(std::uint64_t budget)
{
    return budget / 8 > kLargeWorkAtOnce ? budget / 8 : kLargeWorkAtOnce;
}

class MemoryLedger : public std::enable_shared_from_this<MemoryLedger> {
public:
    // Memory held for one picture, as long as a copy of it lives; the
    // picture keeps it alongside its bytes. Its last copy must never go
    // while the ledger's mutex is held, as giving it back takes the mutex.
    class Holding {
    public:
        ~Holding();
        Holding(const Holding &) = delete;
        Holding &operator=(const Holding &) = delete;

        // Under the ledger's mutex.
        std::uint64_t bytes() const { return bytes_; }
        bool holdsLargeWork() const { return largeWork_ > 0; }

    private:
        friend class MemoryLedger;
        explicit Holding(std::shared_ptr<MemoryLedger> ledger) : ledger_(std::move(ledger)) {}
        std::shared_ptr<MemoryLedger> ledger_;
        std::uint64_t bytes_ = 0;
        std::uint64_t largeWork_ = 0;
        // Counted in the ledger: only then has it anything to give back.
        bool counted_ = false;
    };

    static std::shared_ptr<MemoryLedger> make();

    // Guards the ledger, and the state of whoever waits on it with it.
    std::mutex mutex;
    // Notified whenever held memory shrinks or goes, the large work included.
    std::condition_variable freed;

    // What the system can give now; read outside the mutex, as reading the
    // system's files must not hold anyone up. Where that is less than
    // `need`, the freed memory kept for reuse is given back first (Memory.h),
    // so that what the heap keeps is not counted as taken.
    static std::uint64_t budgetNow(std::uint64_t need = 0);

    // The rest under the mutex.

    // Whether more bytes fit beside all that is held, within the budget.
    bool fits(std::uint64_t more, std::uint64_t budget) const;
    // Whether large working memory of work bytes may be taken now, within
    // the sum for the budget last seen.
    bool largeWorkFits(std::uint64_t work) const
    {
        return largeWorkHeld_ == 0 || (work <= largeWorkSum_ && largeWorkHeld_ <= largeWorkSum_ - work);
    }
    // What the system could give, as read (outside the mutex) a moment ago.
    void sawBudget(std::uint64_t budget) { largeWorkSum_ = largeWorkAtOnce(budget); }
    // A new holding of bytes, whether or not they fit: the caller decided.
    std::shared_ptr<Holding> hold(std::uint64_t bytes);
    // The holding grown or shrunk to bytes, of which largeWork (0 for
    // none) is large work. Shrinking wakes those waiting.
    void resize(Holding &holding, std::uint64_t bytes, std::uint64_t largeWork);

    std::uint64_t reserved() const { return reserved_; }
    // The most that was held at once.
    std::uint64_t mostReserved() const { return mostReserved_; }
    // How many holdings live now.
    std::size_t held() const { return held_; }

private:
    MemoryLedger() = default;
    void giveBack(Holding &holding);

    std::uint64_t reserved_ = 0;
    std::uint64_t mostReserved_ = 0;
    std::size_t held_ = 0;
    std::uint64_t largeWorkHeld_ = 0;
    std::uint64_t largeWorkSum_ = kLargeWorkAtOnce;
};

using Holding = std::shared_ptr<MemoryLedger::Holding>;

} // namespace pixalune
