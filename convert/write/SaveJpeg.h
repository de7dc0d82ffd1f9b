// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a compressed stream to its file without ever leaving a broken or
// half-old file behind, and without ever writing over a picture somebody
// else put there.
//
// The rules
// =========
//
// R1  Nothing anyone else wrote is overwritten. A leftover of ours goes
//     back into a file only where the file provably holds what a killed
//     writer of ours left there: its old bytes, or the new bytes in part
//     (torn) or whole. A file changed since, a file that merely has the
//     same inode number, a file on a file system without birth times, is
//     left alone. The leftover carries the proof (below).
// R2  A reported failure leaves the old picture whole on every file
//     system, copy-on-write ones included. Before an old byte changes in
//     place, the room free to this user must hold the whole new picture,
//     the old one again for a put-back, and the new one once more for the
//     backup just written (whose old bytes share the file's blocks on
//     btrfs, step 3), none of it counted against the blocks the file
//     already has: btrfs (and ZFS, bcachefs, or XFS for a file sharing
//     blocks) writes every block written over anew, and a file system may
//     count a flushed file as taking room only later (btrfs at its next
//     commit). One rule for every file system; none is told apart. Growth
//     is also reserved where the file system can; room reserved for a
//     write that then failed is given back. The one exception, a file we
//     may write but not read, is under "In place without a backup".
// R3  The last whole copy of an old picture is never removed while a torn
//     copy may remain under another name. A file whose backup is proven its
//     own but could not be mended (no room) is not rewritten in place at
//     all: a failure then could leave it holding neither picture of the
//     backup's, which the next recovery would take for somebody else's and
//     let the backup go. It fails as a write error until there is room.
// R4  Someone else's lock on the output is waited for only a few seconds,
//     polled, while the caller's stop test and message dispatch are heard;
//     then the file fails as one that cannot be created. Our own writers
//     hold the lock only for one write, and so take turns within that wait.
//     A new file of ours is never waited for: named from the start, it is
//     made readable by us alone, locked without waiting, left to whoever
//     locked it first for another name, and given its mode once its lock
//     is ours.
// R5  Nothing provably ours is left behind on any file system (what cannot
//     be proven ours stays, below): a file of ours is closed before its
//     name is removed (a FUSE file system keeps an open file under a name
//     of its own, and may have no room to make it). A run sweeps its
//     destination once, before its first file is read, and so, with
//     --keep-folders, every folder of outputs that is also a folder of
//     sources; any other sub-folder at its first write.
// R6  A file-size limit is a write failure: WriteError, the old picture
//     whole, no signal (SIGXFSZ is ignored from the first write on).
// R7  A source of the run is never written. An old file that is one of the
//     files the run reads (by device and inode, as they were before its
//     first write: a hard link of a source, as `cp -al` makes) is replaced
//     by rename, whatever other names it has; where that cannot be done,
//     it fails as one that cannot be created, untouched.
// R8  In a folder anyone may write to (its write bit for others set,
//     sticky or not), what another user (not root) has at an output's
//     name is theirs: their file, or their hard link to a file elsewhere,
//     rewritten would give them our picture; their link replaced would
//     take their name. It fails as one that cannot be created, untouched.
//     A folder shared with a group only (no write bit for others) is a
//     team's, where another owner's output is meant to be rewritten:
//     there, and in our own folders, the rules below apply to it as to any
//     file.
// R9  The folder is opened once and every call that makes, replaces or
//     sweeps a name in it is made relative to that open folder (*at()
//     calls, never its path again): a run opens its destination once, after
//     the folder tests, and its --keep-folders sub-folders below that open
//     folder; a single save opens the file's folder once. A folder renamed
//     away or replaced by a link meanwhile changes nothing: the outputs go
//     on into the folder chosen, nothing is written through the link.
// R10 A date asked for is kept or the file fails. Both times are given
//     (exfat-fuse ignores a call that keeps one), and checked once the
//     file is closed; where it was lost (FAT through FUSE keeps only a
//     time given after the last close) it is given again and checked
//     again. One still not kept, to the file system's resolution (another
//     user's file rewritten in place, whose date only they may give; a
//     date the file system cannot hold) fails the file as DateNotKeptError
//     with the new picture in place.
//
// How the writer keeps these rules (the two ways of writing, the hidden
// files of ours and who may clean them up, who else writes in a folder, and
// what a kill or a power cut leaves after each call) is told in PROTOCOL.md
// beside this header.

#include "Descriptor.h"
#include "JpegImage.h"
#include "SourceFiles.h"
#include "WaitHooks.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace pixalune {

// The state of one run's writes: its destination, held open; the folders
// it has swept of what killed writers left there, so each is swept once;
// the files it reads; and what a wait listens to.
class SweptFolders {
public:
    explicit SweptFolders(WaitHooks hooks = {}) : hooks_(std::move(hooks)) {}

    // Opens the run's destination by its path, once, and sweeps it: every
    // output and sub-folder of the run is then made relative to this open
    // folder, so a folder renamed away or replaced by a link meanwhile
    // changes nothing (the outputs go on into the folder chosen). Called
    // before the first file is read, since a source inside the destination
    // may be an output a killed writer left torn.
    void holdDestination(const std::string &folder);
    // The destination held; -1 where it could not be opened.
    int destination() const { return destination_.get(); }

    // Sweeps the folder now, if it was not yet.
    void sweep(const std::string &folder);
    void sweep(int folder);

    // The files the run reads, as they were before its first write.
    void keepSources(SourceFiles sources) { sources_ = std::move(sources); }
    const SourceFiles &sources() const { return sources_; }

    // True the first time it is asked about this open folder.
    bool firstWriteInto(int folder);
    const WaitHooks &hooks() const { return hooks_; }

private:
    WaitHooks hooks_;
    Descriptor destination_;
    SourceFiles sources_;
    std::set<std::pair<unsigned long, unsigned long>> seen_;
};

// What a run may ask of an output besides its bytes.
struct OutputExtras {
    // An open folder to take the file's name in, instead of opening the
    // path's own folder by its path, which is then only named in failures.
    // -1 for the path's own folder.
    int folder = -1;
    // The modification time the file gets instead of the time it is
    // written, on either way of writing (R10); its time of last access is
    // the time it is written.
    std::optional<struct timespec> modified;
};

// Writes the bytes to the path by the rules above. `swept`, when given,
// sweeps each folder once and lends its hooks to a wait.
//
// Throws FileCreateError (with the path as passed) when the file cannot be
// made, an existing one must not be replaced, or someone else holds it
// longer than we wait; WriteError when not every byte could be stored. An
// existing target is then left as it was and no new file remains.
// DateNotKeptError when the new picture is in place without the date asked
// for (R10). Returns
// having written nothing when the stop test answers true during a wait.
// Paths may be longer than PATH_MAX.
void writeFileReplacing(const std::string &path, const std::uint8_t *data, std::size_t size,
                        SweptFolders *swept = nullptr, const OutputExtras &extras = {});

void SaveJpeg(const JpegImage &jpeg, const std::string &path, SweptFolders *swept = nullptr,
              const OutputExtras &extras = {});

} // namespace pixalune
