// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small file system of one kind, made in an image file and mounted for
// one test: ext2 and ext4 on a loop device, NTFS through ntfs-3g and exFAT
// through exfat-fuse. Unmounted and removed when it goes, whatever the
// test did.

#include <QString>
#include <QTemporaryDir>

class ScratchFileSystem {
public:
    enum class Kind { Ext2, Ext4, Ntfs3g, ExfatFuse };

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
    QTemporaryDir dir_;
    QString image_, mountPoint_, loopDevice_;
    QString skipReason_;
    bool mounted_ = false;
};
