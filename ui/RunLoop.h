// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run Start makes, once GoBtnClick has checked the two folders: the
// files of the source tree listed, each in its turn converted through the
// window's two views and written to the destination, the panel's status
// line, bar and percentage kept up to date and told to a screen reader at
// its pace, and the window's messages dispatched between files, where
// Stop and Exit are heard.

#include "JpegImage.h"
#include "ReadAhead.h"
#include "RunOptions.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <string>

class QProgressBar;
class QWidget;

// Set by Stop and Exit, cleared when a run starts; the run and the folder
// scan read it between files and between directory entries.
extern bool StopRequested;

namespace pixalune {

class RunVoice;
class StatusLabel;

// What a run asks of the window it runs in: its inputs, and its conversion
// steps on the two views.
class RunWindow {
public:
    // Locks the inputs for the length of a run, and unlocks them after.
    virtual void SetControlsEnabled(bool enabled) = 0;
    // The run's turn of a file: its picture into the source view, and what
    // converting it gave if that was done ahead, for ScaleToJpeg.
    virtual std::unique_ptr<Conversion> LoadSourcePicture(ReadAhead &readAhead, std::size_t index) = 0;
    // The file read into the source view by its path.
    virtual void LoadSourcePicture(const std::string &path) = 0;
    // The source view's picture onto the output view's surface at the
    // target size, and compressed.
    virtual void ScaleToJpeg(JpegImage &jpeg, Conversion *ahead, Shaping shaping, ColourAndMetadata extras) = 0;
    // Both views let go of their pictures, and the surface goes.
    virtual void dropShownPictures() = 0;
    // The target size and the quality, as the controls hold them.
    virtual RunTarget runTarget(const RunOptions &options) const = 0;

protected:
    ~RunWindow() = default;
};

// The progress panel a run shows: the panel itself, its status line, its
// percentage and its bar.
struct RunPanel {
    QWidget *panel;
    StatusLabel *status;
    StatusLabel *percent;
    QProgressBar *bar;
};

class RunLoop : public QObject {
    Q_OBJECT

public:
    RunLoop(RunWindow &window, RunPanel panel);
    ~RunLoop() override;

    // Runs over the tree; the number of files converted. A failure that
    // ends the run is thrown, once the panel is hidden and the inputs are
    // unlocked again.
    int run(const std::string &source, const std::string &destination, const RunOptions &options);

    // The file the status line names, from a run's first file on until the
    // next run starts; empty before and while the list is being made.
    const QString &fileInHand() const { return fileInHand_; }

signals:
    // What the progress panel shows, each time a run changes it: the status
    // line and the percentage.
    void progressShown(const QString &status, int percent);

private:
    // The status line: the text, and the file it names, if any.
    void setStatus(const QString &text, const QString &file = {});
    void showProgress();

    RunWindow &window_;
    const RunPanel panel_;
    // What a screen reader is told of the panel, and when.
    std::unique_ptr<RunVoice> voice_;
    QString fileInHand_;
};

} // namespace pixalune
