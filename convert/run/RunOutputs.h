// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where each file of a run is written, and what the output keeps of its
// source besides the picture.

#include "FileCollector.h"
#include "JpegImage.h"
#include "RunOptions.h"
#include "SaveJpeg.h"

#include <string>
#include <vector>

namespace pixalune {

class RunOutputs {
public:
    // The collected sources under the source folder (as normaliseFolder()
    // gives it) and the destination folder, ending in "/".
    //
    // By default each output is the destination followed by its source's
    // file name, so same-named files replace each other. With keepFolders
    // each output lies below the destination where its source lies below
    // the source folder, and a destination inside the source tree is left
    // out of the sources: its files are outputs of earlier runs, which
    // would come back one folder deeper with every run.
    RunOutputs(FileList sources, const std::string &sourceFolder, const std::string &destination,
               const RunOptions &options);

    // The files the run converts, in list order, and their outputs.
    const FileList &sources() const { return sources_; }
    const std::vector<std::string> &paths() const { return paths_; }

    // What the run does before it reads its first file: holds the
    // destination open, for every output to be made relative to it; keeps
    // the identities of the sources, which no output is ever written into;
    // and sweeps the destination of what killed writers left there, and
    // with keepFolders every folder of outputs that is also a folder of
    // sources (a link from the source tree into the destination), since
    // what a killed writer left torn there would be read as a source.
    void begin(SweptFolders &swept) const;

    // The picture as the output of sources()[index], in the destination
    // begin() held: its folder made where missing, and the source's
    // modification time given with keepDates.
    void write(const JpegImage &jpeg, std::size_t index, SweptFolders &swept) const;

private:
    FileList sources_;
    std::vector<std::string> paths_;
    // With keepFolders, each output's folder below the destination ("" at
    // its top).
    std::vector<std::string> folders_;
    std::string destination_;
    bool keepDates_;
};

} // namespace pixalune
