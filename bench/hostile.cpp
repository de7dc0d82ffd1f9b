// SPDX-License-Identifier: GPL-3.0-or-later
// What crafted files cost next to genuine large ones: each file goes
// through the per-file path of a run (load, draw at 200 x 240, compress) in
// a fresh process, judged against the machine's real memory budget, and the
// table gives its outcome, the conversion's seconds, the process's peak
// resident memory and how far that grew above the process at its start. A
// case still running at the time limit is stopped.
//
//   build/pixalune-bench-hostile [--photo FILE.jpg] [--limit SECONDS] [--keep DIR] [--only TEXT]
//
// The genuine pictures start from a photograph (a KDE wallpaper serves;
// without one a textured stand-in is made) enlarged to 6400 x 4000; next to
// them, files that hold far less than a bit a block and still convert, as
// a broken download of a photograph and flat pictures in arithmetic coding
// up to 256 MiB to decode, and floods of near-empty progressive scans
// behind claims of 28000 x 28000.
#include "JpegFixtures.h"

#include "Failure.h"
#include "PictureFile.h"
#include "ScaleToJpeg.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using fixtures::Bytes;

namespace {

using Clock = std::chrono::steady_clock;

long peakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's side: one conversion. On stdout the memory it started with,
// at once, so a stopped child still tells it; then seconds and outcome.
int convertOne(const char *path)
{
    std::printf("%ld\n", peakKiB());
    std::fflush(stdout);
    const auto start = Clock::now();
    QString outcome = QStringLiteral("converted");
    try {
        const pixalune::Picture picture = pixalune::loadPicture(path);
        pixalune::Surface surface;
        pixalune::JpegImage jpeg;
        pixalune::scaleToJpeg(picture, surface, 200, 240, 90, jpeg);
    } catch (const pixalune::Failure &failure) {
        outcome = failure.message();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.2f\t%s\n", seconds, outcome.toUtf8().constData());
    return 0;
}

struct Measured {
    QString outcome;
    double seconds = 0;
    double peakMiB = 0;
    double grownMiB = 0; // above the process's own start, Qt and libjpeg loaded
};

Measured measure(const std::string &path, double limitSeconds)
{
    int out[2];
    if (::pipe(out) != 0)
        std::exit(1);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/proc/self/exe", "pixalune-bench-hostile", "--convert", path.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    rusage usage{};
    bool stopped = false;
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::duration<double>(Clock::now() - start).count() > limitSeconds && !stopped) {
            ::kill(child, SIGKILL);
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Measured m;
    m.peakMiB = double(usage.ru_maxrss) / 1024.0;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    QByteArray text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(out[0]);
    const qsizetype newline = text.indexOf('\n');
    m.grownMiB = m.peakMiB - text.left(newline).toDouble() / 1024.0;
    text = text.mid(newline + 1);
    if (stopped) {
        m.outcome = QStringLiteral("stopped at the %1 s limit").arg(limitSeconds);
    } else if (WIFSIGNALED(status)) {
        m.outcome = QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    } else {
        const qsizetype tab = text.indexOf('\t');
        m.seconds = text.left(tab).toDouble();
        m.outcome = QString::fromUtf8(text.mid(tab + 1).trimmed());
    }
    return m;
}

// A textured stand-in for a photograph: soft shapes over several scales
// and a little grain, so it compresses about as a photo does.
QImage standInPhoto()
{
    QImage image(1600, 1000, QImage::Format_RGB888);
    std::uint32_t seed = 12345;
    auto grain = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 28) - 8;
    };
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const double u = x / 1600.0;
            const double v = y / 1000.0;
            const double wave = std::sin(u * 9 + std::sin(v * 7)) * std::cos(v * 11 - u * 3);
            const double fine = std::sin(u * 180 + v * 40) * std::sin(v * 230 - u * 60);
            const int base = int(110 + 60 * wave + 20 * fine);
            row[3 * x] = uchar(std::clamp(base + 40 * v + grain(), 0.0, 255.0));
            row[3 * x + 1] = uchar(std::clamp(base * 0.8 + 50 * u + grain(), 0.0, 255.0));
            row[3 * x + 2] = uchar(std::clamp(base * 0.6 + 80 * (1 - v) + grain(), 0.0, 255.0));
        }
    }
    return image;
}

Bytes encoded(const QImage &rgb, bool progressive)
{
    return fixtures::makeJpeg({.width = rgb.width(),
                               .height = rgb.height(),
                               .quality = 90,
                               .progressive = progressive,
                               .sample = [&rgb](int x, int y, int c) { return rgb.constScanLine(y)[3 * x + c]; }});
}

// Streams the flat picture out row by row: no 430 MB source buffer.
Bytes flatPicture(int side, bool progressive = false)
{
    return fixtures::makeJpeg({.width = side,
                               .height = side,
                               .quality = 75,
                               .progressive = progressive,
                               .sample = [](int, int, int c) { return std::uint8_t(c == 0 ? 200 : c == 1 ? 120 : 40); }});
}

// A flat picture in arithmetic coding: a few hundred bytes at any size.
Bytes arithmeticFlat(int width, int height, int components = 3, bool progressive = false)
{
    return fixtures::makeJpeg({.width = width,
                               .height = height,
                               .components = components,
                               .quality = 90,
                               .progressive = progressive,
                               .arithmetic = true,
                               .sample = fixtures::flatSample});
}

Bytes firstBytes(const Bytes &jpeg, std::size_t count)
{
    return Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(std::min(count, jpeg.size())));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--convert") == 0)
        return convertOne(argv[2]);
    QString photoPath;
    QString keep;
    QString only; // runs the cases whose name holds it
    double limit = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--photo") == 0)
            photoPath = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--limit") == 0)
            limit = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = QString::fromLocal8Bit(argv[i + 1]);
    }

    const Bytes tiny = fixtures::makeJpeg({.width = 48, .height = 40, .quality = 90, .sample = fixtures::uniqueSample});
    const Bytes tinyProgressive = fixtures::makeJpeg({.width = 16, .height = 16, .progressive = true});
    // About 5 KB of scan data claiming 4000 x 4000, 96 MB to decode: taken
    // as a file cut short.
    const Bytes fiveKiB = fixtures::withSize(fixtures::makeJpeg({.width = 88, .height = 88, .progressive = true}), 4000, 4000);
    const Bytes flat = flatPicture(12000);
    QImage photo = photoPath.isEmpty() ? standInPhoto()
                                       : fixtures::decodeWithLibrary(fixtures::readFile(photoPath));
    photo = photo.scaled(6400, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB888);
    const Bytes large = encoded(photo, false);
    const Bytes largeProgressive = encoded(photo, true);
    photo = QImage();
    // A broken download: the first 5 KB of a 6000 x 4000 photograph.
    const Bytes download = firstBytes(
        fixtures::makeJpeg({.width = 6000, .height = 4000, .quality = 90, .sample = fixtures::textureSample}), 5120);
    const Bytes downloadProgressive = firstBytes(
        fixtures::makeJpeg(
            {.width = 6000, .height = 4000, .quality = 90, .progressive = true, .sample = fixtures::textureSample}),
        5120);
    // Each of these needs just under 256 MiB to decode.
    const Bytes arithmeticLimit = arithmeticFlat(9400, 9500);
    const Bytes arithmeticLimitProgressive = arithmeticFlat(8000, 5500, 3, true);
    // About 1 MB in ten scans of a textured picture, claiming 28000 x 28000
    // (2.4 GB of coefficients), then 489 empty scans.
    const Bytes textured = fixtures::makeJpeg(
        {.width = 1600, .height = 1600, .quality = 90, .progressive = true, .sample = fixtures::textureSample});
    const auto flood28000 = [](const Bytes &jpeg) {
        return fixtures::withEmptyScans(fixtures::withSize(jpeg, 28000, 28000), 489);
    };

    struct Case {
        const char *name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"claims 65500 x 65500", fixtures::withSize(tiny, 65500, 65500)},
        {"claims 30000 x 30000", fixtures::withSize(tiny, 30000, 30000)},
        {"claims 10000 x 10000", fixtures::withSize(tiny, 10000, 10000)},
        // Its own ten scans and 489 empty ones: just under the scan limit.
        {"30000^2, 499 scans, 489 empty", fixtures::withEmptyScans(fixtures::withSize(tinyProgressive, 30000, 30000), 489)},
        {"30000^2, 5000 empty scans", fixtures::withEmptyScans(fixtures::withSize(tinyProgressive, 30000, 30000), 5000)},
        {"5 KB claiming 4000 x 4000", fiveKiB},
        {"5 KB, 4000^2, 480 empty scans", fixtures::withEmptyScans(fiveKiB, 480)},
        {"flat 4000^2 progr. + 480 empty", fixtures::withEmptyScans(flatPicture(4000, true), 480)},
        {"flat 12000 x 12000", flat},
        {"flat 12000^2 cut at 20%", fixtures::cut(flat, 0.2)},
        {"photo 6400 x 4000", large},
        {"photo progressive", largeProgressive},
        {"photo arithmetic", fixtures::recoded(large, fixtures::Scans::Sequential, true)},
        {"photo progr. arithmetic", fixtures::recoded(large, fixtures::Scans::Progressive, true)},
        {"photo cut at 20%", fixtures::cut(large, 0.2)},
        {"photo progr. cut at 20%", fixtures::cut(largeProgressive, 0.2)},
        {"photo progr. + 480 empty", fixtures::withEmptyScans(largeProgressive, 480)},
        {"28000^2 progr. 1 MB, 499 scans", flood28000(textured)},
        {"28000^2 arith. 1 MB, 499 scans", flood28000(fixtures::recoded(textured, fixtures::Scans::Progressive, true))},
        {"arith. 8000x5500 + 489 empty", fixtures::withEmptyScans(arithmeticLimitProgressive, 489)},
        {"photo 6000x4000, first 5 KB", download},
        {"photo progr. 6000x4000, 5 KB", downloadProgressive},
        {"arith. flat 2000 x 1500", arithmeticFlat(2000, 1500)},
        {"arith. flat 9400 x 9500", arithmeticLimit},
        {"arith. flat gray 16384^2", arithmeticFlat(16384, 16384, 1)},
        {"arith. flat progr. 8000 x 5500", arithmeticLimitProgressive},
        {"arith. 8000x5500 each coeff.",
         fixtures::recoded(arithmeticLimitProgressive, fixtures::Scans::EachCoefficient, true)},
    };

    QTemporaryDir scratch;
    const QString folder = keep.isEmpty() ? scratch.path() : keep;
    QDir().mkpath(folder);
    std::printf("%-30s %11s  %-38s %8s %9s %9s\n", "file", "bytes", "outcome", "seconds", "peak MiB", "grew MiB");
    for (const Case &c : cases) {
        if (!QString::fromLatin1(c.name).contains(only))
            continue;
        const QString path = QDir(folder).filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".jpg");
        fixtures::writeFile(path, c.bytes);
        const Measured m = measure(fixtures::nativePath(path), limit);
        std::printf("%-30s %11zu  %s %8.2f %9.0f %9.0f\n", c.name, c.bytes.size(),
                    m.outcome.leftJustified(38).toUtf8().constData(), m.seconds, m.peakMiB, m.grownMiB);
        std::fflush(stdout);
    }
    return 0;
}
