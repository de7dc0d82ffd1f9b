// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLoop.h"

#include "DisplayPath.h"
#include "ErrorBox.h"
#include "Failure.h"
#include "FileCollector.h"
#include "MessageDispatch.h"
#include "RunOutputs.h"
#include "RunVoice.h"
#include "SaveJpeg.h"
#include "StatusLabel.h"

#include <QProgressBar>
#include <QScopeGuard>
#include <QWidget>

#include <algorithm>
#include <new>

namespace pixalune {

namespace {

// After k of n files: the integer quotient of 100·k by n, as a reader is
// told the bar's position.
int percentDone(int done, int total) { return percentOf(done, 0, total); }

// Inside a handler: whether what was thrown says memory ran out.
bool ranOutOfMemory()
{
    try {
        throw;
    } catch (const OutOfResources &) {
        return true;
    } catch (const std::bad_alloc &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

RunLoop::RunLoop(RunWindow &window, RunPanel panel)
    : window_(window), panel_(panel), voice_(std::make_unique<RunVoice>(panel.status, panel.percent, panel.bar))
{
    // The bar moves once a file is done, just before the percentage.
    connect(panel_.bar, &QProgressBar::valueChanged, this, &RunLoop::showProgress);
}

RunLoop::~RunLoop() = default;

int RunLoop::run(const std::string &source, const std::string &destination, const RunOptions &options)
{
    int count = 0;
    window_.SetControlsEnabled(false);
    // Declared before the list and the JPEG object, so on every way out,
    // a failure included, those are released first and then the panel
    // is hidden and the inputs unlocked.
    const auto restore = qScopeGuard([this] {
        panel_.panel->hide();
        window_.SetControlsEnabled(true);
    });
    voice_->start();
    setStatus(QStringLiteral("正在获取文件列表..."));
    // Qt draws a bar of range 0 to 0, as a run over no files leaves it,
    // as a moving busy indicator; the scan shows an empty one.
    panel_.bar->setMaximum(std::max(1, panel_.bar->maximum()));
    panel_.bar->setValue(0);
    voice_->showPercent(0);
    panel_.panel->show();

    const RunOutputs outputs(GetFileList(source, ".jpg", {dispatchPendingMessages, [] { return StopRequested; }}),
                             normaliseFolder(source), destination, options);
    const FileList &list = outputs.sources();
    const int total = int(list.size());
    panel_.bar->setRange(0, total);
    JpegImage jpeg;
    // The destination is held open from here on, and what killed writers
    // left in it is dealt with once, before anything is read: a source
    // inside it may be an output a killed run left torn. A write waiting
    // for another program's lock still hears Stop and Exit.
    SweptFolders swept({dispatchPendingMessages, [] { return StopRequested; }});
    outputs.begin(swept);
    // Declared after the panel's guard, so a run that ends in any way
    // drops what was read ahead before the panel goes. The target size
    // and quality cannot change while the run lasts: their controls
    // are disabled. Waiting for a file, the window still answers (Stop
    // is taken between files).
    ReadAhead readAhead(list, outputs.paths(), readAheadDecoders(), window_.runTarget(options),
                        dispatchPendingMessages);
    for (int index = 0; index < total; ++index) {
        if (StopRequested)
            break;
        const std::string &path = list[std::size_t(index)];
        setStatus(QStringLiteral("正在处理："), displayPath(path));
        const auto convert = [&] {
            try {
                const std::unique_ptr<Conversion> ahead = window_.LoadSourcePicture(readAhead, std::size_t(index));
                window_.ScaleToJpeg(jpeg, ahead.get(), options.shaping(), options.extras());
            } catch (...) {
                if (!ranOutOfMemory())
                    throw;
                // What the run holds beside this file (the output before
                // it, on show and compressed, what was read ahead, freed
                // memory the heap keeps) may be all it lacked: it is
                // converted once more holding nothing else, as it would
                // be alone, and nothing more is read ahead.
                window_.dropShownPictures();
                jpeg = JpegImage();
                readAhead.giveWay();
                window_.LoadSourcePicture(path);
                window_.ScaleToJpeg(jpeg, nullptr, options.shaping(), options.extras());
            }
            outputs.write(jpeg, std::size_t(index), swept);
        };
        if (!options.keepGoing) {
            convert();
            ++count;
        } else {
            // The file's box is shown now, naming it as the status line
            // does, and the file counts as done for the bar.
            try {
                convert();
                ++count;
            } catch (...) {
                showCurrentFailure();
            }
        }
        panel_.bar->setValue(panel_.bar->value() + 1);
        voice_->showPercent(percentDone(panel_.bar->value(), panel_.bar->maximum()));
        repaintPending(panel_.panel);
        dispatchPendingMessages();
    }
    return count;
}

void RunLoop::setStatus(const QString &text, const QString &file)
{
    fileInHand_ = file;
    // The status line takes the width of its text and never wraps; what
    // passes the panel's edge is cut off.
    // Named by the form for a reader until a run has something to say.
    panel_.status->setAccessibleName(text + file);
    voice_->showStatus(text + file);
    panel_.status->adjustSize();
    showProgress();
}

void RunLoop::showProgress()
{
    emit progressShown(panel_.status->text(), percentDone(panel_.bar->value(), panel_.bar->maximum()));
}

} // namespace pixalune
