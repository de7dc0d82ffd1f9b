// SPDX-License-Identifier: GPL-3.0-or-later
// The memory a decoder holds: what it waits for before it reads and
// converts a file, what it leaves in the slot when it cannot have it, and
// how much the files done ahead may keep until the run takes them.
#include "Decoders.h"

#include <algorithm>
#include <cstdint>

namespace pixalune {

bool ReadAhead::State::holdFor(std::size_t index, Outcome &out, std::uint64_t bytes, std::uint64_t largeWork)
{
    std::uint64_t budget = MemoryLedger::budgetNow();
    bool gaveBackFreed = false;
    std::unique_lock lock(ledger->mutex);
    for (;;) {
        Slot &slot = fileSlots[index];
        if (slot.stage == Stage::Waiting) {
            if (!slot.picture.isNull()) {
                out.picture = std::move(slot.picture);
                out.holding = slot.holding.lock();
            }
            slot.stage = Stage::Claimed;
        }
        if (stopped() || slot.stage != Stage::Claimed)
            return false;
        ledger->sawBudget(budget);
        const std::uint64_t held = out.holding ? out.holding->bytes() : 0;
        const bool memoryFits = ledger->fits(bytes - std::min(bytes, held), budget);
        const bool workFits =
            largeWork == 0 || (out.holding && out.holding->holdsLargeWork()) || ledger->largeWorkFits(largeWork);
        if (memoryFits && workFits) {
            if (out.holding)
                ledger->resize(*out.holding, std::max(bytes, held), largeWork);
            else
                out.holding = ledger->hold(bytes);
            slot.reserved = out.holding->bytes();
            slot.kept = std::max(slot.kept, out.picture.isNull() ? bytes : out.kept);
            return true;
        }
        if (!memoryFits && !gaveBackFreed) {
            // The figure may count freed memory the heap keeps for reuse:
            // read again with that given back, before anyone waits.
            gaveBackFreed = true;
            lock.unlock();
            budget = MemoryLedger::budgetNow(UINT64_MAX);
            lock.lock();
            continue;
        }
        if (memoryFits) {
            // Large work that does not fit beside others': the file waits
            // for it in its slot, while this decoder goes on with the files
            // after it.
            park(slot, out);
            slot.stage = Stage::Deferred;
            slot.largeWork = largeWork;
            out.stage = Stage::Deferred;
            return false;
        }
        // Nothing else holds memory, so waiting cannot help: the run's own
        // turn decides, exactly as without a read-ahead, with the picture
        // read here.
        const bool alone = ledger->held() == (out.holding ? 1u : 0u);
        // The run may take the file over rather than wait, with what was
        // read of it; so does it when waiting cannot help.
        park(slot, out);
        slot.stage = alone ? Stage::Left : Stage::Waiting;
        settled.notify_all();
        if (alone)
            return false;
        ledger->freed.wait(lock);
        lock.unlock();
        budget = MemoryLedger::budgetNow();
        gaveBackFreed = false;
        lock.lock();
    }
}

void ReadAhead::State::park(Slot &slot, Outcome &out)
{
    if (out.picture.isNull())
        return;
    slot.holding = out.holding;
    slot.picture = std::move(out.picture);
    // The picture keeps its holding, so this copy is not the last; were it
    // kept while this decoder sleeps, the holding would outlive a picture
    // the run took over and let go of.
    out.holding.reset();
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

} // namespace pixalune
