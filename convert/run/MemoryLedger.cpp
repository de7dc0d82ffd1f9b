// SPDX-License-Identifier: GPL-3.0-or-later
#include "MemoryLedger.h"

#include "Memory.h"

#include <algorithm>

namespace pixalune {

std::shared_ptr<MemoryLedger> MemoryLedger::make()
{
    // The constructor is private, so that every ledger is shared: a
    // holding keeps its ledger alive, and may outlive the run.
    return std::shared_ptr<MemoryLedger>(new MemoryLedger);
}

std::uint64_t MemoryLedger::budgetNow(std::uint64_t need) { return availableMemoryNowFor(need); }

bool MemoryLedger::fits(std::uint64_t more, std::uint64_t budget) const
{
    return more <= budget && reserved_ <= budget - more;
}

std::shared_ptr<MemoryLedger::Holding> MemoryLedger::hold(std::uint64_t bytes)
{
    // A header may claim more than can be counted; it is then held as all
    // there is, and the decoder refuses it anyway.
    bytes = std::min(bytes, UINT64_MAX - reserved_);
    // Made whole, its shared state too, before anything is counted: a
    // holding that could not be made is destroyed under the mutex the
    // caller holds, and must neither give back nor take the mutex again.
    std::shared_ptr<Holding> holding(new Holding(shared_from_this()));
    holding->bytes_ = bytes;
    holding->counted_ = true;
    reserved_ += bytes;
    mostReserved_ = std::max(mostReserved_, reserved_);
    ++held_;
    return holding;
}

void MemoryLedger::resize(Holding &holding, std::uint64_t bytes, std::uint64_t largeWork)
{
    const bool shrinks = bytes < holding.bytes_ || largeWork < holding.largeWork_;
    reserved_ -= holding.bytes_;
    bytes = std::min(bytes, UINT64_MAX - reserved_);
    reserved_ += bytes;
    mostReserved_ = std::max(mostReserved_, reserved_);
    holding.bytes_ = bytes;
    largeWorkHeld_ = largeWorkHeld_ - holding.largeWork_ + largeWork;
    holding.largeWork_ = largeWork;
    if (shrinks)
        freed.notify_all();
}

void MemoryLedger::giveBack(Holding &holding)
{
    {
        const std::lock_guard lock(mutex);
        reserved_ -= holding.bytes_;
        largeWorkHeld_ -= holding.largeWork_;
        --held_;
    }
    freed.notify_all();
}

MemoryLedger::Holding::~Holding()
{
    if (counted_)
        ledger_->giveBack(*this);
}

} // namespace pixalune
