// SPDX-License-Identifier: GPL-3.0-or-later
// The single-picture commands: Open and Save as a copy, through scripted
// dialogs and the real ones with their preview pane, and the two views
// they fill.
#include "Failures.h"
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "PictureDialog.h"
#include "PicturePreview.h"
#include "PreviewDecode.h"
#include "ScriptedDialogs.h"
#include "Stretch.h"
#include "WhenModal.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTest>
#include <QTreeView>

using namespace pixalune;

namespace {

// Records the boxes as the script does, and opens the real picture dialogs.
class RealPictureDialogs : public ScopedScriptedDialogs {
public:
    // Only picture dialogs go to a real QtDialogs; every other virtual keeps the scripted base
    // behaviour, so boxes still land in errors and folderAnswers still apply while a real modal is
    // driven through whenModal.
    bool executePictureDialog(PictureDialog &dialog) override { return QtDialogs().executePictureDialog(dialog); }
};

// The preview is decoded on the pane's own thread: its caption once the
// preview asked for is on show.
QString previewedCaption(PicturePreview *preview, const QString &expected)
{
    // Polls with QTest::qWaitFor's default timeout. On timeout it only warns and hands back
    // whatever caption is on show, so the caller's QCOMPARE reports the actual caption instead of
    // failing here.
    if (!QTest::qWaitFor([&] { return preview->caption() == expected; }))
        qWarning("the preview stayed at %s", qPrintable(preview->caption()));
    return preview->caption();
}

// Meant for whenModal callbacks. A failed QVERIFY records the failure and returns from this helper
// only. The child names "fileNameEdit" are those of Qt's own drawn QFileDialog, and accept() is
// called through the meta-object so the dialog handles the typed name as its own accept does.
void typeIntoFileDialog(QWidget *modal, const QString &name)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    QVERIFY(dialog);
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
}

} // namespace

// Drives the form's Open and Save commands (SpeedButton1 and SpeedButton2, as the
// cancelChangesNothing rows pair them with OD1 and SD1) and the standalone preview pane.
class TestSinglePicture : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init before, and cleanup after, every test function and every data row, so each
    // row starts on a freshly started fixture.
    void init() { QVERIFY(f_.start()); }
    void cleanup() { f_.stop(); }

    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void openThenSave();
    void saveFailureShowsTheBox();
    void realSaveDialogAddsExtension();
    void realOpenDialogWithUnknownExtension();
    void realOpenDialogTypedNames_data();
    void realOpenDialogTypedNames();
    void realPictureDialogsListReads_data();
    void realPictureDialogsListReads();
    void realDialogsListInChinese_data();
    void realDialogsListInChinese();
    void brokenPictureNeverFailsPainting();
    void previewPane();
    void previewOffTheWindowThread();
    void slowPreviewTakesTheLastOneDown();
    void sourceViewIsPointSampled();

private:
    // Gives the widgets (ui), the form and its PictureDialog members (form), and the folder the
    // tests write into (dir, filePath).
    fixtures::FormFixture f_;
};

void TestSinglePicture::cancelChangesNothing_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void TestSinglePicture::cancelChangesNothing()
{
    QFETCH(bool, save);
    ScopedScriptedDialogs dialogs;
    // A single std::nullopt answer stands for the dialog being cancelled, for whichever of the two
    // commands the row clicks.
    dialogs.pictureAnswers = {std::nullopt};
    const Picture before = f_.ui->sImg->picture();
    (save ? f_.ui->SpeedButton2 : f_.ui->SpeedButton1)->click();
    // A cancelled dialog raises no box at all.
    QVERIFY(dialogs.shown.isEmpty());
    QVERIFY(f_.ui->dImg->isEmpty());
    QCOMPARE(f_.ui->sImg->picture().width(), before.width());
    // Nothing is written into the folder, even by the save command.
    QCOMPARE(QDir(f_.dir->path()).entryList(QDir::Files), QStringList());
    // The dialog remembers no name from a cancelled run.
    QCOMPARE((save ? f_.form->SD1 : f_.form->OD1).fileName(), QString());
}

void TestSinglePicture::openThenSave()
{
    ScopedScriptedDialogs dialogs;
    const QString source = f_.filePath(QStringLiteral("black.jpg"));
    const QString output = f_.filePath(QStringLiteral("out.bmp"));
    // A 50x30 picture whose sample returns 0 for every pixel, so the whole picture is black.
    fixtures::writeFile(source, fixtures::makeJpeg({.width = 50, .height = 30, .sample = [](int, int, int) {
                                                        return std::uint8_t(0);
                                                    }}));
    // Answers are used in order: the open dialog gets the source, then the save dialog gets the
    // output.
    dialogs.pictureAnswers = {source, output};
    f_.ui->SpeedButton1->click();
    // The source view reports the picture's own width, not the width it is shown at.
    QCOMPARE(f_.ui->sImg->picture().width(), 50);
    f_.ui->SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList());
    // JPEG data whatever the name says.
    const QImage written = fixtures::decodeWithLibrary(fixtures::readFile(output));
    // The conversion comes out 200x240 whatever the 50x30 source, the size
    // sourceViewIsPointSampled also finds the source view drawn at.
    QCOMPARE(written.size(), QSize(200, 240));
    // A small tolerance, since the lossy round trip need not keep pure black.
    QVERIFY(qGray(written.pixel(100, 100)) < 5);
}

void TestSinglePicture::saveFailureShowsTheBox()
{
    ScopedScriptedDialogs dialogs;
    // The folder "gone" is never made, so the write into it fails. No picture is opened first, so
    // the fixture's starting picture is converted.
    const QString path = f_.filePath(QStringLiteral("gone/out.jpg"));
    dialogs.pictureAnswers = {path};
    f_.ui->SpeedButton2->click();
    // The box text is the message, the full path and a full stop.
    QCOMPARE(dialogs.errors, QStringList{QStringLiteral("不能创建文件 ") + path + "."});
    // The conversion had drawn before the write failed.
    QVERIFY(!f_.ui->dImg->isEmpty());
    // The dialog keeps the accepted name even though the write failed.
    QCOMPARE(f_.form->SD1.fileName(), path);
}

void TestSinglePicture::realSaveDialogAddsExtension()
{
    RealPictureDialogs dialogs;
    const QString typed = f_.filePath(QStringLiteral("noext"));
    whenModal([&](QWidget *modal) {
        // The filter is shown as it stands.
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->itemText(0),
                 QStringLiteral("JPEG Image File (*.jpg;*.jpeg)"));
        // The preview pane is a child of the real save dialog.
        QVERIFY(dialog->findChild<PicturePreview *>());
        typeIntoFileDialog(modal, typed);
    });
    f_.ui->SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList());
    // The typed name had no extension; the saved file carries ".jpg".
    QVERIFY(QFileInfo::exists(typed + ".jpg"));
    QCOMPARE(f_.form->SD1.fileName(), typed + ".jpg");

    // The next time the dialog starts with the name it accepted, previewed.
    QString offered;
    QString previewed;
    whenModal([&](QWidget *modal) {
        offered = modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        // " (200x240)" is the size of the file written by the first save, so the preview shows the
        // remembered file.
        previewed = previewedCaption(modal->findChild<PicturePreview *>(), QStringLiteral(" (200x240)"));
        // Rejecting makes this second save a cancel, so nothing new is written.
        qobject_cast<QDialog *>(modal)->reject();
    });
    f_.ui->SpeedButton2->click();
    // Only the file name is offered in the name field, not the full path.
    QCOMPARE(offered, QStringLiteral("noext.jpg"));
    QCOMPARE(previewed, QStringLiteral(" (200x240)"));
}

void TestSinglePicture::realOpenDialogWithUnknownExtension()
{
    RealPictureDialogs dialogs;
    const QString path = f_.filePath(QStringLiteral("photo.png"));
    // JPEG bytes under a ".png" name: the loader goes by the extension, refuses the file and
    // raises this box.
    fixtures::writeFile(path, fixtures::makeJpeg({}));
    whenModal([&](QWidget *modal) { typeIntoFileDialog(modal, path); });
    f_.ui->SpeedButton1->click();
    QCOMPARE(dialogs.errors, QStringList{QStringLiteral("未知的图象文件扩展名 (.png)")});
    // The source view keeps the fixture's starting picture, 225 wide.
    QCOMPARE(f_.ui->sImg->picture().width(), 225);
}

void TestSinglePicture::realOpenDialogTypedNames_data()
{
    // "previewed" is the caption expected; "图象:" is what the pane shows with no picture, as
    // previewPane checks.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened"); // empty: Open stays greyed out
    QTest::addColumn<QString>("previewed");
    QTest::addColumn<QString>("error");
    // Only photo.jpg passes the filter, yet a typed bitmap name still previews and opens.
    QTest::newRow("a bitmap, not listed") << "photo.bmp" << "photo.bmp" << " (30x20)" << "";
    // The bare name "photo" is completed with the dialog's default suffix and opens photo.jpg.
    QTest::newRow("completed with .jpg") << "photo" << "photo.jpg" << " (40x30)" << "";
    // Open agrees with Enter, as the platform's own dialog does: the
    // loader's message is then in reach of the mouse too.
    QTest::newRow("a kind the loader does not know") << "notes.txt" << "notes.txt" << "图象:"
                                                     << "未知的图象文件扩展名 (.txt)";
    // With no such file Open stays disabled, so nothing is opened and no box is shown.
    QTest::newRow("no such file") << "gone.bmp" << "" << "图象:" << "";
}

void TestSinglePicture::realOpenDialogTypedNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    QFETCH(QString, previewed);
    QFETCH(QString, error);
    RealPictureDialogs dialogs;
    // Three files of which only photo.jpg is listed, so each row types a name the list does not
    // show or completes.
    fixtures::writeFile(f_.filePath(QStringLiteral("photo.bmp")),
                        fixtures::encodeImage(QImage(30, 20, QImage::Format_RGB32), "BMP"));
    fixtures::writeFile(f_.filePath(QStringLiteral("photo.jpg")), fixtures::makeJpeg({.width = 40, .height = 30}));
    fixtures::writeFile(f_.filePath(QStringLiteral("notes.txt")), {'x'});
    // What a mouse user meets: the preview, and Open to click or not.
    QString shown;
    bool openable = false;
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        // Points the dialog at the folder holding the three files.
        dialog->setDirectory(f_.dir->path());
        // Typed once the folder's files are in, when the dialog knows what
        // its filter leaves out.
        auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        // The file model fills asynchronously; one row means the folder is loaded and filtered to
        // photo.jpg alone.
        QTRY_VERIFY(list->model()->rowCount(list->rootIndex()) == 1);
        // The name is set without accepting, unlike typeIntoFileDialog, so the preview and Open's
        // enabled state can be read first.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
        shown = previewedCaption(dialog->findChild<PicturePreview *>(), previewed);
        QPushButton *open = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open);
        openable = open->isEnabled();
        if (openable)
            open->click();
    });
    f_.ui->SpeedButton1->click();
    QCOMPARE(shown, previewed);
    QCOMPARE(openable, !opened.isEmpty());
    // Only the notes.txt row expects a box, the loader's refusal.
    QCOMPARE(dialogs.errors, error.isEmpty() ? QStringList() : QStringList{error});
    // The remaining checks need a file the dialog accepted.
    if (opened.isEmpty())
        return;
    QCOMPARE(f_.form->OD1.fileName(), f_.filePath(opened));
    // For a picture that loaded, the source's size matches the preview caption, e.g. 30 and 20 for
    // photo.bmp give " (30x20)".
    if (error.isEmpty())
        QCOMPARE(QStringLiteral(" (%1x%2)").arg(f_.ui->sImg->picture().width()).arg(f_.ui->sImg->picture().height()),
                 previewed);

    // Opened again, the dialog previews the remembered name from the start,
    // and its list still holds only what its filter lets in, whatever kind
    // the remembered name is of.
    shown.clear();
    QStringList listed;
    whenModal([&](QWidget *modal) {
        // Nothing is typed this time: the preview must come from the remembered name alone.
        shown = previewedCaption(modal->findChild<PicturePreview *>(), previewed);
        auto *list = modal->findChild<QTreeView *>(QStringLiteral("treeView"));
        // At least one row shows the folder is loading; qWait(0) then processes pending events so
        // any later rows are counted too.
        QTRY_VERIFY(list->model()->rowCount(list->rootIndex()) >= 1);
        QTest::qWait(0); // whatever else the folder's loading brings
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
    });
    f_.ui->SpeedButton1->click();
    QCOMPARE(shown, previewed);
    QCOMPARE(listed, QStringList{QStringLiteral("photo.jpg")});
}

void TestSinglePicture::realPictureDialogsListReads_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void TestSinglePicture::realPictureDialogsListReads()
{
    QFETCH(bool, save);
    RealPictureDialogs dialogs;
    // Zero-filled files: only the names and sizes matter to the list, and the longer name widens
    // the name column.
    fixtures::writeFile(f_.filePath(QStringLiteral("holiday_2023.jpg")), fixtures::Bytes(15217, 0));
    fixtures::writeFile(f_.filePath(QStringLiteral("small.jpg")), fixtures::Bytes(3212, 0));
    PictureDialog &picture = save ? f_.form->SD1 : f_.form->OD1;
    picture.setFileName(f_.filePath(QStringLiteral("small.jpg"))); // opens on the sandbox
    // At the start size, once the folder's files are in: every column as
    // wide as its texts, and all four beside the preview pane.
    const auto reads = [](QTreeView *list) {
        // Both files must be listed before the widths mean anything.
        if (list->model()->rowCount(list->rootIndex()) < 2)
            return false;
        for (int column = 0; column < list->header()->count(); ++column)
            if (list->columnWidth(column) < static_cast<QAbstractItemView *>(list)->sizeHintForColumn(column))
                return false;
        // The columns together fit in the viewport, so no horizontal scrolling is needed.
        return list->header()->length() <= list->viewport()->width();
    };
    bool read = false;
    whenModal([&](QWidget *modal) {
        auto *list = modal->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(list);
        // Retried up to QTRY's timeout, since the rows and column widths settle after the folder
        // loads.
        QTRY_VERIFY(reads(list));
        read = true;
    });
    (save ? f_.ui->SpeedButton2 : f_.ui->SpeedButton1)->click();
    // Set only after the check passed inside the dialog, so it proves the dialog was shown and
    // read.
    QVERIFY(read);
}

void TestSinglePicture::realDialogsListInChinese_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("open") << "open";
    QTest::newRow("save") << "save";
    QTest::newRow("folder") << "folder";
}

void TestSinglePicture::realDialogsListInChinese()
{
    // Whatever the locale: the test runs in the one its environment has.
    QFETCH(QString, dialog);
    RealPictureDialogs dialogs;
    if (dialog == "folder")
        dialogs.folderAnswers = {std::nullopt};
    QVERIFY(QDir().mkpath(f_.filePath(QStringLiteral("sub"))));
    fixtures::writeFile(f_.filePath(QStringLiteral("small.jpg")), fixtures::Bytes(535, 0));
    // Keyed by the Name column; each value holds the Size and Type columns.
    QMap<QString, QStringList> rows; // name: size, type
    whenModal([&](QWidget *modal) {
        auto *files = qobject_cast<QFileDialog *>(modal);
        QVERIFY(files);
        files->setDirectory(f_.dir->path());
        auto *list = files->findChild<QTreeView *>(QStringLiteral("treeView"));
        // The folder dialog lists only the subfolder; the file dialogs list it and small.jpg.
        const int expected = dialog == "folder" ? 1 : 2;
        QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), expected);
        for (int row = 0; row < expected; ++row) {
            const auto cell = [&](int column) { return list->model()->index(row, column, list->rootIndex()).data().toString(); };
            // The type column fills after the row appears, so it is waited for before reading.
            QTRY_VERIFY(!cell(2).isEmpty());
            rows[cell(0)] = QStringList{cell(1), cell(2)};
            // The date column must hold the current year, as the entries were just made, and no
            // Latin "M".
            QVERIFY2(cell(3).contains(QString::number(QDate::currentDate().year())) && !cell(3).contains(QLatin1String("M")),
                     qPrintable(cell(3)));
        }
    });
    if (dialog == "folder") {
        // The real dialogs are called directly here, not through the form's buttons.
        QtDialogs().chooseFolder(f_.form.get(), QStringLiteral("请选择源文件夹"));
    } else {
        PictureDialog &picture = dialog == "open" ? f_.form->OD1 : f_.form->SD1;
        QtDialogs().executePictureDialog(picture);
    }
    // A folder has an empty size and the type "文件夹".
    QCOMPARE(rows.value(QStringLiteral("sub")), (QStringList{QString(), QStringLiteral("文件夹")}));
    if (dialog != "folder") {
        QCOMPARE(rows.value(QStringLiteral("small.jpg")).value(1), QStringLiteral("JPEG 图像"));
        const QString size = rows.value(QStringLiteral("small.jpg")).value(0);
        // The size starts with the byte count 535 and carries no English "byte" unit.
        QVERIFY2(size.startsWith(QLatin1String("535")) && !size.contains(QLatin1String("byte")), qPrintable(size));
    }
}

void TestSinglePicture::brokenPictureNeverFailsPainting()
{
    ScopedScriptedDialogs dialogs;
    const QString empty = f_.filePath(QStringLiteral("empty.jpg"));
    // An empty file that the dialog accepts but that cannot be decoded.
    fixtures::writeFile(empty, {});
    dialogs.pictureAnswers = {empty, f_.filePath(QStringLiteral("never.jpg"))};
    f_.ui->SpeedButton1->click();
    // Three repaints of the source view.
    for (int i = 0; i < 3; ++i)
        f_.ui->sImg->grab();
    // The failed decode is tried once only, not again on each paint, and painting raises no box.
    QCOMPARE(f_.ui->sImg->picture().decodeCount(), 1);
    QVERIFY(dialogs.errors.isEmpty());
    // A conversion raises it.
    f_.ui->SpeedButton2->click();
    // The conversion needs the pixels and so raises the decoder's failure; jpegCodeOf reads the
    // library's error code by asking for the pixels again, and the box reads "JPEG error #" with
    // that code.
    QCOMPARE(dialogs.errors, QStringList{QStringLiteral("JPEG error #%1.").arg(fixtures::jpegCodeOf([&] {
                 f_.ui->sImg->picture().pixels();
             }))});
    // No file is written for a conversion that failed.
    QVERIFY(!QFileInfo::exists(f_.filePath(QStringLiteral("never.jpg"))));
}

void TestSinglePicture::previewPane()
{
    // The pane on its own, outside any dialog.
    PicturePreview preview;
    const QString good = f_.filePath(QStringLiteral("preview.jpg"));
    const QString bad = f_.filePath(QStringLiteral("preview-bad.jpg"));
    fixtures::writeFile(good, fixtures::makeJpeg({.width = 64, .height = 48}));
    fixtures::writeFile(bad, {'n', 'o'});
    preview.showFile(good);
    // The caption is the size with a leading space, filled once the pane's own thread has decoded
    // the file.
    QTRY_COMPARE(preview.caption(), QStringLiteral(" (64x48)"));
    QVERIFY(preview.hasPicture());
    preview.showFile(bad);
    // An unreadable file gives the empty caption and drops the previous picture.
    QTRY_COMPARE(preview.caption(), QStringLiteral("图象:"));
    QVERIFY(!preview.hasPicture());
    // A folder path shows no picture either; its caption is not checked.
    preview.showFile(f_.dir->path());
    QVERIFY(!preview.hasPicture());
}

void TestSinglePicture::previewOffTheWindowThread()
{
    const QString first = f_.filePath(QStringLiteral("first.jpg"));
    const QString second = f_.filePath(QStringLiteral("second.jpg"));
    fixtures::writeFile(first, fixtures::makeJpeg({.width = 64, .height = 48}));
    fixtures::writeFile(second, fixtures::makeJpeg({.width = 1600, .height = 1200}));
    QSemaphore firstStarted;
    QSemaphore firstMayGoOn;
    QMutex lock;
    QList<QThread *> threads;
    QSize box;
    // Empty until the first decode reads its abandon flag after being released.
    std::optional<bool> firstAbandoned;
    // The decoder callback runs on the pane's decode threads, so every field it shares with the
    // test is written under lock.
    PicturePreview preview(nullptr, [&](const std::string &path, QSize wanted, const std::atomic<bool> *abandon) {
        {
            QMutexLocker locked(&lock);
            threads << QThread::currentThread();
            box = wanted;
        }
        if (path == fixtures::nativePath(first)) {
            firstStarted.release();
            // Held until the window thread has moved on to the next file;
            // on the window thread itself this would give up after a while.
            firstMayGoOn.tryAcquire(1, 20000);
            QMutexLocker locked(&lock);
            // Read only once the window thread has asked for the second file, so it shows whether
            // replacing the file told this decode to give up.
            firstAbandoned = abandon->load();
        }
        // The real decoder does the work after the bookkeeping, so the captions are those of
        // actual decodes.
        return decodePreview(path, wanted, abandon);
    });
    QSignalSpy shown(&preview, &PicturePreview::previewShown);
    // Order matters: the first decode must be running and held before the second file is asked
    // for, and is released only after.
    preview.showFile(first);
    // The window thread goes on while the first file decodes.
    QVERIFY(firstStarted.tryAcquire(1, 20000));
    preview.showFile(second);
    firstMayGoOn.release();
    // Waits for a previewShown emission, which only a finished decode of a still-wanted file
    // gives.
    QVERIFY(shown.wait());
    // Only the file still wanted is shown; the one it replaced was told to
    // give up, and its result, had it come, was dropped.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.takeFirst().value(0).toString(), second);
    QCOMPARE(preview.caption(), QStringLiteral(" (1600x1200)"));
    QVERIFY(preview.hasPicture());
    QMutexLocker locked(&lock);
    // One decode for each file, and neither on the test's own thread.
    QCOMPARE(threads.size(), 2);
    QVERIFY(!threads.contains(QThread::currentThread()));
    QCOMPARE(firstAbandoned, std::optional<bool>(true));
    // Decoded for the pane, not at the picture's own size.
    QVERIFY2(box.width() >= 150 && box.width() < 1600, qPrintable(QString::number(box.width())));
}

void TestSinglePicture::slowPreviewTakesTheLastOneDown()
{
    const QString quick = f_.filePath(QStringLiteral("quick.jpg"));
    const QString slow = f_.filePath(QStringLiteral("slow.jpg"));
    fixtures::writeFile(quick, fixtures::makeJpeg({.width = 64, .height = 48}));
    fixtures::writeFile(slow, fixtures::makeJpeg({.width = 320, .height = 200}));
    QSemaphore slowMayFinish;
    PicturePreview preview(nullptr, [&](const std::string &path, QSize box, const std::atomic<bool> *abandon) {
        if (path == fixtures::nativePath(slow))
            slowMayFinish.tryAcquire(1, 20000);
        return decodePreview(path, box, abandon);
    });
    preview.showFile(quick);
    QTRY_COMPARE(preview.caption(), QStringLiteral(" (64x48)"));
    // Once the quick picture is shown, no preview is pending.
    QVERIFY(!preview.showsPreviewInTheMaking());
    preview.showFile(slow);
    // Neither the last picture nor its size under the new name.
    QTRY_VERIFY(preview.showsPreviewInTheMaking());
    QVERIFY(!preview.hasPicture());
    // The caption falls back to the empty "图象:" rather than keeping " (64x48)".
    QCOMPARE(preview.caption(), QStringLiteral("图象:"));
    slowMayFinish.release();
    // Once released, the slow decode completes and its size and picture are shown.
    QTRY_COMPARE(preview.caption(), QStringLiteral(" (320x200)"));
    QVERIFY(preview.hasPicture());
    QVERIFY(!preview.showsPreviewInTheMaking());
}

void TestSinglePicture::sourceViewIsPointSampled()
{
    ScopedScriptedDialogs dialogs;
    const QString path = f_.filePath(QStringLiteral("wide.jpg"));
    // Quality 100 and uniqueSample for a 1000x500 source, drawn into a 200x240 view.
    fixtures::writeFile(path, fixtures::makeJpeg({.width = 1000, .height = 500, .quality = 100,
                                                  .sample = fixtures::uniqueSample}));
    dialogs.pictureAnswers = {path};
    f_.ui->SpeedButton1->click();
    // The view is grabbed as drawn and turned into 3 byte RGB for per-pixel comparison.
    const QImage shown = f_.ui->sImg->grab().toImage().convertToFormat(QImage::Format_RGB888);
    QCOMPARE(shown.size(), QSize(200, 240));
    const PixelImage &source = f_.ui->sImg->picture().pixels();
    // pointSampleIndices gives, for each view column and row, the source column and row sampled.
    const std::vector<int> columns = pointSampleIndices(1000, 200), rows = pointSampleIndices(500, 240);
    // Every seventh row and third column of the view.
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 200; x += 3) {
            // PixelImage rows are 3 bytes a pixel, red, green and blue in that order.
            const std::uint8_t *p = source.row(rows[std::size_t(y)]) + 3 * columns[std::size_t(x)];
            // Exact equality: each shown pixel is one source pixel, with no blending between
            // neighbours.
            QCOMPARE(shown.pixelColor(x, y), QColor(p[0], p[1], p[2]));
        }
}

QTEST_MAIN(TestSinglePicture)
#include "tst_singlepicture.moc"
