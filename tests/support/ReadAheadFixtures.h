// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the read-ahead's tests compare a run with: each file's outcome as
// the run takes it and as loading it at its turn gives it, on files made
// in a folder of the test's own.

#include "JpegFixtures.h"
#include "ReadAhead.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fixtures {

inline constexpr pixalune::RunTarget kTarget{23, 17, 85};

// What the run makes of a file at its turn: the picture's size, the surface,
// the stream and the object's pixels of its conversion as a digest, or the failure of loading,
// decoding or encoding. The run holds the picture until its next turn.
QString outcomeOf(const std::function<pixalune::Prepared()> &take, pixalune::Picture *held = nullptr);

// The file loaded at its turn and converted there, as with no read-ahead.
QString loadedOutcome(const std::string &source);

Bytes plainJpeg(int width, std::uint8_t level);

ino_t inodeOf(const std::string &path);

// The folder of each test and the files made in it. Qt Test runs every
// private slot of a test class as a test, so these live apart from the
// slots, in a base the test classes also derive from.
struct ReadAheadFixture {
    // A fresh folder for the test; false where none could be made.
    bool makeFolder()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        return dir_->isValid();
    }
    std::string path(const QString &name) const { return nativePath(dir_->filePath(name)); }
    // p0.jpg ... of different widths and shades, each with its output.
    void writePlainFiles(int count, pixalune::FileList &sources, std::vector<std::string> &outputs) const;
    // Each source's outcome as the run takes it, with no decoder for the
    // expected one; empty when they agree.
    QString differenceFromLoadingEach(const pixalune::FileList &sources, const std::vector<std::string> &outputs,
                                      int decoders, std::size_t *running = nullptr);

    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace fixtures
