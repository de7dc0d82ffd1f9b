// SPDX-License-Identifier: GPL-3.0-or-later
#include "CodecStatus.h"

#include "Failure.h"
#include "JpegLimits.h"

namespace pixalune {

void CodecStatus::throwIfFailed() const
{
    switch (kind) {
    case Ok:
        return;
    case Library:
        throw JpegError(code);
    case NoMemory:
    case Abandoned: // only a read-ahead abandons, and it drops what it made
        throw OutOfResources();
    case TooManyScans:
        throw TooManyScansError(kMaxScans);
    case ClaimExceedsData:
        throw ClaimExceedsDataError();
    case OverByteLimit:
        throw OverByteLimitError();
    }
}

} // namespace pixalune
