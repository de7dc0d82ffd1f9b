// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever runs ahead, a run writes the same bytes, shows the same boxes and
// counts the same pictures as a run that converts one file after another.
// Many small trees, made at random from fixed seeds, hold what is hard to
// get right: names repeated, so that outputs replace one another and the
// sources still to come; the destination inside the source; links to
// outputs and to links at output names; hard links; files missing, failing
// or of every kind the decoder knows.
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "MetadataFixtures.h"
#include "ReadAhead.h"
#include "RunOptions.h"
#include "ScriptedDialogs.h"
#include "TreeContents.h"

#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace pixalune;

Q_DECLARE_METATYPE(pixalune::RunOptions)

namespace {

// One step of making a tree; paths are below the tree's root.
struct Step {
    enum Kind { Folder, File, Link, HardLink } kind;
    QString path;
    QString target;     // a link's target (below the root), or a hard link's file
    QString picture;    // the kind of file
    int width = 0;
    int height = 0;
    int level = 0;
};

struct Tree {
    QString source = QStringLiteral("src/");
    QString destination;
    std::vector<Step> steps;

    QString describe() const
    {
        QStringList lines{QStringLiteral("source %1, destination %2").arg(source, destination)};
        for (const Step &step : steps) {
            switch (step.kind) {
            case Step::Folder:
                lines << QStringLiteral("  folder %1").arg(step.path);
                break;
            case Step::File:
                lines << QStringLiteral("  %1 %2 %3x%4 level %5")
                             .arg(step.path, step.picture)
                             .arg(step.width)
                             .arg(step.height)
                             .arg(step.level);
                break;
            case Step::Link:
                lines << QStringLiteral("  %1 -> %2").arg(step.path, step.target);
                break;
            case Step::HardLink:
                lines << QStringLiteral("  %1 = %2").arg(step.path, step.target);
                break;
            }
        }
        return lines.join('\n');
    }
};

fixtures::Bytes pictureBytes(const Step &step)
{
    const auto sample = [level = step.level](int x, int y, int c) {
        return std::uint8_t(level + 5 * x + 3 * y + 60 * c + ((x * y) & 7));
    };
    fixtures::JpegRecipe recipe{.width = step.width, .height = step.height, .sample = sample};
    if (step.picture == "gray")
        recipe.components = 1;
    else if (step.picture == "cmyk")
        recipe.components = 4;
    else if (step.picture == "progressive")
        recipe.progressive = true;
    else if (step.picture == "arithmetic")
        recipe.arithmetic = true;
    else if (step.picture == "restarts")
        recipe.restartRows = 1;
    else if (step.picture == "2x1 sampling")
        recipe.hSampling = 2, recipe.vSampling = 1;
    else if (step.picture == "empty")
        return {};
    else if (step.picture == "not a JPEG")
        return {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    if (step.picture == "tagged" || step.picture == "bad profile") {
        // A photo as cameras and editors leave it: Adobe RGB, a turned
        // Exif with its thumbnail, XMP and a comment; or one whose profile
        // nothing can read.
        QImage picture(step.width, step.height, QImage::Format_RGB888);
        for (int y = 0; y < step.height; ++y)
            for (int x = 0; x < step.width; ++x)
                picture.setPixel(x, y, qRgb(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2)));
        fixtures::PhotoRecipe photo{.srgb = picture,
                                    .space = fixtures::Space::AdobeRgb,
                                    .profile = fixtures::iccProfile(fixtures::Space::AdobeRgb),
                                    .exif = fixtures::cameraExifWithThumbnail(1 + step.level % 8),
                                    .xmp = {'<', 'x', '/', '>'},
                                    .comment = "differential"};
        if (step.picture == "bad profile")
            photo.profile.resize(100);
        return fixtures::makePhoto(photo);
    }
    fixtures::Bytes bytes = fixtures::makeJpeg(recipe);
    if (step.picture == "cut")
        bytes = fixtures::cut(bytes, 0.4);
    return bytes;
}

// Failures end a run, so they are rare enough that most runs go through.
QString randomPictureKind(QRandomGenerator &random)
{
    static const std::vector<std::pair<const char *, int>> kinds = {
        {"colour", 30}, {"gray", 8},  {"progressive", 8}, {"arithmetic", 4}, {"restarts", 4},
        {"2x1 sampling", 4}, {"cmyk", 4}, {"cut", 4}, {"empty", 1}, {"not a JPEG", 1},
        {"tagged", 12}, {"bad profile", 1},
    };
    int total = 0;
    for (const auto &kind : kinds)
        total += kind.second;
    int pick = int(random.bounded(total));
    for (const auto &[name, weight] : kinds) {
        if (pick < weight)
            return QString::fromLatin1(name);
        pick -= weight;
    }
    return QStringLiteral("colour");
}

Tree randomTree(quint32 seed)
{
    QRandomGenerator random(seed);
    const auto pickOf = [&](const QStringList &from) { return from[int(random.bounded(from.size()))]; };
    Tree tree;
    QStringList folders{"src/"};
    for (const QString folder : {"src/a/", "src/b/", "src/a/c/", "src/d/"})
        if (random.bounded(3) > 0 && (folder != "src/a/c/" || folders.contains("src/a/")))
            folders << folder;
    tree.destination = random.bounded(2) == 0 ? QStringLiteral("dst/") : pickOf(folders);
    for (const QString &folder : folders)
        tree.steps.push_back({Step::Folder, folder});
    if (tree.destination == "dst/")
        tree.steps.push_back({Step::Folder, "dst/"});

    // A few names only, so that outputs meet each other and the sources.
    const QStringList names{"same.jpg", "same.jpg", "same.jpg", "p.jpg", "Q.JPG"};
    const auto addFile = [&](const QString &path) {
        tree.steps.push_back({Step::File, path, {}, randomPictureKind(random), 8 + int(random.bounded(40)),
                              8 + int(random.bounded(30)), int(random.bounded(200))});
    };
    const int files = 3 + int(random.bounded(6));
    for (int i = 0; i < files; ++i)
        addFile(pickOf(folders) + pickOf(names));
    // What the destination holds before the run.
    if (tree.destination == "dst/")
        for (int i = int(random.bounded(3)); i > 0; --i)
            addFile("dst/" + pickOf(names));

    const auto existingFile = [&]() -> QString {
        std::vector<QString> made;
        for (const Step &step : tree.steps)
            if (step.kind == Step::File)
                made.push_back(step.path);
        return made[std::size_t(random.bounded(int(made.size())))];
    };
    for (int i = int(random.bounded(4)); i > 0; --i) {
        const QString folder = pickOf(folders);
        switch (random.bounded(6)) {
        case 0: // a link to an output, made or not yet made
            tree.steps.push_back({Step::Link, folder + "to-output.jpg", tree.destination + pickOf(names)});
            break;
        case 1: { // a link at an output's name, and a link to that link
            const QString atOutput = tree.destination + "p.jpg";
            bool taken = false;
            for (const Step &step : tree.steps)
                taken = taken || step.path == atOutput;
            if (!taken)
                tree.steps.push_back({Step::Link, atOutput, existingFile()});
            tree.steps.push_back({Step::Link, folder + "via-link.jpg", atOutput});
            break;
        }
        case 2: // a hard link of some file, under a name a run may write
            tree.steps.push_back({Step::HardLink, folder + pickOf(names) + ".hard.jpg", existingFile()});
            break;
        case 3: // another name of a file, in the destination, which a run writes
            if (tree.destination != "dst/")
                break;
            tree.steps.push_back({Step::HardLink, "dst/" + pickOf(names), existingFile()});
            break;
        case 4: // a folder link to the destination, which lists its files too
            tree.steps.push_back({Step::Link, folder + "into-destination", tree.destination});
            break;
        case 5: // a link that leads nowhere
            if (random.bounded(3) == 0)
                tree.steps.push_back({Step::Link, folder + "gone.jpg", "src/nowhere.jpg"});
            break;
        }
    }
    return tree;
}

// Makes the tree below root. Every file made stays open until the result
// goes, so that no file made during the run can be given the inode number
// of one that the run replaces.
std::vector<int> makeTree(const Tree &tree, const QString &root)
{
    std::vector<int> held;
    for (const Step &step : tree.steps) {
        const QString path = root + "/" + step.path;
        const QByteArray native = QFile::encodeName(path);
        switch (step.kind) {
        case Step::Folder:
            QDir().mkpath(path);
            break;
        case Step::File:
            QFile::remove(path);
            fixtures::writeFile(path, pictureBytes(step));
            break;
        case Step::Link:
            QFile::remove(path);
            (void)::symlink(QFile::encodeName(root + "/" + step.target).constData(), native.constData());
            break;
        case Step::HardLink:
            QFile::remove(path);
            (void)::link(QFile::encodeName(root + "/" + step.target).constData(), native.constData());
            break;
        }
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            held.push_back(fd);
    }
    return held;
}

} // namespace

// The batch options that size and encode each picture, set 0 for none,
// beside those of the row: the work a decoder does ahead changes with each.
pixalune::RunOptions sizingOptions(pixalune::RunOptions options, int set)
{
    switch (set) {
    case 1:
        options.fit = false;
        options.scalePercent = 50;
        options.shrinkOnly = true;
        break;
    case 2:
        options.progressive = true;
        break;
    case 3:
        options.keepGoing = true;
        options.maxBytes = 2500;
        break;
    case 4:
        options.fit = true;
        options.sides = pixalune::FitSides::WidthOnly;
        options.shrinkOnly = true;
        options.progressive = true;
        options.maxBytes = 6000;
        break;
    }
    return options;
}

class TestDifferential : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(f_.start());
        // Outputs that replace a file are flushed first, which costs a disk
        // far more than the conversions; a memory file system keeps the many
        // trees within seconds.
        trees_ = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/pixalune-differential-XXXXXX"));
        if (!trees_->isValid())
            trees_ = std::make_unique<QTemporaryDir>();
        QVERIFY(trees_->isValid());
    }
    void cleanup()
    {
        setReadAheadDecoders(-1);
        trees_.reset();
        f_.stop();
    }

    void sameAsOneFileAfterAnother_data();
    void sameAsOneFileAfterAnother();

private:
    fixtures::FormFixture f_;
    std::unique_ptr<QTemporaryDir> trees_;
};

void TestDifferential::sameAsOneFileAfterAnother_data()
{
    QTest::addColumn<quint32>("firstSeed");
    QTest::addColumn<int>("trees");
    QTest::addColumn<RunOptions>("options");
    QTest::addColumn<QSize>("target"); // empty: the window's own
    // In batches, so that a failing batch is quick to run again on its own.
    for (quint32 batch = 0; batch < 8; ++batch)
        QTest::newRow(qPrintable(QStringLiteral("seeds %1-%2").arg(batch * 25).arg(batch * 25 + 24)))
            << batch * 25 << 25 << RunOptions{} << QSize();
    // What the decoders read and convert besides the picture: the
    // segments and profile, and what fails for them.
    const RunOptions keep{.keepMetadata = true};
    const RunOptions all{.keepGoing = true, .autoOrient = true, .keepMetadata = true, .toSrgb = true};
    const RunOptions srgb{.toSrgb = true};
    for (const auto &[batch, name, options] : {std::tuple{8u, "metadata kept", keep},
                                               std::tuple{9u, "turned, kept and made sRGB", all},
                                               std::tuple{10u, "made sRGB", srgb}})
        QTest::newRow(qPrintable(QStringLiteral("seeds %1-%2, %3").arg(batch * 25).arg(batch * 25 + 24).arg(name)))
            << batch * 25 << 25 << options << QSize();
    // The smooth filter, enlarging at the window's size and reducing
    // (most sources) at a small one, fitted and turned upright as well.
    for (quint32 batch = 11; batch < 13; ++batch) {
        const bool small = batch == 12;
        QTest::newRow(qPrintable(QStringLiteral("smooth, seeds %1-%2").arg(batch * 25).arg(batch * 25 + 24)))
            << batch * 25 << 25 << RunOptions{.autoOrient = !small, .fit = small, .smooth = true}
            << (small ? QSize(13, 9) : QSize());
    }
}

void TestDifferential::sameAsOneFileAfterAnother()
{
    QFETCH(quint32, firstSeed);
    QFETCH(int, trees);
    QFETCH(RunOptions, options);
    QFETCH(QSize, target);
    if (!target.isEmpty())
        f_.form->applyTargetSize(target.width(), target.height());
    for (quint32 seed = firstSeed; seed < firstSeed + quint32(trees); ++seed) {
        const Tree tree = randomTree(seed);
        // Each tree as ever, and with one set of sizing options by turn.
        for (const int sizing : {0, int(seed % 4) + 1}) {
            QStringList baseline;
            for (int decoders : {0, 1, 2, 5}) {
                const QString root =
                    trees_->filePath(QStringLiteral("seed%1-sizing%2-decoders%3").arg(seed).arg(sizing).arg(decoders));
                std::vector<int> held = makeTree(tree, root);
                const auto release = qScopeGuard([&] {
                    for (int fd : held)
                        ::close(fd);
                });
                setReadAheadDecoders(decoders);
                f_.form->setRunOptions(sizingOptions(options, sizing));
                ScopedScriptedDialogs dialogs;
                f_.ui->sPath->setText(root + "/" + tree.source);
                f_.ui->dPath->setText(root + "/" + tree.destination);
                f_.ui->GoBtn->click();
                QStringList result = dialogs.shown.replaceInStrings(root, "<root>");
                result << fixtures::contentsOf(root + "/");
                if (decoders == 0) {
                    baseline = result;
                    continue;
                }
                QVERIFY2(result == baseline,
                         qPrintable(QStringLiteral("seed %1 (sizing options %6) with %2 decoders\n%3\n"
                                                   "one file after another:\n%4\nwith read-ahead:\n%5")
                                        .arg(seed)
                                        .arg(decoders)
                                        .arg(tree.describe(), baseline.join('\n'), result.join('\n'))
                                        .arg(sizing)));
            }
        }
    }
}

QTEST_MAIN(TestDifferential)
#include "tst_differential.moc"
