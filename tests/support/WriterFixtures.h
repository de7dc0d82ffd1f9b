// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the writer's tests share: the bytes of an old and of a new picture,
// their write to a path, and a folder of the test's own, made afresh for
// each test function, whose listing shows every entry, hidden files
// included: what a writer leaves.

#include "JpegFixtures.h"
#include "SaveJpeg.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace fixtures {

inline const Bytes kOld(1000, 0xAB);
inline const Bytes kNew(5000, 0xCD);

inline void save(const QString &path, const Bytes &bytes)
{
    pixalune::writeFileReplacing(nativePath(path), bytes.data(), bytes.size());
}

struct Sandbox {
    std::unique_ptr<QTemporaryDir> dir;
    bool reset()
    {
        dir = std::make_unique<QTemporaryDir>();
        return dir->isValid();
    }
    bool isValid() const { return dir && dir->isValid(); }
    QString filePath(const QString &name) const { return dir->filePath(name); }
    QStringList entries(const QString &folder = {}) const
    {
        return QDir(dir->filePath(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

} // namespace fixtures
