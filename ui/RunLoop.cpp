// SPDX-License-Identifier: GPL-3.0-or-later
// The run Start makes: the files of the source tree listed, each in its
// turn converted through the two views and written to the destination,
// the panel's status line, bar and percentage kept up to date, and the
// window's messages dispatched between files, where Stop and Exit are
// heard.
#include "Unit1.h"

#include "ui_Unit1.h"

#include "DisplayPath.h"
#include "ErrorBox.h"
#include "Failure.h"
#include "FileCollector.h"
#include "MessageDispatch.h"
#include "RunOutputs.h"
#include "RunVoice.h"
#include "SaveJpeg.h"
#include "StatusLabel.h"

#include <QScopeGuard>

#include <algorithm>
#include <new>

using namespace pixalune;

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

int TForm1::runFiles(const std::string &source, const std::string &destination)
{
    int count = 0;
    SetControlsEnabled(false);
    // Declared before the list and the JPEG object, so on every way out,
    // a failure included, those are released first and then the panel
    // is hidden and the inputs unlocked.
    const auto restore = qScopeGuard([this] {
        ui->P1->hide();
        SetControlsEnabled(true);
    });
    voice_->start();
    setStatus(QStringLiteral("正在获取文件列表..."));
    // Qt draws a bar of range 0 to 0, as a run over no files leaves it,
    // as a moving busy indicator; the scan shows an empty one.
    ui->PB1->setMaximum(std::max(1, ui->PB1->maximum()));
    ui->PB1->setValue(0);
    voice_->showPercent(0);
    ui->P1->show();

    const RunOutputs outputs(GetFileList(source, ".jpg", {dispatchPendingMessages, [] { return StopRequested; }}),
                             normaliseFolder(source), destination, runOptions_);
    const FileList &list = outputs.sources();
    const int total = int(list.size());
    ui->PB1->setRange(0, total);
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
    // are disabled.
    ReadAhead readAhead(list, outputs.paths(), readAheadDecoders(),
                        {ui->dImg->viewWidth(), ui->dImg->viewHeight(), ui->JPGCQ->value(), runOptions_.shaping(),
                         runOptions_.extras()});
    for (int index = 0; index < total; ++index) {
        if (StopRequested)
            break;
        const std::string &path = list[std::size_t(index)];
        setStatus(QStringLiteral("正在处理："), displayPath(path));
        const auto convert = [&] {
            try {
                const std::unique_ptr<Conversion> ahead = LoadSourcePicture(readAhead, std::size_t(index));
                ScaleToJpeg(jpeg, ahead.get(), runOptions_.shaping(), runOptions_.extras());
            } catch (...) {
                if (!ranOutOfMemory())
                    throw;
                // What the run holds beside this file (the output before
                // it, on show and compressed, what was read ahead, freed
                // memory the heap keeps) may be all it lacked: it is
                // converted once more holding nothing else, as it would
                // be alone, and nothing more is read ahead.
                ui->sImg->setPicture(Picture());
                ui->dImg->showSurface(nullptr);
                surface_ = Surface();
                jpeg = JpegImage();
                readAhead.giveWay();
                LoadSourcePicture(path);
                ScaleToJpeg(jpeg, nullptr, runOptions_.shaping(), runOptions_.extras());
            }
            outputs.write(jpeg, std::size_t(index), swept);
        };
        if (!runOptions_.keepGoing) {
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
        ui->PB1->setValue(ui->PB1->value() + 1);
        voice_->showPercent(percentDone(ui->PB1->value(), ui->PB1->maximum()));
        repaintPending(this);
        dispatchPendingMessages();
    }
    return count;
}

void TForm1::setStatus(const QString &text, const QString &file)
{
    fileInHand_ = file;
    // The status line takes the width of its text and never wraps; what
    // passes the panel's edge is cut off.
    // Named by the form for a reader until a run has something to say.
    ui->L1->setAccessibleName(text + file);
    voice_->showStatus(text + file);
    ui->L1->adjustSize();
    showProgress();
}

void TForm1::showProgress()
{
    emit progressShown(ui->L1->text(), percentDone(ui->PB1->value(), ui->PB1->maximum()));
}
