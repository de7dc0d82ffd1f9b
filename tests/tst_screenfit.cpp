// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's first place on a 1280 x 800 screen at the scale factor
// the test runs under (QT_SCALE_FACTOR, set before Qt starts): as ever at
// 1; on denser screens within the screen, centred, every control reachable.
#include "Dialogs.h"
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "PictureDialog.h"
#include "PicturePreview.h"
#include "WhenModal.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>

using namespace pixalune;

namespace {

QString shownAt(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT

private slots:
    void screenIsAsConfigured();
    void placedWithinTheScreen();
    void viewAreaKeepsItsFrame();
    void dialogsWithinTheScreen_data();
    void dialogsWithinTheScreen();
};

void TestScreenFit::screenIsAsConfigured()
{
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    const QScreen *screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->geometry().size(), (QSizeF(1280, 800) / scale).toSize());
}

void TestScreenFit::placedWithinTheScreen()
{
    fixtures::FormFixture::setupOnce();
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    TForm1 form;
    placeMainWindow(form);
    const fixtures::FormControls ui(&form);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect outer(form.pos(), form.size() + frameExtentOn(QGuiApplication::primaryScreen()));
    if (scale == 1) {
        // Nothing changes where the window fits.
        QCOMPARE(outer, QRect((1280 - 666) / 2, (800 - 452) / 2, 666, 452));
        return;
    }
    QVERIFY2(area.contains(outer), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(outer.x()).arg(outer.y())
                                                  .arg(outer.width()).arg(outer.height())));
    // Centred: as far from the left as from the right, and from the top as
    // from the bottom, to the pixel.
    QVERIFY(qAbs((outer.left() - area.left()) - (area.right() - outer.right())) <= 1);
    QVERIFY(qAbs((outer.top() - area.top()) - (area.bottom() - outer.bottom())) <= 1);
    // The settings panel keeps its width and the buttons beside the folders
    // and Exit stay in the window; the view area takes what is left and
    // scrolls over views larger than itself.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(ui.Panel1->width(), 202);
    for (QWidget *control : {static_cast<QWidget *>(ui.sBtn), static_cast<QWidget *>(ui.SSBtn),
                             static_cast<QWidget *>(ui.SDBtn), static_cast<QWidget *>(ui.CloseBtn),
                             static_cast<QWidget *>(ui.GoBtn)})
        QVERIFY2(form.rect().contains(QRect(control->mapTo(&form, QPoint()), control->size())),
                 qPrintable(control->objectName()));
    ui.WEdit->setText(QStringLiteral("2000"));
    ui.HEdit->setText(QStringLiteral("2000"));
    ui.sBtn->click();
    QTRY_VERIFY(ui.SBox1->horizontalScrollBar()->isVisible());
    QTRY_VERIFY(ui.SBox1->verticalScrollBar()->isVisible());
}

void TestScreenFit::viewAreaKeepsItsFrame()
{
    // The sunken frame's right edge, at whatever scale: a column darker
    // than the face between the view area's last pixel and the panel.
    fixtures::FormFixture f;
    QVERIFY(f.start());
    const QImage shown = f.form->grab().toImage();
    const double ratio = shown.devicePixelRatio();
    const QWidget *area = f.ui->SBox1;
    const int y = int(area->height() / 2 * ratio);
    const int face = f.form->palette().color(QPalette::Window).value();
    int darkest = face;
    for (int x = int((area->width() - 1) * ratio); x < int(std::ceil(area->width() * ratio)); ++x)
        darkest = std::min(darkest, shown.pixelColor(x, y).value());
    QVERIFY2(darkest < face - 20, qPrintable(QStringLiteral("%1 against %2").arg(darkest).arg(face)));
}

void TestScreenFit::dialogsWithinTheScreen_data()
{
    QTest::addColumn<QString>("dialog");
    for (const char *dialog : {"open picture", "save picture", "large preview", "folder", "message", "error",
                               "refused folder"})
        QTest::newRow(dialog) << dialog;
}

void TestScreenFit::dialogsWithinTheScreen()
{
    // Each real dialog and box as the window opens it, over the window placed
    // as at start: with the frame a window manager adds, within the screen's
    // available area, and what it holds within it.
    QFETCH(QString, dialog);
    fixtures::FormFixture f;
    QVERIFY(f.start());
    placeMainWindow(*f.form);
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QString picture = f.filePath(QStringLiteral("picture.jpg"));
    fixtures::writeFile(picture, fixtures::makeJpeg({.width = 64, .height = 48}));
    f.form->OD1.setFileName(picture);
    f.form->SD1.setFileName(picture);
    QStringList outside;
    bool seen = false;
    const auto check = [&](QWidget *modal) {
        seen = true;
        QVERIFY(QTest::qWaitForWindowExposed(modal));
        const QRect outer(modal->pos(), modal->size() + frameExtentOn(screen));
        if (!area.contains(outer))
            outside << modal->metaObject()->className() + QStringLiteral(" at ") + shownAt(outer);
        for (const char *part : {"fileNameEdit", "buttonBox", "picturePreview", "qt_msgbox_label"})
            if (auto *inside = modal->findChild<QWidget *>(QLatin1String(part)); inside && inside->isVisible()) {
                const QRect placed(inside->mapTo(modal, QPoint()), inside->size());
                if (!modal->rect().contains(placed))
                    outside << QLatin1String(part) + QStringLiteral(" at ") + shownAt(placed);
            }
    };
    QtDialogs real;
    if (dialog == "large preview") {
        whenModal([&](QWidget *files) {
            auto *preview = files->findChild<PicturePreview *>();
            QVERIFY(preview);
            QTRY_COMPARE(preview->caption(), QStringLiteral(" (64x48)"));
            whenModal(check, files);
            preview->findChild<QPushButton *>(QStringLiteral("previewButton"))->click();
        });
    } else {
        whenModal(check);
    }
    // A path as long as a deep tree gives, on one line.
    const QString longPath = QStringLiteral("/srv/照片/") + QString(40, QLatin1Char('x')) + QStringLiteral("/") +
                             QString(40, QLatin1Char('y')) + QStringLiteral("/IMG_0001.jpg");
    if (dialog == "open picture" || dialog == "large preview")
        real.executePictureDialog(f.form->OD1);
    else if (dialog == "save picture")
        real.executePictureDialog(f.form->SD1);
    else if (dialog == "folder")
        real.chooseFolder(f.form.get(), QStringLiteral("请选择源文件夹"));
    else if (dialog == "message")
        real.messageBox(QStringLiteral("成功缩放 2000个图像！"));
    else if (dialog == "error")
        real.errorBox(QStringLiteral("不能创建文件 ") + longPath + QLatin1Char('.'));
    else
        real.folderRefused(f.form.get(), QStringLiteral("请选择目标文件夹"),
                           longPath + QStringLiteral("\n目录未找到。\n请检查指定的目录名是否正确。"));
    QVERIFY(seen);
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
