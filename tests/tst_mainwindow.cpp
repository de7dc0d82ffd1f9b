// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: its controls against the table they were laid out
// from, the keyboard, the centring of the progress panel, and the folders
// chosen, named and dropped. The single-picture commands are in
// tst_singlepicture.
#include "ScriptedDialogs.h"
#include "FormFixture.h"
#include "ImageView.h"
#include "JpegFixtures.h"
#include "TrackBar.h"
#include "WhenModal.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>

using namespace pixalune;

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
