// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What killed writers of ours left in a folder, dealt with by the next one.

namespace pixalune::write {

// Our own hidden files in the folder whose writers are gone: a new file not
// yet in place is removed, the backup of a file being rewritten is dealt
// with as the writer's header says. Whatever a writer still holds, or we
// cannot tell about, is left alone.
void sweepLeftovers(int folder);

} // namespace pixalune::write
