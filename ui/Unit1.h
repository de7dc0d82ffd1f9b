// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: its controls come from resources/Unit1.ui; this class
// connects each control's event to its handler and binds the conversion
// steps to the two views.

#include "HeldFocus.h"
#include "PictureDialog.h"
#include "RunLoop.h"
#include "Surface.h"

#include <QWidget>

#include <memory>
#include <string>

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, private pixalune::RunWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The picture dialogs; each remembers its last accepted name.
    pixalune::PictureDialog OD1;
    pixalune::PictureDialog SD1;

    const pixalune::Surface &drawingSurface() const { return surface_; }

    enum class Folder { Source, Destination };
    // A folder named outside the ".." buttons (the command line, a drop),
    // taken by their dialog's own rules into sPath or dPath; false when it
    // was refused, after the dialog's box has said so.
    bool setFolder(Folder which, const QString &name);

    // What a user's hands would do, for a run without a window: the size
    // typed into WEdit and HEdit and applied by Ok, the quality set on
    // JPGCQ, a click on Start.
    void applyTargetSize(int width, int height);
    void setQuality(int quality);
    void clickStart();
    // What the runs from now on do beyond the controls' settings; a window
    // a user drives keeps the defaults.
    void setRunOptions(const pixalune::RunOptions &options) { runOptions_ = options; }

    // The file the status line names, from a run's first file on until the
    // next run starts; empty before and while the list is being made.
    const QString &fileInHand() const { return run_->fileInHand(); }

signals:
    // What the progress panel shows, each time a run changes it: the status
    // line and the percentage.
    void progressShown(const QString &status, int percent);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent *event) override;

private:
    // Handlers.
    void CloseBtnClick();
    void SBox1Resize();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SSBtnClick();
    void SDBtnClick();
    void sBtnClick();
    void JPGCQChange();
    void GoBtnClick();
    void StopBtnClick();

    // GoBtnClick through the guard; a close of the window meanwhile is held
    // until it has returned (closeEvent).
    void runHoldingClose();

    // What a run asks of the window (RunLoop.h).
    void SetControlsEnabled(bool enabled) override;
    void setControlEnabled(QWidget *control, bool enabled);
    void dropShownPictures() override;
    pixalune::RunTarget runTarget(const pixalune::RunOptions &options) const override;

    // The conversion steps on the views: the file's picture into the source
    // view; the source view's picture onto the output view's surface at the
    // target size and compressed at the quality of JPGCQ.
    void LoadSourcePicture(const std::string &path) override;
    // The run's turn of a file: its picture into the source view, and what
    // converting it gave if that was done ahead, for ScaleToJpeg.
    std::unique_ptr<pixalune::Conversion> LoadSourcePicture(pixalune::ReadAhead &readAhead,
                                                            std::size_t index) override;
    void ScaleToJpeg(pixalune::JpegImage &jpeg, pixalune::Conversion *ahead = nullptr,
                     pixalune::Shaping shaping = {}, pixalune::ColourAndMetadata extras = {}) override;

    static QString folderPrompt(Folder which);
    // A folder or a file dropped on sPath or dPath: the folder it names.
    bool filterFolderDrop(Folder which, QEvent *event);

    void setupFonts();
    void setupViews();
    void connectHandlers();
    void alignPanels();

    // The controls, by the names the handlers use; tests and the driver
    // find them by their object names.
    const std::unique_ptr<Ui::TForm1> ui;
    // Start's run over the files, with the progress panel it drives.
    std::unique_ptr<pixalune::RunLoop> run_;
    pixalune::Surface surface_;
    bool runActive_ = false;
    bool closeRequested_ = false;
    HeldFocus heldFocus_{*this};
    pixalune::RunOptions runOptions_;
};
