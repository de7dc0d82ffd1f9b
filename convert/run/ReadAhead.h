// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Converting the files of a run ahead of it, on worker threads, so that
// the run finds each file's picture and its conversion ready at its turn.
// The run itself stays on its own thread and decides everything a user can
// see: it takes the files in list order, and a file's failure reaches it
// only at that file's turn, as if nothing had been done ahead.

#include "FileCollector.h"
#include "Picture.h"
#include "ScaleToJpeg.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pixalune {

// The cores this process may run on (its affinity), at least one.
int usableCores();

// How many decoders a run reads ahead with: usableCores() unless set; 0
// converts one file after another on the run's own thread. Only the
// benchmark driver and the tests set it.
int readAheadDecoders();
void setReadAheadDecoders(int decoders);

// For each source, whether an output written before its turn may change
// what reading it gives: the file it leads to, or any entry its path passes
// through (a link, a link to a link, a folder), is the entry at an earlier
// output's name or the file behind it, or the path leads nowhere yet. Only
// what is there now is looked at, so this must be asked before the run
// writes anything: the identity of a file made during the run says
// nothing, as the file system hands freed inode numbers out again.
std::vector<bool> changedByEarlierOutputs(const FileList &sources, const std::vector<std::string> &outputs);

// Called by a decoder with a file's index once it has prepared that file,
// before it hands the file over; empty for none. Only tests set it, to hold
// a decoder at that point.
void setDecoderHandOverHookForTesting(std::function<void(std::size_t)> hook);

// What a run converts every file to; fixed for the length of a run.
struct RunTarget {
    int width = 0;
    int height = 0;
    int quality = 0;
};

// One file at its turn: its picture, loaded as loadPicture() would load it
// now and never decoded, and what converting it gave, when that was done
// ahead; without it the run converts the picture itself.
struct Prepared {
    Picture picture;
    std::unique_ptr<Conversion> conversion;
};

// How much the conversions made ahead and not yet taken may hold at once,
// beyond the one the run waits for.
inline constexpr std::uint64_t kAheadBytes = 24u << 20;

class ReadAhead {
public:
    // outputs[i] is the file the run writes after converting sources[i].
    // With no decoder nothing is done ahead and take() loads each file
    // itself, as it does for a target the encoder refuses. A decoder that
    // cannot be started leaves its share to the run. A free decoder takes
    // the next file in list order; how far ahead they run is bounded by
    // memory, kAheadBytes and what the system can give.
    ReadAhead(FileList sources, const std::vector<std::string> &outputs, int decoders, RunTarget target);
    // Drops everything not yet taken; a decoding in hand is abandoned at
    // its next row, so this waits for little, and never for a decoder held
    // up in reading a file: that one finishes its read on its own and goes.
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // sources[index] at its turn. Indexes are taken in order, each once.
    // Throws what loading the file throws.
    Prepared take(std::size_t index);

    // The most pictures held by the read-ahead at once, those the run has
    // taken and still holds included.
    std::size_t mostPicturesHeld() const;

    // How many pictures the read-ahead and the run hold now.
    std::size_t picturesHeld() const;

    // How many decoders work ahead now.
    std::size_t decodersRunning() const { return threads_.size(); }
    // Whether the read-ahead gave way to a picture of the run's own.
    bool hasGivenWay() const;

private:
    struct State;

    Prepared loadHere(std::size_t index);
    // Every picture read ahead and not yet taken goes, and nothing more is
    // read ahead: the run's own picture needs the memory.
    void giveWay();
    // Ends the decoders: joins those that will see the end at their next
    // row, and lets go of those inside a read, which may not return soon.
    void stopDecoders();

    // Shared with the decoders, which may outlive this while a read holds
    // them up.
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
};

} // namespace pixalune
