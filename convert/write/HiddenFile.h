// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A new file of ours, hidden from readers of the folder until it is
// complete; its names are in OurNames.h.

#include "Descriptor.h"
#include "OurNames.h"

#include <sys/types.h>

#include <string>

namespace pixalune::write {

// A new file of ours in the folder, locked before anyone could see it. Where
// the file system allows, it has no name until it is complete, so a killed
// writer leaves nothing behind; elsewhere it has a hidden name while it is
// written. Whatever has not been put in place is gone once this is.
class HiddenFile {
public:
    HiddenFile(int folder, int flags, mode_t mode);
    HiddenFile(const HiddenFile &) = delete;
    HiddenFile &operator=(const HiddenFile &) = delete;
    ~HiddenFile();

    bool isOpen() const { return fd_.isOpen(); }
    // Why it could not be made: the errno of the last try.
    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    // Flushes it; a file with a name is flushed even when nothing old is at
    // stake, since only its flush can report a failed write on the network
    // file systems that make such files.
    bool complete(bool replacing);
    // Gives the file the name, replacing whatever held it, or, with
    // `nameFree`, only if nothing does (false with EEXIST otherwise).
    bool putAt(const std::string &name, bool nameFree);

private:
    bool putAtFreeName(const std::string &name);

    int folder_;
    Descriptor fd_;
    int error_ = 0;
    bool unnamed_ = false;
    std::string hidden_; // a name of ours that must not outlive this
};

} // namespace pixalune::write
