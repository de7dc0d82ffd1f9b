// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's first place on a 1280 x 800 screen at the scale factor
// the test runs under (QT_SCALE_FACTOR, set before Qt starts): as ever at
// 1; on denser screens within the screen, centred, every control reachable.
#include "FormFixture.h"

#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace pixalune;

class TestScreenFit : public QObject {
    Q_OBJECT

private slots:
    void screenIsAsConfigured();
    void placedWithinTheScreen();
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

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
