// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small file system of one kind, made in an image file and mounted for
// one test: ext2, ext4 and btrfs on a loop device, NTFS through ntfs-3g,
// exFAT through exfat-fuse and FAT through fusefat. Unmounted and removed
// when it goes, whatever the test did.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class ScratchFileSystem {
public:
    enum class Kind { Ext2, Ext4, Btrfs, Ntfs3g, ExfatFuse, FuseFat };

    // btrfs takes no image smaller than about 110 MiB.
    ScratchFileSystem(Kind kind, int mebibytes = 8);
    ~ScratchFileSystem();
    ScratchFileSystem(const ScratchFileSystem &) = delete;
    ScratchFileSystem &operator=(const ScratchFileSystem &) = delete;

    // Empty once mounted; else why it could not be, for QSKIP.
    const QString &skipReason() const { return skipReason_; }
    // Where it is mounted.
    QString root() const { return mountPoint_; }
    QString filePath(const QString &name) const { return mountPoint_ + '/' + name; }

    // Fills the file system with a file of ours until only about `leave`
    // bytes are free to an unprivileged user.
    bool fill(qint64 leave);
    qint64 freeBytes() const;

    static QString name(Kind kind);

private:
    Kind kind_;
    QTemporaryDir dir_;
    QString image_, mountPoint_, loopDevice_;
    QString skipReason_;
    bool mounted_ = false;
};

// Where one test row writes: a scratch file system of the kind, or a
// temporary folder where none is given.
class ScratchPlace {
public:
    explicit ScratchPlace(const std::optional<ScratchFileSystem::Kind> &kind);

    // Empty where it could be had; else why not, for QSKIP.
    QString skipReason() const { return fs_ ? fs_->skipReason() : QString(); }
    QString root() const { return fs_ ? fs_->root() : tmp_->path(); }

private:
    std::unique_ptr<ScratchFileSystem> fs_;
    std::unique_ptr<QTemporaryDir> tmp_;
};

// Every name in the folder, hidden ones included, sorted.
QStringList entriesOf(const QString &folder);
