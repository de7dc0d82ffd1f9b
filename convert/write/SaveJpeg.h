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
// What a reader of the folder sees
// ================================
//
// The output's name holds, at every moment, either the old picture or the
// complete new one; the two ways of writing differ only in how.
//
// By rename, for a new name and for an old file with one name that we may
// replace with a file of its owner, group, mode and extended attributes,
// its ACL among them, none more and none fewer (Attributes.h): the bytes go
// to a new file of ours (unnamed where the file system allows, else a
// hidden .tmp), flushed where it replaces an old file, and then renamed
// over the name. A link at the name is replaced itself, never written
// through. A kill leaves at most the .tmp; a power cut after the rename
// finds the flushed new file.
//
// In place, where a rename would lose what the old file has (other hard
// links, an owner or group we cannot give, an attribute we may not give or
// an inherited ACL we may not take away, a folder we may not write to),
// and never for a source of the run (R7):
//   1. the file is locked (R4) and any leftover of its earlier writer dealt
//      with (below);
//   2. the room the new bytes need is reserved or checked (R2), and a size
//      limit checked (R6): a failure here has changed nothing;
//   3. where the folder takes files, the backup is written: old bytes, new
//      bytes, the output's name, their lengths; flushed, named, the folder
//      flushed, all before step 4. The old bytes are copied with
//      copy_file_range, which on btrfs shares the old blocks: the backup
//      needs no blocks of its own to be read back, and the put-back writes
//      the file anew in any case, its room counted in step 2. A folder we
//      may search and write but not read opens only as a path, which
//      cannot be flushed, and some file systems flush no folders: the
//      whole file system is then flushed (syncfs) instead. A failure of
//      any of it removes the backup and changes nothing;
//   4. the room is checked again, the backup now on the disk (R2); the new
//      bytes are written over the file in one call, then it is cut to the
//      new length if shorter, then flushed;
//   5. the backup is closed and removed.
// A failure in 4 puts the old bytes back from the backup. A kill or power
// cut in 4 leaves the file torn (new bytes in front, old behind, or any
// mix of their blocks) with the whole old picture in the backup beside it.
//
// In place without a backup (a folder we may not write to, or a stale
// backup not proven the file's holding the backup's name): the old bytes
// are read into memory before step 4 and put back after a reported
// failure, their room counted in step 2. A file we may write but not read
// has no bytes to keep: its room and size limit are made sure of, a signal
// never fails a call, but a disk that then fails the write, the cut or the
// flush leaves the new picture or a torn one, reported as a write error. A kill or power
// cut between the write and the cut of a shorter picture leaves the new
// picture followed by the end of the old one; nothing mends that.
//
// Our files
// =========
//
// All are hidden and start with ".pixalune-":
//   .pixalune-<pid>-<clock>-<n>.tmp   a new file not yet in place (0600 until
//                                     it is locked, then the mode it is to have)
//   .pixalune-<inode>-<birth>.bak     the backup of the file with that inode
//                                     (and birth time, 0 where none is kept)
// Each is locked (flock) by its writer for as long as it lives, so one that
// can be locked has no writer left.
//
// Who may clean up what, and when
// ===============================
//
// A .tmp is removed by anyone who takes its lock and finds it still at its
// name. Its writer may have made it and not yet locked it, so the name
// goes while the lock is held: the sweep renames the file to a .tmp name
// of its own, closes it and only then removes that name (R5). A writer
// that then gets its lock finds its name no longer leads to its file, and
// makes another; once its lock is held, no sweep touches its file. A
// writer that finds its new file locked already (a sweep, or someone who
// may open any file here) leaves it to them and makes another.
//
// A new name is given without replacing: renameat2(RENAME_NOREPLACE), or
// a link where the file system lacks that rename (ntfs-3g). A file that
// took the name since it was found free is then treated as any existing
// file, under its lock. Where neither exists (FAT and exFAT through FUSE)
// the name is looked at just before the rename, the one window left.
//
// A leftover is acted on only where it is provably ours (Provenance.h):
// a regular file; a .bak besides of our effective user's, writable by
// nobody else and with one name, as we make it (one named by a link keeps
// its .tmp's name too until the sweep, which takes the .tmp files first,
// removes that), on the device of the file its name binds it to (the
// inode, and the birth time where the file system keeps one); a
// .tmp, in a folder others may write to, of our effective user's (in any
// other folder only we and root make names, and a .tmp of ours may have
// the owner of the file it was to replace). Anything else with a name of
// ours stays, untouched.
//
// A .bak of ours is acted on only by someone holding its lock and the lock
// of the output it belongs to (or, where no output is left to lock, its
// lock alone), so neither its writer nor anyone else is using either. That
// one reads it whole and compares, byte by byte, against it the file it
// names: a name in the folder leading to its inode on its device, with its
// birth time where one is recorded.
//   - the file is no longer than the longer picture and no shorter than the
//     shorter, and each byte is the old one, the new one, or zero (a block
//     not yet on the disk after a power cut): the file is ours, old or torn
//     or new. A whole new picture is flushed and kept, anything else gets
//     the old bytes back; then the backup goes.
//   - the very file (same inode and a birth time that the file system
//     keeps) holds anything else: someone wrote it since, and every one of
//     its names shows their picture. The file is left alone (R1); the
//     backup goes, since no torn copy remains (R3).
//   - nothing is at the recorded name, and no name in the folder leads to
//     the file it names: the name was removed while a copy of the file may
//     be torn under another name (R3). The old picture comes back at the
//     name, as a new file that replaces nothing, and then the backup goes.
//   - anything else (another file at the recorded name, which the record
//     names by name alone and so never proves ours; the inode matched only
//     by number): the backup stays, untouched, for whoever can tell.
// A backup proven to be the file's that could not be mended (no room)
// stays until the file's writer has made the file whole and new under all
// its names; that writer then removes it.
// The writer of a file does this for its own backup first (step 1); the
// sweep does it for every backup in the folder whose output nobody holds,
// once per run before the run's first read (R5), and a single save does it
// before its write.
//
// Who else writes in the folder
// =============================
//
// The threat model. Four kinds of writer may meet in a destination:
//   - another writer of ours, a run or a single save, in this process or
//     another, into the same folder or onto the same file. Writers of one
//     file take turns by its lock (R4); a sweep takes a .tmp's name only
//     under its lock (above), and never touches a live writer's files.
//   - other programs of this user, which may rewrite, rename, remove or
//     lock an output at any moment. What they put at a name is theirs: a
//     new name never replaces it, a rewrite waits for their lock, and a
//     leftover goes back only into a file that provably still holds what a
//     killed writer of ours left there (R1).
//   - other users, where the folder lets them make names: a folder of
//     someone else's, one its group or everyone may write to, a sticky
//     1777 one. Where everyone may write, a file or link of theirs at an
//     output's name is left to them (R8), and a link of theirs in the
//     source tree is not followed (FileCollector.h). They can read every
//     name, inode and birth time, and make a file with any name and any
//     content, so neither a leftover's name nor
//     its record proves anything; only what they cannot give a file does:
//     our owner, and no write access for them (the proof above). What they
//     can still do is theirs to do anyway: remove or rename our files where
//     the folder is not sticky; lock an output, which then fails as R4
//     says; lock a new file of ours where they may open it, which sends
//     its writer to another name (R4); or put a file at a backup's name,
//     which sends the rewrite of that file on without a backup, as in a
//     folder we may not write to. A backup of ours they link elsewhere
//     (fs.protected_hardlinks=0) has two names, and is not ours any more.
//   - root, and this program run by another user: their leftovers are not
//     ours, and stay for their own next run.
// Where a backup of ours cannot be proven, it stays, hidden, with the old
// picture at its start, until it is removed by hand: on a file system
// without birth times, one whose file holds another picture now (it may be
// a new file that got the inode, while the torn one lives on elsewhere);
// on a mount that shows every file writable by all (FUSE mounts of NTFS,
// exFAT and FAT without a umask), every one. A .tmp of ours that a kill
// left in a shared folder, after it was given the owner of the file it was
// to replace, stays until that owner removes it.
//
// File systems. ext2 and ext4, XFS, btrfs and tmpfs keep birth times,
// unnamed files (O_TMPFILE), RENAME_NOREPLACE, owners and modes, and flock
// locks. ntfs-3g, exfat-fuse and FAT through FUSE keep none of
// the first three: new files there have a hidden name while they are
// written, birth times read 0, a new name is given by a link (ntfs-3g) or
// after a look just before the rename (exFAT, FAT: the one window where a
// file that appears meanwhile is replaced), and the kernel keeps their
// flock locks among the processes of this machine. Only assumed, never
// tried: NFS and CIFS, which take the same calls as a FUSE file system
// (no unnamed files; NFS renames an open file it is asked to remove, as
// FUSE does, hence R5), whose locks may not reach other machines, and
// whose owners may be mapped (root's files squashed to nobody are not
// ours, and stay).

// Why each step is safe
// =====================
//
// Until step 3 is complete nothing of the old file has changed. From step
// 4 until the backup is removed, the backup is named, flushed and locked,
// and the file is locked: a sweep leaves both alone, the next writer of the
// file waits. The backup goes only once the file is whole (new and flushed,
// or old again). A .tmp never holds anything the output lacks.
//
// What is not covered: a file system that keeps no flock locks (two of our
// writers rewriting one file in place at once may then mix their bytes);
// a disk filled by another program between the check in step 4 and the
// write, or by one whose writes the file system does not count yet; a new
// name, which is not flushed (a power cut soon after may leave it empty,
// with nothing old lost); a backup that cannot be proven (above), which
// stays, hidden, with the old picture in it; attributes we cannot see,
// which a rename drops (trusted.* ones are listed to root alone); the
// kernel's own (IMA's and EVM's hashes, a capability, which any write
// clears), left to the kernel.

// The crash table
// ===============
//
// Every call below is made relative to the folder opened once (R9). An
// old file that is a source of the run (R7) takes the rows of "By rename"
// even with other names; where those fail before the rename it keeps
// what it had, as their K rows say, and fails. A file refused by R8 is
// refused at the first fstatat, or at the fstat after its flock, before
// anything is made.
//
// Each way of writing by its calls, in their order: what is on the disk if
// the process is killed right after the call (K), or the power goes (P),
// and what the next writer of the file or sweep of the folder does. The
// tests that kill a writer at each of its calls show every K row: in
// tst_save killedAtEveryCall (a row per way, and "… dated" rows for
// futimens), in tst_writerecovery
// recoveryKilledAtEveryCall (the recovery itself), and kill_test.sh
// (whole runs on ext4 and tmpfs). No test cuts the power: the P rows rest
// on the flushes, whose order tst_save flushedBeforeReplacing and
// tst_writefailures aFolderOpenedOnlyAsAPath show.
//
// By rename, through an unnamed file (O_TMPFILE); killedAtEveryCall "new
// name", "rename over another user's file":
//   openat(O_TMPFILE), flock, fchown, the attribute calls (flistxattr,
//   fgetxattr, fsetxattr, fremovexattr), fchmod, write, futimens (only
//   where a date is asked for)
//       K, P: the old file, or no file; the unnamed one is freed by the
//       kernel. Nothing to do.
//   fsync (only where an old file is replaced)
//       as above.
//   linkat, to the name where it is free (never replacing)
//       K: the new picture. P: a new name is not flushed; it may be
//       missing or empty, with nothing old lost.
//   linkat to a hidden .tmp, where an old file is replaced
//       K: the old picture, and a complete .tmp whose lock went with us.
//       P: the same, or no .tmp. The next sweep removes the .tmp.
//   renameat over the name
//       K: the new picture. P: the old or the new picture, both flushed.
// By rename, through a named .tmp (no unnamed files); killedAtEveryCall
// "… no unnamed files":
//   openat(O_CREAT | O_EXCL), flock (never waiting), fstatat, fchmod
//   (its mode, once locked), fchown, the attribute calls, fchmod, write,
//   futimens, fsync
//       K: the old file or none, and an unlocked .tmp, empty or in part.
//       P: the same, or no .tmp. The next sweep removes the .tmp.
//   renameat over an old file; renameat2(RENAME_NOREPLACE) or linkat to a
//   free name
//       K: the new picture (after linkat also the .tmp, for the sweep).
//       P: the old or the new picture where one was replaced; a new name
//       as above.
// In place, with a backup (the steps above); killedAtEveryCall "in place,
// backup: …", and the torn file in tst_writerecovery's tests:
//   flock on the file, the recovery of an earlier backup (below)
//       K, P: the file as it was.
//   fallocate, fstatvfs (step 2)
//       K, P: the old picture, with any blocks reserved past its end kept
//       until the file is next written. Nothing to do.
//   openat(O_TMPFILE), flock, fchown, fremovexattr (an inherited ACL),
//   fchmod, copy_file_range, write, fsync (the backup, unnamed)
//       K, P: the old picture; the unnamed backup is freed.
//   linkat (the backup named), fsync of the folder or syncfs
//       K: the old picture and the backup. P: the same, or no backup. The
//       next writer or sweep finds the file old, puts the same bytes back
//       and removes the backup.
//   where there are no unnamed files ("in place, backup: no unnamed
//   files"), the backup is first a hidden .tmp: openat(O_CREAT | O_EXCL),
//   flock, fstatat and the calls above, then renameat2(RENAME_NOREPLACE)
//   to its name, or linkat and, once it is closed, unlinkat of the .tmp
//       K before the name: the old picture and an unlocked .tmp, which the
//       next sweep removes. After it: as after linkat above, with the .tmp
//       as well after a link, for the sweep.
//   fstatvfs (step 4), pwrite, ftruncate
//       K: the file torn, old or new, and the backup. P: any mix of old,
//       new and zeroed blocks, and the backup (its name flushed). The
//       next writer or sweep puts the old picture back, or keeps a new
//       one that is whole, and removes the backup.
//   fsync of the file
//       K, P: the new picture, and the backup: kept, flushed, the backup
//       removed.
//   futimens (only where a date is asked for), not flushed
//       K: the new picture with that date, and the backup. P: the same, or
//       its date the time it was written.
//   close, unlinkat of the backup
//       K: the new picture. P: the new picture, maybe the backup's name
//       again, removed by the next writer or sweep as above.
// In place, without a backup; killedAtEveryCall "in place, no backup: …",
// and for reported failures tst_writefailures aFailingCallWithoutABackup:
//   flock, fallocate, fstatvfs, pread (the old bytes into memory)
//       K, P: the old picture.
//   pwrite
//       K: the new picture in front, the old one's rest behind where the
//       old was longer. P: any mix of old, new and zeroed blocks. Nothing
//       is left to mend it: the limit the README states.
//   ftruncate, fsync
//       K: the new picture. P: as after pwrite.
//   futimens (only where a date is asked for), not flushed
//       K: the new picture with that date. P: the same, or its date the
//       time it was written.
// After any way, where a date is asked for and the file is closed:
//   fstatat; where the date was lost, openat, futimens, close, fstatat
//       K: the new picture, dated or with the time it was written. P: the
//       same. Nothing to do.
// The sweep and the recovery of a backup; recoveryKilledAtEveryCall, and
// the next write after each kill in killedAtEveryCall:
//   openat, readdir of the folder; openat, flock, fstatat of each leftover;
//   pread of a backup and of its file
//       K, P: nothing changed.
//   renameat2 of a .tmp to a name of the sweep's own, close, unlinkat
//       K, P: the .tmp under either name, or gone; the next sweep removes
//       it.
//   pwrite, ftruncate of the old bytes over a torn file
//       K: still torn, between the backup's pictures, with the backup.
//       P: any mix of those blocks. The next one mends it again.
//   fsync of the mended file
//       K, P: the old picture (or the whole new one, flushed), and the
//       backup; the next one finds it so and removes the backup.
//   openat(O_TMPFILE), write, fsync, linkat (the old picture given back at
//   its removed name)
//       K, P: before linkat no name, after it the old picture and the
//       backup, removed by the next one, which finds it old.
//   close, unlinkat of the backup
//       K, P: done, or the backup found again as above.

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
