// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScratchFileSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The tool's exit status, -1 where it could not be run; its output in `out`.
int run(const QString &program, const QStringList &arguments, QString *out = nullptr)
{
    // stdout and stderr are merged into one output. -1 covers a tool that never starts, runs past
    // 60 seconds or crashes.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(60000))
        return -1;
    if (out)
        *out = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString tool(const QString &name)
{
    // Only these folders are searched, not PATH. The result is empty when the tool is in none of
    // them.
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
}

} // namespace

QString ScratchFileSystem::name(Kind kind)
{
    switch (kind) {
    case Kind::Ext2: return QStringLiteral("ext2");
    case Kind::Ext4: return QStringLiteral("ext4");
    case Kind::Btrfs: return QStringLiteral("btrfs");
    case Kind::Ntfs3g: return QStringLiteral("ntfs-3g");
    case Kind::ExfatFuse: return QStringLiteral("exfat-fuse");
    case Kind::FuseFat: return QStringLiteral("fusefat");
    }
    return {};
}

// Each step that cannot be done sets skipReason_ and returns, leaving mounted_ false. The
// destructor then only detaches a loop device if one was attached.
ScratchFileSystem::ScratchFileSystem(Kind kind, int mebibytes) : kind_(kind)
{
    if (::geteuid() != 0) {
        skipReason_ = QStringLiteral("making and mounting a file system needs the tests to run as root");
        return;
    }
    if (!dir_.isValid()) {
        skipReason_ = QStringLiteral("no temporary folder for the image");
        return;
    }
    // Others (nobody, for the tests that write as nobody) must reach it.
    QFile::setPermissions(dir_.path(), QFileDevice::Permissions(0x7755));
    image_ = dir_.filePath("image");
    mountPoint_ = dir_.filePath("mnt");
    QDir().mkpath(mountPoint_);
    {
        QFile image(image_);
        // The size in MiB shifted by 20: 64 gives 67108864 bytes. The inner scope closes the file
        // before mkfs opens it.
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(mebibytes) << 20)) {
            skipReason_ = QStringLiteral("cannot make the image file");
            return;
        }
    }
    // ntfs-3g and fusefat open the image file themselves. ext2, ext4 and btrfs go through mount -o
    // loop and exFAT through losetup, so only those need loop devices.
    const bool fuse = kind == Kind::Ntfs3g || kind == Kind::ExfatFuse || kind == Kind::FuseFat;
    if (fuse && !QFile::exists("/dev/fuse")) {
        skipReason_ = QStringLiteral("no /dev/fuse for ") + name(kind);
        return;
    }
    const bool needsLoop = kind != Kind::Ntfs3g && kind != Kind::FuseFat;
    if (needsLoop && !QFile::exists("/dev/loop-control")) {
        skipReason_ = QStringLiteral("no loop devices for ") + name(kind);
        return;
    }
    QString mkfs, output;
    QStringList mkfsArguments;
    switch (kind) {
    case Kind::Ext2:
    case Kind::Ext4:
        // No blocks kept for root: a full disk is then full to everyone.
        mkfs = tool(kind == Kind::Ext2 ? "mkfs.ext2" : "mkfs.ext4");
        // -F lets mkfs work on a plain file rather than a block device.
        mkfsArguments = {"-q", "-F", "-m", "0", image_};
        break;
    case Kind::Btrfs:
        mkfs = tool("mkfs.btrfs");
        mkfsArguments = {"-q", "-f", image_};
        break;
    case Kind::Ntfs3g:
        mkfs = tool("mkfs.ntfs");
        mkfsArguments = {"-q", "-F", "-f", image_};
        break;
    case Kind::ExfatFuse:
        mkfs = tool("mkfs.exfat");
        mkfsArguments = {image_};
        break;
    case Kind::FuseFat:
        mkfs = tool("mkfs.fat");
        mkfsArguments = {image_};
        break;
    }
    // Each FUSE kind is mounted by its own program, the rest by mount.
    const QString mounter = kind == Kind::Ntfs3g      ? tool("ntfs-3g")
                            : kind == Kind::ExfatFuse ? tool("mount.exfat-fuse")
                            : kind == Kind::FuseFat   ? tool("fusefat")
                                                      : tool("mount");
    if (mkfs.isEmpty() || mounter.isEmpty()) {
        skipReason_ = name(kind) + QStringLiteral(": its mkfs or mount tool is not installed");
        return;
    }
    if (run(mkfs, mkfsArguments, &output) != 0) {
        skipReason_ = name(kind) + QStringLiteral(": mkfs failed: ") + output;
        return;
    }
    QString source = image_;
    // losetup -f --show prints the device it attached, which becomes the mount source. On failure
    // its output is the skip reason.
    if (kind == Kind::ExfatFuse) {
        // exfat-fuse takes only a block device.
        if (run(tool("losetup"), {"-f", "--show", image_}, &loopDevice_) != 0) {
            skipReason_ = QStringLiteral("no free loop device: ") + loopDevice_;
            loopDevice_.clear();
            return;
        }
        source = loopDevice_;
    }
    QStringList mountArguments;
    if (kind == Kind::Ext2 || kind == Kind::Ext4 || kind == Kind::Btrfs)
        mountArguments = {"-o", "loop", "-t", name(kind), source, mountPoint_};
    else if (kind == Kind::FuseFat)
        // Read-only unless asked.
        mountArguments = {"-o", "rw+", "-o", "allow_other", source, mountPoint_};
    else
        mountArguments = {"-o", "allow_other", source, mountPoint_};
    if (run(mounter, mountArguments, &output) != 0) {
        skipReason_ = name(kind) + QStringLiteral(": cannot mount: ") + output;
        return;
    }
    mounted_ = true;
}

ScratchFileSystem::~ScratchFileSystem()
{
    // A busy mount point falls back to a lazy unmount. The loop device is detached only after
    // that.
    if (mounted_ && run(tool("umount"), {mountPoint_}) != 0)
        run(tool("umount"), {"-l", mountPoint_});
    if (!loopDevice_.isEmpty())
        run(tool("losetup"), {"-d", loopDevice_});
}

qint64 ScratchFileSystem::freeBytes() const
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(mountPoint_).constData(), &fs) != 0)
        return -1;
    // Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 gives
    // 4096000. -1 when statvfs fails.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

bool ScratchFileSystem::fill(qint64 leave)
{
    const QByteArray path = QFile::encodeName(filePath(".filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return false;
    // Large pieces while far from the goal, then blocks: the file system
    // rounds what it gives to blocks of its own. btrfs counts what is
    // written as taken only once its transaction is committed, which a
    // flush of the file alone does not do.
    const QByteArray chunk(4 << 20, 'F');
    for (qint64 free = freeBytes(); free > leave; free = freeBytes()) {
        // Half the remaining gap rounded down to 512, then kept between 512 and 4 MiB. Free 10 MiB
        // with leave 1 MiB gives 4718592, cut to 4194304. A gap of 1000 gives 0, raised to 512.
        // The last step may take free below leave.
        const qint64 step = std::clamp<qint64>((free - leave) / 2 / 512 * 512, 512, chunk.size());
        // A failed or empty write, as on a full disk, ends the loop.
        if (::write(fd, chunk.constData(), size_t(step)) <= 0)
            break;
        if (kind_ == Kind::Btrfs)
            ::syncfs(fd);
        else if (step < chunk.size())
            ::fsync(fd);
    }
    ::close(fd);
    ::sync();
    // True only when statvfs works and free space is at most leave. The file is opened for
    // appending, so a second call adds to it.
    return freeBytes() <= leave && freeBytes() >= 0;
}

// Exactly one of fs_ and tmp_ is made: a mounted scratch file system of that kind, or a plain
// temporary folder.
ScratchPlace::ScratchPlace(const std::optional<ScratchFileSystem::Kind> &kind)
{
    if (kind)
        fs_ = std::make_unique<ScratchFileSystem>(*kind);
    else
        tmp_ = std::make_unique<QTemporaryDir>();
}

QStringList entriesOf(const QString &folder)
{
    // Names only, hidden and system entries included, without "." and "..".
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
