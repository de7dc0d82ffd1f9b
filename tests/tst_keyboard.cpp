// SPDX-License-Identifier: GPL-3.0-or-later
// The window for a keyboard and a screen reader: a run started, stopped
// and left by keys alone with the focus in sight, the picture buttons'
// shortcuts, and what every control tells a reader.
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "ScriptedDialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace pixalune;

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(f_.start()); }
    void cleanup() { f_.stop(); }

    void keyboardRun_data();
    void keyboardRun();
    void focusBackAfterABoxInTheRun();
    void pictureShortcuts_data();
    void pictureShortcuts();
    void accessibleNames_data();
    void accessibleNames();

private:
    // Pictures in src/, both folders chosen, the window active.
    bool prepareRun(int pictures);

    fixtures::FormFixture f_;
};

bool TestKeyboard::prepareRun(int pictures)
{
    const QString source = f_.filePath("src"), destination = f_.filePath("dst");
    if (!QDir().mkpath(source) || !QDir().mkpath(destination))
        return false;
    for (int i = 0; i < pictures; ++i)
        fixtures::writeFile(source + QStringLiteral("/p%1.jpg").arg(i), fixtures::makeJpeg({}));
    if (!f_.form->setFolder(TForm1::Folder::Source, source) ||
        !f_.form->setFolder(TForm1::Folder::Destination, destination))
        return false;
    f_.form->activateWindow();
    return QTest::qWaitForWindowActive(f_.form.get());
}

void TestKeyboard::keyboardRun_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("Tab, then space on Stop") << true;
    QTest::newRow("the run ends by itself") << false;
}

void TestKeyboard::keyboardRun()
{
    // Only keys, each sent where the focus is: Tab to Start, Enter; while the
    // run lasts Tab reaches Stop; after it the order goes on from Start.
    QFETCH(bool, stop);
    ScopedScriptedDialogs dialogs;
    QVERIFY(prepareRun(3));
    const QString destination = f_.filePath("dst");
    const auto &ui = *f_.ui;
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        return QApplication::focusWidget();
    };
    for (int i = 0; i < 7; ++i)
        press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ui.GoBtn);

    QWidget *focusedWhileRunning = nullptr;
    QWidget *afterTab = nullptr;
    bool startShowsFocus = false;
    QTimer::singleShot(0, f_.form.get(), [&] {
        focusedWhileRunning = QApplication::focusWidget();
        if (!stop)
            return;
        const QImage held = ui.GoBtn->grab().toImage();
        afterTab = press(Qt::Key_Tab);
        // Disabled either way; only the focus it showed is gone.
        startShowsFocus = held != ui.GoBtn->grab().toImage();
        press(Qt::Key_Space);
    });
    press(Qt::Key_Return);
    // Start keeps the focus, greyed, where keys click nothing.
    QCOMPARE(focusedWhileRunning, ui.GoBtn);
    QCOMPARE(dialogs.messages, stop ? QStringList() : QStringList{QStringLiteral("成功缩放 3个图像！")});
    if (stop) {
        QCOMPARE(afterTab, ui.StopBtn);
        QVERIFY(startShowsFocus);
        QVERIFY(StopRequested);
        QVERIFY(f_.form->isVisible());
        QVERIFY(QDir(destination).isEmpty());
    }

    // Start, enabled again, has the focus after a Stop too.
    QCOMPARE(QApplication::focusWidget(), ui.GoBtn);
    const QImage shown = ui.GoBtn->grab().toImage();
    QStringList order;
    for (int i = 0; i < 3; ++i)
        order << press(Qt::Key_Tab)->objectName();
    QCOMPARE(order, (QStringList{"CloseBtn", "WEdit", "HEdit"}));
    QVERIFY2(shown != ui.GoBtn->grab().toImage(), "the focus on Start after the run is not shown");
}

void TestKeyboard::focusBackAfterABoxInTheRun()
{
    // A box over the window in the middle of a run takes the focus for a
    // while; closed, it leaves the focus on Start, greyed, as before.
    ScopedScriptedDialogs dialogs;
    QVERIFY(prepareRun(2));
    const auto &ui = *f_.ui;
    ui.GoBtn->setFocus(Qt::TabFocusReason);
    bool boxTookIt = false;
    QWidget *afterTheBox = nullptr;
    QTimer::singleShot(0, f_.form.get(), [&] {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Pixalune"), QStringLiteral("…"), QMessageBox::Ok,
                        f_.form.get());
        QTimer::singleShot(0, &box, [&] {
            box.activateWindow();
            boxTookIt = QTest::qWaitFor([&] { return QApplication::activeWindow() == &box; }) &&
                        QApplication::focusWidget() && QApplication::focusWidget()->window() == &box;
            box.accept();
        });
        box.exec();
        // As a window manager gives it back to the window under the box.
        f_.form->activateWindow();
        if (QTest::qWaitFor([&] { return QApplication::activeWindow() == f_.form.get(); }))
            afterTheBox = QApplication::focusWidget();
    });
    QTest::keyClick(ui.GoBtn, Qt::Key_Return);
    QVERIFY(boxTookIt);
    QCOMPARE(afterTheBox, ui.GoBtn);
    QCOMPARE(QApplication::focusWidget(), ui.GoBtn);
}

void TestKeyboard::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("labelledBy"); // the label's text, or empty for none
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("role"); // -1: whatever Qt says
    const auto row = [](const char *control, const char *name, const char *label = "", bool readOnly = false,
                        const char *keys = "", int role = -1) {
        QTest::newRow(control) << control << QString::fromUtf8(name) << QString::fromUtf8(label) << readOnly
                               << keys << role;
    };
    row("TForm1", "Pixalune", "", false, "", QAccessible::Window);
    row("Panel1", "设置", "", false, "", QAccessible::Grouping);
    row("WEdit", "目标图像宽度", "宽");
    row("HEdit", "目标图像高度", "高");
    row("sBtn", "应用目标图像尺寸");
    row("JPGCQ", "目标图像质量", "目标图像质量");
    row("sPath", "源JPG图像所在路径", "源JPG图像所在路径", true, "", QAccessible::EditableText);
    row("SSBtn", "选择源文件夹");
    row("dPath", "目标JPG图像保存路径", "目标JPG图像保存路径", true);
    row("SDBtn", "选择目标文件夹");
    row("GoBtn", "开始");
    row("StopBtn", "停止");
    row("CloseBtn", "退出");
    row("SpeedButton1", "打开单个图片", "", false, "Ctrl+O");
    row("SpeedButton2", "保存单个图片", "", false, "Ctrl+S");
    row("SBox1", "图像区域");
    row("P1", "进度", "", false, "", QAccessible::Grouping);
    row("L1", "运行状态");
    row("PB1", "处理进度");
}

void TestKeyboard::accessibleNames()
{
    // What a screen reader is told, with every visible text as it was.
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, labelledBy);
    QFETCH(bool, readOnly);
    QFETCH(QString, keys);
    QFETCH(int, role);
    QWidget *widget = control == "TForm1" ? f_.form.get() : f_.form->findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(reader);
    QCOMPARE(reader->text(QAccessible::Name), name);
    if (role >= 0)
        QCOMPARE(int(reader->role()), role);
    QStringList labels;
    for (const auto &[label, relation] : reader->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    QCOMPARE(labels, labelledBy.isEmpty() ? QStringList() : QStringList{labelledBy});
    if (reader->role() == QAccessible::EditableText) {
        QCOMPARE(bool(reader->state().readOnly), readOnly);
        QCOMPARE(bool(reader->state().editable), !readOnly);
        // The text itself is read out, read-only or not.
        static_cast<QLineEdit *>(widget)->setText(QStringLiteral("/照片/"));
        QVERIFY(reader->textInterface());
        QCOMPARE(reader->textInterface()->text(0, reader->textInterface()->characterCount()),
                 QStringLiteral("/照片/"));
    }
    if (!keys.isEmpty()) {
        QAccessibleActionInterface *actions = reader->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{keys});
    }
}

void TestKeyboard::pictureShortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("remembered"); // the dialog that was answered
    QTest::newRow("Ctrl+O") << int(Qt::Key_O) << "OD1";
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << "SD1";
}

void TestKeyboard::pictureShortcuts()
{
    // The speed buttons take no focus; their keys work wherever it is.
    QFETCH(int, key);
    QFETCH(QString, remembered);
    ScopedScriptedDialogs dialogs;
    const QString path = f_.filePath(QStringLiteral("picture.jpg"));
    fixtures::writeFile(path, fixtures::makeJpeg({.width = 30, .height = 20}));
    dialogs.pictureAnswers = {path};
    f_.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_.form.get()));
    f_.ui->WEdit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::ControlModifier);
    QTRY_VERIFY(dialogs.pictureAnswers.empty());
    QCOMPARE((remembered == "OD1" ? f_.form->OD1 : f_.form->SD1).fileName(), path);
    QCOMPARE(QApplication::focusWidget(), f_.ui->WEdit);
    QCOMPARE(f_.ui->WEdit->text(), QStringLiteral("200"));
    QCOMPARE(f_.ui->SpeedButton1->focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
