// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: its controls against the table they were laid out
// from, the keyboard, the centring of the progress panel, and the
// single-picture commands.
#include "ScriptedDialogs.h"
#include "Failures.h"
#include "FormFixture.h"
#include "ImageView.h"
#include "JpegFixtures.h"
#include "PictureDialog.h"
#include "PicturePreview.h"
#include "PreviewDecode.h"
#include "Stretch.h"
#include "TrackBar.h"
#include "WhenModal.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>

using namespace pixalune;

namespace {

// Records the boxes as the script does, and opens the real picture dialogs.
class RealPictureDialogs : public ScopedScriptedDialogs {
public:
    bool executePictureDialog(PictureDialog &dialog) override { return QtDialogs().executePictureDialog(dialog); }
};

// The preview is decoded on the pane's own thread: its caption once the
// preview asked for is on show.
QString previewedCaption(PicturePreview *preview, const QString &expected)
{
    if (!QTest::qWaitFor([&] { return preview->caption() == expected; }))
        qWarning("the preview stayed at %s", qPrintable(preview->caption()));
    return preview->caption();
}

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

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(f_.start()); }
    void cleanup() { f_.stop(); }

    void window();
    void controls_data();
    void controls();
    void fonts();
    void focusAndTabOrder();
    void enterOrSpaceOnExit_data();
    void enterOrSpaceOnExit();
    void panelKeepsItsWidth();
    void progressPanelCentred_data();
    void progressPanelCentred();
    void saveRightAfterStart();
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
    void folderChoice_data();
    void folderChoice();
    void realFolderDialog();
    void folderNamed_data();
    void folderNamed();
    void folderDropped_data();
    void folderDropped();
    void noDropDuringARun();

private:
    fixtures::FormFixture f_;
};

void TestMainWindow::window()
{
    QCOMPARE(f_.form->windowTitle(), QStringLiteral("Pixalune"));
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Pixalune"));
    QCOMPARE(f_.form->size() + kFrameExtent, QSize(666, 452));
    QCOMPARE(f_.form->minimumSize() + kFrameExtent, QSize(550, 350));
    QVERIFY(!f_.ui->P1->isVisible());
    QVERIFY(!f_.ui->StopBtn->isEnabled());
    QVERIFY(f_.ui->dImg->isEmpty());
    QCOMPARE(f_.ui->sImg->picture().width(), 225);
    QCOMPARE(f_.ui->sImg->picture().height(), 235);
    QVERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(32, 32));
}

void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("focus");

    const int none = int(Qt::NoFocus), tab = int(Qt::StrongFocus), click = int(Qt::ClickFocus);
    auto row = [](const char *name, const char *cls, const char *parent, QRect place, const char *text, int focus) {
        QTest::newRow(name) << name << cls << parent << place << QString::fromUtf8(text) << focus;
    };
    row("SBox1", "QScrollArea", "TForm1", {0, 0, 456, 418}, "", none);
    row("sImg", "pixalune::ImageView", "SBox1Contents", {0, 0, 200, 240}, "", none);
    row("dImg", "pixalune::ImageView", "SBox1Contents", {0, 0, 200, 240}, "", none);
    row("Panel1", "QFrame", "TForm1", {456, 0, 202, 418}, "", none);
    row("Label1", "QLabel", "Panel1", {6, 24, 78, 13}, "目标图像尺寸", none);
    row("Label2", "QLabel", "Panel1", {6, 44, 13, 13}, "宽", none);
    row("Label3", "QLabel", "Panel1", {86, 44, 13, 13}, "高", none);
    row("Label4", "QLabel", "Panel1", {6, 144, 112, 13}, "源JPG图像所在路径", none);
    row("Label5", "QLabel", "Panel1", {6, 200, 125, 13}, "目标JPG图像保存路径", none);
    row("Label6", "QLabel", "Panel1", {6, 80, 78, 13}, "目标图像质量", none);
    row("CQ1", "QLabel", "Panel1", {88, 80, 28, 13}, "100%", none);
    row("SpeedButton1", "QPushButton", "Panel1", {16, 328, 105, 22}, "打开单个图片", none);
    row("SpeedButton2", "QPushButton", "Panel1", {16, 352, 105, 22}, "保存单个图片", none);
    row("WEdit", "QLineEdit", "Panel1", {26, 40, 49, 21}, "200", tab);
    row("HEdit", "QLineEdit", "Panel1", {106, 40, 49, 21}, "240", tab);
    row("sBtn", "pixalune::Button", "Panel1", {162, 40, 33, 21}, "Ok", tab);
    row("sPath", "QLineEdit", "Panel1", {6, 160, 145, 21}, "", click);
    row("SSBtn", "pixalune::Button", "Panel1", {161, 160, 33, 21}, "..", tab);
    row("dPath", "QLineEdit", "Panel1", {6, 216, 145, 21}, "", click);
    row("SDBtn", "pixalune::Button", "Panel1", {161, 216, 33, 21}, "..", tab);
    row("GoBtn", "pixalune::Button", "Panel1", {13, 288, 57, 21}, "开始", tab);
    row("StopBtn", "pixalune::Button", "Panel1", {69, 288, 57, 21}, "停止", tab);
    row("CloseBtn", "pixalune::Button", "Panel1", {133, 288, 57, 21}, "退出", tab);
    row("JPGCQ", "pixalune::TrackBar", "Panel1", {6, 96, 187, 33}, "", tab);
    row("P1", "QFrame", "TForm1", {67, 180, 321, 57}, "", none);
    // One row higher than their 12-pixel font, for what it draws at the
    // underline position ("_").
    row("L1", "QLabel", "P1", {9, 16, 12, 13}, "L1", none);
    row("L2", "QLabel", "P1", {289, 34, 24, 13}, "100%", none);
    row("PB1", "QProgressBar", "P1", {9, 32, 272, 17}, "", none);
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(int, focus);
    auto *widget = f_.form->findChild<QWidget *>(name);
    QVERIFY(widget);
    QVERIFY2(widget->inherits(className.toLatin1()), widget->metaObject()->className());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), place);
    if (!widget->inherits("QProgressBar")) // its text is never shown
        QCOMPARE(widget->property("text").toString(), text);
    QCOMPARE(int(widget->focusPolicy()), focus);
}

void TestMainWindow::fonts()
{
    const auto &ui = *f_.ui;
    QCOMPARE(f_.form->font().family(), QStringLiteral("宋体"));
    QCOMPARE(f_.form->font().pixelSize(), 13);
    // Where 宋体 itself is missing a Song face stands in, not a sans serif.
    QVERIFY2(QFontInfo(f_.form->font()).family().contains(QStringLiteral("Ming")) ||
                 QFontInfo(f_.form->font()).family().contains(QStringLiteral("Sim")) ||
                 QFontInfo(f_.form->font()).family() == QStringLiteral("宋体"),
             qPrintable(QFontInfo(f_.form->font()).family()));
    QCOMPARE(ui.WEdit->font().pixelSize(), 13);
    QCOMPARE(ui.CQ1->font().pixelSize(), 13);
    QCOMPARE(ui.CQ1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(ui.L1->font().pixelSize(), 12);
    QCOMPARE(ui.L1->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QCOMPARE(ui.L2->font().pixelSize(), 12);
    QCOMPARE(ui.L2->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(ui.P1->palette().color(QPalette::Window), QColor(192, 220, 192));
    QVERIFY(ui.sPath->isReadOnly() && ui.dPath->isReadOnly());
    // Read-only, not disabled: a shade just below the button face.
    const int face = f_.form->palette().color(QPalette::Button).value();
    for (QLineEdit *edit : {ui.sPath, ui.dPath}) {
        const QColor shown = edit->grab().toImage().pixelColor(edit->rect().center());
        QVERIFY2(shown.value() < face && shown.value() * 10 >= face * 9,
                 qPrintable(QStringLiteral("%1 against %2").arg(shown.value()).arg(face)));
    }
    QCOMPARE(ui.JPGCQ->minimum(), 1);
    QCOMPARE(ui.JPGCQ->maximum(), 100);
    QCOMPARE(ui.JPGCQ->value(), 100);
    QCOMPARE(ui.JPGCQ->pageStep(), 2);
    QCOMPARE(ui.JPGCQ->tickPosition(), QSlider::NoTicks);
    QCOMPARE(ui.JPGCQ->selStart(), 0);
    QCOMPARE(ui.JPGCQ->selEnd(), 100);
    QCOMPARE(ui.JPGCQ->thumbLength(), 20);
    QCOMPARE(ui.PB1->minimum(), 0);
    QCOMPARE(ui.PB1->maximum(), 100);
}

void TestMainWindow::focusAndTabOrder()
{
    f_.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_.form.get()));
    const auto &ui = *f_.ui;
    QCOMPARE(QApplication::focusWidget(), ui.CloseBtn);
    auto chain = [&] {
        QStringList names;
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
            if (QApplication::focusWidget() == ui.CloseBtn)
                break;
        }
        return names;
    };
    QCOMPARE(chain(), (QStringList{"WEdit", "HEdit", "sBtn", "JPGCQ", "SSBtn", "SDBtn", "GoBtn", "CloseBtn"}));
    ui.StopBtn->setEnabled(true);
    QCOMPARE(chain(),
             (QStringList{"WEdit", "HEdit", "sBtn", "JPGCQ", "SSBtn", "SDBtn", "GoBtn", "StopBtn", "CloseBtn"}));
}

void TestMainWindow::enterOrSpaceOnExit_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("space") << int(Qt::Key_Space);
}

void TestMainWindow::enterOrSpaceOnExit()
{
    QFETCH(int, key);
    f_.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_.form.get()));
    QVERIFY(QApplication::quitOnLastWindowClosed()); // closing the window ends the program
    QTest::keyClick(f_.ui->CloseBtn, Qt::Key(key));
    QVERIFY(!f_.form->isVisible());
    QVERIFY(StopRequested);
}

void TestMainWindow::panelKeepsItsWidth()
{
    f_.form->resize(1000, 700);
    const auto &ui = *f_.ui;
    QCOMPARE(ui.Panel1->geometry(), QRect(798, 0, 202, 700));
    QCOMPARE(ui.SBox1->geometry(), QRect(0, 0, 798, 700));
    QCOMPARE(ui.GoBtn->geometry(), QRect(13, 288, 57, 21));
    f_.form->resize(100, 100); // held at the minimum
    QCOMPARE(f_.form->size(), QSize(542, 316));
}

void TestMainWindow::progressPanelCentred_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("at start") << 456 << 418 << QPoint(67, 180);
    QTest::newRow("one wider") << 457 << 418 << QPoint(68, 180);
    QTest::newRow("narrower than the panel") << 320 << 56 << QPoint(0, 0);
    QTest::newRow("three narrower") << 318 << 54 << QPoint(-1, -1);
}

void TestMainWindow::progressPanelCentred()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QPoint, place);
    // The scroll box's own size change, whatever caused it.
    f_.ui->SBox1->resize(width, height);
    QCOMPARE(f_.ui->P1->pos(), place);
}

void TestMainWindow::saveRightAfterStart()
{
    ScopedScriptedDialogs dialogs;
    const QString path = f_.filePath(QStringLiteral("sample-copy.jpg"));
    dialogs.pictureAnswers = {path};
    f_.ui->SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList());

    const fixtures::Bytes written = fixtures::readFile(path);
    QCOMPARE(fixtures::decodeWithLibrary(written).size(), QSize(200, 240));
    QCOMPARE(fixtures::quantTables(written)[0], std::vector<int>(64, 1));
    QCOMPARE(fixtures::segmentNames(fixtures::segments(written)).left(9), QStringLiteral("SOI APP0 "));
    // The output view now covers the source view for good.
    const auto &ui = *f_.ui;
    QVERIFY(!ui.dImg->isEmpty());
    QCOMPARE(ui.dImg->surface(), &f_.form->drawingSurface());
    QCOMPARE(ui.dImg->geometry(), ui.sImg->geometry());
    QVERIFY(ui.dImg->isVisible());
    const QImage shown = ui.SBox1Contents->grab().toImage().convertToFormat(QImage::Format_RGB888);
    const QImage surface = f_.form->drawingSurface().image();
    QCOMPARE(shown.pixelColor(10, 10), surface.pixelColor(10, 10));
    QCOMPARE(f_.form->SD1.fileName(), path);
}

void TestMainWindow::cancelChangesNothing_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void TestMainWindow::cancelChangesNothing()
{
    QFETCH(bool, save);
    ScopedScriptedDialogs dialogs;
    dialogs.pictureAnswers = {std::nullopt};
    const Picture before = f_.ui->sImg->picture();
    (save ? f_.ui->SpeedButton2 : f_.ui->SpeedButton1)->click();
    QVERIFY(dialogs.shown.isEmpty());
    QVERIFY(f_.ui->dImg->isEmpty());
    QCOMPARE(f_.ui->sImg->picture().width(), before.width());
    QCOMPARE(QDir(f_.dir->path()).entryList(QDir::Files), QStringList());
    QCOMPARE((save ? f_.form->SD1 : f_.form->OD1).fileName(), QString());
}

void TestMainWindow::openThenSave()
{
    ScopedScriptedDialogs dialogs;
    const QString source = f_.filePath(QStringLiteral("black.jpg"));
    const QString output = f_.filePath(QStringLiteral("out.bmp"));
    fixtures::writeFile(source, fixtures::makeJpeg({.width = 50, .height = 30, .sample = [](int, int, int) {
                                                        return std::uint8_t(0);
                                                    }}));
    dialogs.pictureAnswers = {source, output};
    f_.ui->SpeedButton1->click();
    QCOMPARE(f_.ui->sImg->picture().width(), 50);
    f_.ui->SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList());
    // JPEG data whatever the name says.
    const QImage written = fixtures::decodeWithLibrary(fixtures::readFile(output));
    QCOMPARE(written.size(), QSize(200, 240));
    QVERIFY(qGray(written.pixel(100, 100)) < 5);
}

void TestMainWindow::saveFailureShowsTheBox()
{
    ScopedScriptedDialogs dialogs;
    const QString path = f_.filePath(QStringLiteral("gone/out.jpg"));
    dialogs.pictureAnswers = {path};
    f_.ui->SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList{QStringLiteral("不能创建文件 ") + path + "."});
    // The conversion had drawn before the write failed.
    QVERIFY(!f_.ui->dImg->isEmpty());
    QCOMPARE(f_.form->SD1.fileName(), path);
}

void TestMainWindow::realSaveDialogAddsExtension()
{
    RealPictureDialogs dialogs;
    const QString typed = f_.filePath(QStringLiteral("noext"));
    whenModal([&](QWidget *modal) {
        // The filter is shown as it stands.
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->itemText(0),
                 QStringLiteral("JPEG Image File (*.jpg;*.jpeg)"));
        QVERIFY(dialog->findChild<PicturePreview *>());
        typeIntoFileDialog(modal, typed);
    });
    f_.ui->SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList());
    QVERIFY(QFileInfo::exists(typed + ".jpg"));
    QCOMPARE(f_.form->SD1.fileName(), typed + ".jpg");

    // The next time the dialog starts with the name it accepted, previewed.
    QString offered;
    QString previewed;
    whenModal([&](QWidget *modal) {
        offered = modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        previewed = previewedCaption(modal->findChild<PicturePreview *>(), QStringLiteral(" (200x240)"));
        qobject_cast<QDialog *>(modal)->reject();
    });
    f_.ui->SpeedButton2->click();
    QCOMPARE(offered, QStringLiteral("noext.jpg"));
    QCOMPARE(previewed, QStringLiteral(" (200x240)"));
}

void TestMainWindow::realOpenDialogWithUnknownExtension()
{
    RealPictureDialogs dialogs;
    const QString path = f_.filePath(QStringLiteral("photo.png"));
    fixtures::writeFile(path, fixtures::makeJpeg({}));
    whenModal([&](QWidget *modal) { typeIntoFileDialog(modal, path); });
    f_.ui->SpeedButton1->click();
    QCOMPARE(dialogs.errors, QStringList{QStringLiteral("未知的图象文件扩展名 (.png)")});
    QCOMPARE(f_.ui->sImg->picture().width(), 225);
}

void TestMainWindow::realOpenDialogTypedNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened"); // empty: Open stays greyed out
    QTest::addColumn<QString>("previewed");
    QTest::addColumn<QString>("error");
    QTest::newRow("a bitmap, not listed") << "photo.bmp" << "photo.bmp" << " (30x20)" << "";
    QTest::newRow("completed with .jpg") << "photo" << "photo.jpg" << " (40x30)" << "";
    // Open agrees with Enter, as the platform's own dialog does: the
    // loader's message is then in reach of the mouse too.
    QTest::newRow("a kind the loader does not know") << "notes.txt" << "notes.txt" << "图象:"
                                                     << "未知的图象文件扩展名 (.txt)";
    QTest::newRow("no such file") << "gone.bmp" << "" << "图象:" << "";
}

void TestMainWindow::realOpenDialogTypedNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    QFETCH(QString, previewed);
    QFETCH(QString, error);
    RealPictureDialogs dialogs;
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
        dialog->setDirectory(f_.dir->path());
        // Typed once the folder's files are in, when the dialog knows what
        // its filter leaves out.
        auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QTRY_VERIFY(list->model()->rowCount(list->rootIndex()) == 1);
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
    QCOMPARE(dialogs.errors, error.isEmpty() ? QStringList() : QStringList{error});
    if (opened.isEmpty())
        return;
    QCOMPARE(f_.form->OD1.fileName(), f_.filePath(opened));
    if (error.isEmpty())
        QCOMPARE(QStringLiteral(" (%1x%2)").arg(f_.ui->sImg->picture().width()).arg(f_.ui->sImg->picture().height()),
                 previewed);

    // Opened again, the dialog previews the remembered name from the start,
    // and its list still holds only what its filter lets in, whatever kind
    // the remembered name is of.
    shown.clear();
    QStringList listed;
    whenModal([&](QWidget *modal) {
        shown = previewedCaption(modal->findChild<PicturePreview *>(), previewed);
        auto *list = modal->findChild<QTreeView *>(QStringLiteral("treeView"));
        QTRY_VERIFY(list->model()->rowCount(list->rootIndex()) >= 1);
        QTest::qWait(0); // whatever else the folder's loading brings
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
    });
    f_.ui->SpeedButton1->click();
    QCOMPARE(shown, previewed);
    QCOMPARE(listed, QStringList{QStringLiteral("photo.jpg")});
}

void TestMainWindow::realPictureDialogsListReads_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void TestMainWindow::realPictureDialogsListReads()
{
    QFETCH(bool, save);
    RealPictureDialogs dialogs;
    fixtures::writeFile(f_.filePath(QStringLiteral("holiday_2023.jpg")), fixtures::Bytes(15217, 0));
    fixtures::writeFile(f_.filePath(QStringLiteral("small.jpg")), fixtures::Bytes(3212, 0));
    PictureDialog &picture = save ? f_.form->SD1 : f_.form->OD1;
    picture.setFileName(f_.filePath(QStringLiteral("small.jpg"))); // opens on the sandbox
    // At the start size, once the folder's files are in: every column as
    // wide as its texts, and all four beside the preview pane.
    const auto reads = [](QTreeView *list) {
        if (list->model()->rowCount(list->rootIndex()) < 2)
            return false;
        for (int column = 0; column < list->header()->count(); ++column)
            if (list->columnWidth(column) < static_cast<QAbstractItemView *>(list)->sizeHintForColumn(column))
                return false;
        return list->header()->length() <= list->viewport()->width();
    };
    bool read = false;
    whenModal([&](QWidget *modal) {
        auto *list = modal->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(list);
        QTRY_VERIFY(reads(list));
        read = true;
    });
    (save ? f_.ui->SpeedButton2 : f_.ui->SpeedButton1)->click();
    QVERIFY(read);
}

void TestMainWindow::realDialogsListInChinese_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("open") << "open";
    QTest::newRow("save") << "save";
    QTest::newRow("folder") << "folder";
}

void TestMainWindow::realDialogsListInChinese()
{
    // Whatever the locale: the test runs in the one its environment has.
    QFETCH(QString, dialog);
    RealPictureDialogs dialogs;
    if (dialog == "folder")
        dialogs.folderAnswers = {std::nullopt};
    QVERIFY(QDir().mkpath(f_.filePath(QStringLiteral("sub"))));
    fixtures::writeFile(f_.filePath(QStringLiteral("small.jpg")), fixtures::Bytes(535, 0));
    QMap<QString, QStringList> rows; // name: size, type
    whenModal([&](QWidget *modal) {
        auto *files = qobject_cast<QFileDialog *>(modal);
        QVERIFY(files);
        files->setDirectory(f_.dir->path());
        auto *list = files->findChild<QTreeView *>(QStringLiteral("treeView"));
        const int expected = dialog == "folder" ? 1 : 2;
        QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), expected);
        for (int row = 0; row < expected; ++row) {
            const auto cell = [&](int column) { return list->model()->index(row, column, list->rootIndex()).data().toString(); };
            QTRY_VERIFY(!cell(2).isEmpty());
            rows[cell(0)] = QStringList{cell(1), cell(2)};
            QVERIFY2(cell(3).contains(QString::number(QDate::currentDate().year())) && !cell(3).contains(QLatin1String("M")),
                     qPrintable(cell(3)));
        }
    });
    if (dialog == "folder") {
        QtDialogs().chooseFolder(f_.form.get(), QStringLiteral("请选择源文件夹"));
    } else {
        PictureDialog &picture = dialog == "open" ? f_.form->OD1 : f_.form->SD1;
        QtDialogs().executePictureDialog(picture);
    }
    QCOMPARE(rows.value(QStringLiteral("sub")), (QStringList{QString(), QStringLiteral("文件夹")}));
    if (dialog != "folder") {
        QCOMPARE(rows.value(QStringLiteral("small.jpg")).value(1), QStringLiteral("JPEG 图像"));
        const QString size = rows.value(QStringLiteral("small.jpg")).value(0);
        QVERIFY2(size.startsWith(QLatin1String("535")) && !size.contains(QLatin1String("byte")), qPrintable(size));
    }
}

void TestMainWindow::brokenPictureNeverFailsPainting()
{
    ScopedScriptedDialogs dialogs;
    const QString empty = f_.filePath(QStringLiteral("empty.jpg"));
    fixtures::writeFile(empty, {});
    dialogs.pictureAnswers = {empty, f_.filePath(QStringLiteral("never.jpg"))};
    f_.ui->SpeedButton1->click();
    for (int i = 0; i < 3; ++i)
        f_.ui->sImg->grab();
    QCOMPARE(f_.ui->sImg->picture().decodeCount(), 1);
    QVERIFY(dialogs.errors.isEmpty());
    // A conversion raises it.
    f_.ui->SpeedButton2->click();
    QCOMPARE(dialogs.errors, QStringList{QStringLiteral("JPEG error #%1.").arg(fixtures::jpegCodeOf([&] {
                 f_.ui->sImg->picture().pixels();
             }))});
    QVERIFY(!QFileInfo::exists(f_.filePath(QStringLiteral("never.jpg"))));
}

void TestMainWindow::previewPane()
{
    PicturePreview preview;
    const QString good = f_.filePath(QStringLiteral("preview.jpg"));
    const QString bad = f_.filePath(QStringLiteral("preview-bad.jpg"));
    fixtures::writeFile(good, fixtures::makeJpeg({.width = 64, .height = 48}));
    fixtures::writeFile(bad, {'n', 'o'});
    preview.showFile(good);
    QTRY_COMPARE(preview.caption(), QStringLiteral(" (64x48)"));
    QVERIFY(preview.hasPicture());
    preview.showFile(bad);
    QTRY_COMPARE(preview.caption(), QStringLiteral("图象:"));
    QVERIFY(!preview.hasPicture());
    preview.showFile(f_.dir->path());
    QVERIFY(!preview.hasPicture());
}

void TestMainWindow::previewOffTheWindowThread()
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
    std::optional<bool> firstAbandoned;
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
            firstAbandoned = abandon->load();
        }
        return decodePreview(path, wanted, abandon);
    });
    QSignalSpy shown(&preview, &PicturePreview::previewShown);
    preview.showFile(first);
    // The window thread goes on while the first file decodes.
    QVERIFY(firstStarted.tryAcquire(1, 20000));
    preview.showFile(second);
    firstMayGoOn.release();
    QVERIFY(shown.wait());
    // Only the file still wanted is shown; the one it replaced was told to
    // give up, and its result, had it come, was dropped.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.takeFirst().value(0).toString(), second);
    QCOMPARE(preview.caption(), QStringLiteral(" (1600x1200)"));
    QVERIFY(preview.hasPicture());
    QMutexLocker locked(&lock);
    QCOMPARE(threads.size(), 2);
    QVERIFY(!threads.contains(QThread::currentThread()));
    QCOMPARE(firstAbandoned, std::optional<bool>(true));
    // Decoded for the pane, not at the picture's own size.
    QVERIFY2(box.width() >= 150 && box.width() < 1600, qPrintable(QString::number(box.width())));
}

void TestMainWindow::slowPreviewTakesTheLastOneDown()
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
    QVERIFY(!preview.showsPreviewInTheMaking());
    preview.showFile(slow);
    // Neither the last picture nor its size under the new name.
    QTRY_VERIFY(preview.showsPreviewInTheMaking());
    QVERIFY(!preview.hasPicture());
    QCOMPARE(preview.caption(), QStringLiteral("图象:"));
    slowMayFinish.release();
    QTRY_COMPARE(preview.caption(), QStringLiteral(" (320x200)"));
    QVERIFY(preview.hasPicture());
    QVERIFY(!preview.showsPreviewInTheMaking());
}

void TestMainWindow::sourceViewIsPointSampled()
{
    ScopedScriptedDialogs dialogs;
    const QString path = f_.filePath(QStringLiteral("wide.jpg"));
    fixtures::writeFile(path, fixtures::makeJpeg({.width = 1000, .height = 500, .quality = 100,
                                                  .sample = fixtures::uniqueSample}));
    dialogs.pictureAnswers = {path};
    f_.ui->SpeedButton1->click();
    const QImage shown = f_.ui->sImg->grab().toImage().convertToFormat(QImage::Format_RGB888);
    QCOMPARE(shown.size(), QSize(200, 240));
    const PixelImage &source = f_.ui->sImg->picture().pixels();
    const std::vector<int> columns = pointSampleIndices(1000, 200), rows = pointSampleIndices(500, 240);
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 200; x += 3) {
            const std::uint8_t *p = source.row(rows[std::size_t(y)]) + 3 * columns[std::size_t(x)];
            QCOMPARE(shown.pixelColor(x, y), QColor(p[0], p[1], p[2]));
        }
}

void TestMainWindow::folderChoice_data()
{
    QTest::addColumn<bool>("source");
    QTest::addColumn<QString>("answer"); // null: cancel
    QTest::addColumn<QString>("text");
    QTest::newRow("source folder") << true << "/data/photos" << "/data/photos/";
    QTest::newRow("destination folder") << false << "/data/out" << "/data/out/";
    QTest::newRow("root keeps one separator") << true << "/" << "/";
    QTest::newRow("cancel keeps the text") << true << QString() << "";
}

void TestMainWindow::folderChoice()
{
    QFETCH(bool, source);
    QFETCH(QString, answer);
    QFETCH(QString, text);
    ScopedScriptedDialogs dialogs;
    dialogs.folderAnswers = {answer.isNull() ? std::nullopt : std::optional<QString>(answer)};
    const auto &ui = *f_.ui;
    (source ? ui.SSBtn : ui.SDBtn)->click();
    QCOMPARE(dialogs.folderPrompts, QStringList{source ? QStringLiteral("请选择源文件夹") : QStringLiteral("请选择目标文件夹")});
    QCOMPARE((source ? ui.sPath : ui.dPath)->text(), text);
    QCOMPARE((source ? ui.dPath : ui.sPath)->text(), QString());
    QVERIFY(dialogs.shown.isEmpty());
}

void TestMainWindow::realFolderDialog()
{
    const QString folder = f_.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(folder));
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("请选择目标文件夹"));
        QCOMPARE(dialog->parentWidget(), f_.form.get());
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(folder);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->clear();
        QMetaObject::invokeMethod(dialog, "accept");
    });
    f_.ui->SDBtn->click();
    QCOMPARE(f_.ui->dPath->text(), folder + "/");
}

void TestMainWindow::folderNamed_data()
{
    QTest::addColumn<QString>("name"); // "@" stands for the sandbox
    QTest::addColumn<QString>("text"); // empty: refused
    QTest::newRow("a folder") << "@/photos" << "@/photos/";
    QTest::newRow("trailing separators") << "@/photos//" << "@/photos/";
    QTest::newRow("dots taken as they read") << "@/photos/./../photos" << "@/photos/";
    QTest::newRow("the root") << "/" << "/";
    QTest::newRow("a missing folder") << "@/gone" << "";
    // As a drop of it: its folder.
    QTest::newRow("a file") << "@/photos/a.jpg" << "@/photos/";
}

void TestMainWindow::folderNamed()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    name.replace('@', f_.dir->path());
    text.replace('@', f_.dir->path());
    QVERIFY(QDir().mkpath(f_.filePath("photos")));
    fixtures::writeFile(f_.filePath("photos/a.jpg"), fixtures::makeJpeg({}));
    ScopedScriptedDialogs dialogs;
    const auto &ui = *f_.ui;
    ui.dPath->setText(QStringLiteral("/before/"));
    QCOMPARE(f_.form->setFolder(TForm1::Folder::Destination, name), !text.isEmpty());
    QCOMPARE(ui.dPath->text(), text.isEmpty() ? QStringLiteral("/before/") : text);
    QCOMPARE(ui.sPath->text(), QString());
    // Refused in the words of the folder dialog, under its prompt.
    QCOMPARE(dialogs.refusals, text.isEmpty() ? QStringList{QStringLiteral("请选择目标文件夹: ") +
                                                             QFileDialog::tr("%1\nDirectory not found.\nPlease "
                                                                             "verify the correct directory name "
                                                                             "was given.")
                                                                 .arg(name)}
                                              : QStringList());
    QVERIFY(dialogs.errors.isEmpty() && dialogs.messages.isEmpty());
    // From a relative name too, as the dialog would hand it back.
    if (name == f_.filePath("photos")) {
        const QString here = QDir::currentPath();
        QDir::setCurrent(f_.dir->path());
        f_.form->setFolder(TForm1::Folder::Source, QStringLiteral("photos"));
        QDir::setCurrent(here);
        QCOMPARE(ui.sPath->text(), text);
    }
}

namespace {

// What a file manager sends when it drops the URLs on the widget; true
// when the drop was taken.
bool dropOn(QWidget *widget, const QList<QUrl> &urls, const QString &text = {})
{
    QMimeData data;
    if (text.isEmpty())
        data.setUrls(urls);
    else
        data.setText(text);
    const QPoint centre = widget->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    // The folder is taken once the drop has ended.
    QCoreApplication::sendPostedEvents();
    return drop.isAccepted();
}

} // namespace

void TestMainWindow::folderDropped_data()
{
    QTest::addColumn<bool>("source");
    QTest::addColumn<QStringList>("dropped"); // "@" the sandbox; URLs as they stand when they have a scheme;
                                              // "text:" dragged as text, from a location bar
    QTest::addColumn<QString>("text");        // null: the drop is not taken
    QTest::addColumn<int>("refusals");
    QTest::newRow("a folder on sPath") << true << QStringList{"@/photos"} << "@/photos/" << 0;
    QTest::newRow("a folder on dPath") << false << QStringList{"@/photos"} << "@/photos/" << 0;
    QTest::newRow("a file: its folder") << true << QStringList{"@/photos/a.jpg"} << "@/photos/" << 0;
    QTest::newRow("a folder gone meanwhile") << false << QStringList{"@/gone"} << "" << 1;
    // Refused with a word, not silently.
    QTest::newRow("two at once") << true << QStringList{"@/photos", "@"} << "" << 1;
    QTest::newRow("not a local file") << true << QStringList{"https://example.invalid/a/"} << "" << 1;
    QTest::newRow("from the trash") << true << QStringList{"trash:/a.jpg"} << "" << 1;
    QTest::newRow("a location bar's path") << false << QStringList{"text:@/photos/a.jpg"} << "@/photos/" << 0;
    QTest::newRow("a location bar's file URL") << true << QStringList{"text:file://@/photos"} << "@/photos/" << 0;
    QTest::newRow("a location bar's other text") << true << QStringList{"text:trash:///"} << "" << 1;
}

void TestMainWindow::folderDropped()
{
    QFETCH(bool, source);
    QFETCH(QStringList, dropped);
    QFETCH(QString, text);
    QFETCH(int, refusals);
    QVERIFY(QDir().mkpath(f_.filePath("photos")));
    fixtures::writeFile(f_.filePath("photos/a.jpg"), fixtures::makeJpeg({}));
    QList<QUrl> urls;
    QString dragged;
    for (QString name : dropped) {
        if (name.startsWith("text:"))
            dragged = name.mid(5).replace('@', f_.dir->path());
        else
            urls << (name.contains(':') ? QUrl(name) : QUrl::fromLocalFile(name.replace('@', f_.dir->path())));
    }
    ScopedScriptedDialogs dialogs;
    QLineEdit *edit = source ? f_.ui->sPath : f_.ui->dPath;
    QCOMPARE(dropOn(edit, urls, dragged), !text.isNull());
    QCOMPARE(edit->text(), text.isNull() ? QString() : QString(text).replace('@', f_.dir->path()));
    QCOMPARE(dialogs.refusals.size(), refusals);
    QCOMPARE((source ? f_.ui->dPath : f_.ui->sPath)->text(), QString());
}

void TestMainWindow::noDropDuringARun()
{
    // Dropped at the run's first dispatch point, while the ".." buttons are
    // disabled.
    const QString source = f_.filePath("src"), destination = f_.filePath("dst"), other = f_.filePath("other");
    for (const QString &folder : {source, destination, other})
        QVERIFY(QDir().mkpath(folder));
    fixtures::writeFile(source + "/a.jpg", fixtures::makeJpeg({}));
    ScopedScriptedDialogs dialogs;
    dialogs.folderAnswers = {source, destination};
    f_.ui->SSBtn->click();
    f_.ui->SDBtn->click();
    std::optional<bool> taken;
    QTimer::singleShot(0, f_.form.get(), [&] {
        taken = dropOn(f_.ui->sPath, {QUrl::fromLocalFile(other)}) || dropOn(f_.ui->dPath, {QUrl::fromLocalFile(other)});
    });
    f_.ui->GoBtn->click();
    QCOMPARE(taken, std::optional<bool>(false));
    QCOMPARE(f_.ui->sPath->text(), source + "/");
    QCOMPARE(f_.ui->dPath->text(), destination + "/");
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("成功缩放 1个图像！")});
    // Once the run is over the edits take drops again.
    QVERIFY(dropOn(f_.ui->sPath, {QUrl::fromLocalFile(other)}));
    QCOMPARE(f_.ui->sPath->text(), other + "/");
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
