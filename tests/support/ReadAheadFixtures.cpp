// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadAheadFixtures.h"

#include "Failure.h"
#include "PictureFile.h"
#include "ScaleToJpeg.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QStringList>

#include <sys/stat.h>

using namespace pixalune;

namespace fixtures {

// SHA-1 over the surface's bytes (stride times height, row padding included), the encoded stream
// and the pixels the JpegImage keeps, written as "WxH <hex>". A Failure at any step becomes its
// message, so failing files compare by message. held is set only on success.
QString outcomeOf(const std::function<Prepared()> &take, Picture *held)
{
    try {
        Prepared prepared = take();
        Surface surface;
        JpegImage jpeg;
        scaleToJpeg(prepared.picture, surface, kTarget.width, kTarget.height, kTarget.quality, jpeg,
                    prepared.conversion.get());
        if (held)
            *held = prepared.picture;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(surface.bits()),
                                    qsizetype(surface.stride() * std::size_t(surface.height()))));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(jpeg.streamData()), qsizetype(jpeg.streamSize())));
        // The object's own copy of the pixels.
        const Surface &copy = jpeg.pixels();
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(copy.bits()),
                                    qsizetype(copy.stride() * std::size_t(copy.height()))));
        return QStringLiteral("%1x%2 %3").arg(prepared.picture.width()).arg(prepared.picture.height())
            .arg(hash.result().toHex());
    } catch (const Failure &failure) {
        return failure.message();
    }
}

QString loadedOutcome(const std::string &source)
{
    // No Conversion is passed, so scaleToJpeg does all the work at this turn.
    return outcomeOf([&] { return Prepared{loadPicture(source), nullptr}; });
}

Bytes plainJpeg(int width, std::uint8_t level)
{
    return makeJpeg({.width = width, .height = 24, .sample = [level](int x, int y, int c) {
                         // Values wrap at 256: level 20, x 3, y 1, channel 2 gives 20 + 3 + 2 + 80
                         // = 105.
                         return std::uint8_t(level + x + 2 * y + 40 * c);
                     }});
}

ino_t inodeOf(const std::string &path)
{
    struct stat st {};
    // 0 when stat fails.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void ReadAheadFixture::writePlainFiles(int count, FileList &sources, std::vector<std::string> &outputs) const
{
    // File i is 30+i pixels wide at level 20*i. Its output lies under out/, which is not made
    // here.
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        writeFile(dir_->filePath(name), plainJpeg(30 + i, std::uint8_t(i * 20)));
        sources.push_back(path(name));
        outputs.push_back(path("out/" + name));
    }
}

QString ReadAheadFixture::differenceFromLoadingEach(const FileList &sources, const std::vector<std::string> &outputs,
                                                    int decoders, std::size_t *running)
{
    QStringList expected, taken;
    // The expected outcomes are all computed before the ReadAhead exists, so no decoder runs
    // alongside them.
    for (const std::string &source : sources)
        expected << loadedOutcome(source);
    ReadAhead readAhead(sources, outputs, decoders, kTarget);
    if (running)
        *running = readAhead.decodersRunning();
    // Taken in order, one at a time. On a mismatch the report gives each side one outcome per
    // line.
    for (std::size_t i = 0; i < sources.size(); ++i)
        taken << outcomeOf([&] { return readAhead.take(i); });
    return taken == expected ? QString() : taken.join('\n') + "\ninstead of\n" + expected.join('\n');
}

} // namespace fixtures
