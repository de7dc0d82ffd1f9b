// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and decoding the pictures of a run ahead of it, on worker threads,
// so that the run finds each file's picture ready at its turn. The run
// itself stays on its own thread and decides everything a user can see:
// it takes the pictures in list order, and a file's failure reaches it only
// at that file's turn, as if nothing had been read ahead.

#include "FileCollector.h"
#include "Picture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pixalune {

// The cores this process may run on (its affinity), at least one.
int usableCores();

// How many decoders a run reads ahead with: usableCores() unless set; 0
// converts one file after another on the run's own thread. Only the
// benchmark driver and the tests set it.
int readAheadDecoders();
void setReadAheadDecoders(int decoders);

class ReadAhead {
public:
    // outputs[i] is the file the run writes after converting sources[i].
    // With no decoder nothing is read ahead and take() loads each file
    // itself.
    ReadAhead(FileList sources, const std::vector<std::string> &outputs, int decoders);
    // Drops every picture not yet taken; a decoding in hand is abandoned at
    // its next row, so this waits for little.
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // The picture of sources[index], loaded as loadPicture() would load it
    // now and decoded as its first drawing would decode it; a decoding
    // failure is kept in the picture, for its drawing to raise. Indexes are
    // taken in order, each once. Throws what loading the file throws.
    Picture take(std::size_t index);

    // The most pictures held by the read-ahead at once, those the run has
    // taken and still holds included.
    std::size_t mostPicturesHeld() const;

private:
    enum class Stage {
        Pending,  // nobody has it yet
        Claimed,  // a decoder reads or decodes it
        Waiting,  // a decoder has read it and waits for memory
        Ready,    // its picture, or its loading failure, is there to take
        Left,     // not read ahead: take() loads it at its turn
        Taken,
    };
    struct Slot {
        Stage stage = Stage::Pending;
        Picture picture;
        std::exception_ptr failure;
        std::uint64_t reserved = 0; // by a decoder, while the picture is ahead
    };
    using FileId = std::pair<std::uint64_t, std::uint64_t>;

    void decoderLoop();
    // Loads and decodes one file off the run's thread; returns the slot's
    // new stage with its picture or failure.
    Stage prepare(std::size_t index, Picture &picture, std::exception_ptr &failure);
    bool mayReadAhead(std::size_t index) const;
    // Holds the picture's memory need against the budget until the picture
    // is gone; false when the slot was taken over or the run ended first.
    bool reserve(std::size_t index, Picture &picture);
    void reserveAtOnce(Picture &picture);
    std::shared_ptr<const void> holdReservation(std::uint64_t bytes);
    Picture loadHere(std::size_t index);
    // What the pictures read ahead and not yet taken hold; under the lock.
    std::uint64_t aheadBytes() const;
    // Every picture read ahead and not yet taken goes, and nothing more is
    // read ahead: the run's own picture needs the memory.
    void giveWay();

    const FileList sources_;
    // The files this run overwrites, each with the first index whose output
    // writes it: a source that is one of them is read only at its own turn.
    std::map<FileId, std::size_t> overwritten_;
    const std::size_t decoders_;

    // Shared with the reservations, which the pictures carry beyond the
    // read-ahead's own end; its mutex guards everything below as well.
    struct Ledger;
    std::shared_ptr<Ledger> ledger_;
    std::condition_variable settled_; // the run: a slot left Claimed or Waiting
    std::vector<Slot> slots_;
    std::size_t nextClaim_ = 0;
    std::size_t nextTake_ = 0;
    bool ending_ = false;
    bool gaveWay_ = false;
    std::atomic<bool> abandon_{false};
    std::vector<std::thread> threads_;
};

} // namespace pixalune
