// SPDX-License-Identifier: GPL-3.0-or-later
// The error box's text, the one guard every handler runs through, the real
// boxes' size, and the scripted dialogs the window's tests answer with.
#include "ErrorBox.h"
#include "Failure.h"
#include "PictureDialog.h"
#include "ScriptedDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QTest>

#include <new>

using namespace pixalune;

namespace {

// Stands in for the dialogs during a test. It keeps the text of each error and message box in
// order, declines every picture dialog, chooses no folder and ignores refusals, so a test compares
// exactly the boxes a handler would have shown.
class RecordingDialogs : public Dialogs {
public:
    void errorBox(const QString &text) override { errors << text; }
    void messageBox(const QString &text) override { messages << text; }
    bool executePictureDialog(PictureDialog &) override { return false; }
    std::optional<QString> chooseFolder(QWidget *, const QString &) override { return std::nullopt; }
    void folderRefused(QWidget *, const QString &, const QString &) override {}
    QStringList errors;
    QStringList messages;
};

} // namespace

// Every test runs with dialogs_ installed, so boxes are recorded instead of shown;
// realBoxesShowTheirCaption puts the real boxes back for its own run.
class TestErrorBox : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Installing before the reset is harmless: the assignment empties the lists of the earlier
    // test but keeps the object whose address was installed.
    void init() { Dialogs::install(&dialogs_); dialogs_ = {}; }
    // With nullptr installed, Dialogs::current() gives the real message boxes, as
    // realBoxesShowTheirCaption relies on.
    void cleanup() { Dialogs::install(nullptr); }
    void closingPeriod_data();
    void closingPeriod();
    void guardShowsEachFailure_data();
    void guardShowsEachFailure();
    void guardedSlotPassesArguments();
    void realBoxesShowTheirCaption_data();
    void realBoxesShowTheirCaption();
    void scriptOutOfAnswersFailsAtOnce_data();
    void scriptOutOfAnswersFailsAtOnce();

private:
    RecordingDialogs dialogs_;
};

void TestErrorBox::closingPeriod_data()
{
    // By these rows a period follows any last character but '.', '!' or ')', including a slash,
    // and an empty message stays empty.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("chinese") << "读流发生错误" << "读流发生错误.";
    QTest::newRow("digit") << "JPEG error #41" << "JPEG error #41.";
    QTest::newRow("letter") << "不能打开文件 /a/b.jpg" << "不能打开文件 /a/b.jpg.";
    QTest::newRow("closing parenthesis") << "未知的图象文件扩展名 (.PNG)" << "未知的图象文件扩展名 (.PNG)";
    QTest::newRow("already a period") << "done." << "done.";
    QTest::newRow("exclamation") << "stop!" << "stop!";
    QTest::newRow("slash sorts after") << "/a/b/" << "/a/b/.";
    QTest::newRow("empty") << "" << "";
}

void TestErrorBox::closingPeriod()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorBoxText(message), shown);
}

void TestErrorBox::guardShowsEachFailure_data()
{
    // Kind 0 to 2 picks the failure thrown; 3 throws nothing, and then no box is expected.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("jpeg") << 0 << "JPEG error #52.";
    QTest::newRow("create") << 1 << "不能创建文件 /x/y.jpg.";
    QTest::newRow("out of memory") << 2 << "系统资源不足.";
    QTest::newRow("none") << 3 << "";
}

void TestErrorBox::guardShowsEachFailure()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    bool after = false;
    // runGuarded catches the failure, shows one error box with its text and a closing period, and
    // skips the rest of the callable, so after stays false; with no throw the callable runs to its
    // end and no box is shown.
    runGuarded([&] {
        switch (kind) {
        case 0: throw JpegError(52);
        case 1: throw FileCreateError("/x/y.jpg");
        case 2: throw std::bad_alloc();
        default: break;
        }
        after = true;
    });
    QCOMPARE(dialogs_.errors, shown.isEmpty() ? QStringList{} : QStringList{shown});
    QCOMPARE(after, shown.isEmpty());
}

void TestErrorBox::guardedSlotPassesArguments()
{
    struct Receiver : QObject {
        void take(int value)
        {
            if (value < 0)
                throw ReadError();
            last = value;
        }
        int last = 0;
    } receiver;
    // The wrapper passes the slot's argument on; a throw from the slot becomes an error box
    // instead of leaving the call, so the second call returns normally.
    auto slot = guarded(&receiver, &Receiver::take);
    slot(7);
    QCOMPARE(receiver.last, 7);
    slot(-1);
    QCOMPARE(dialogs_.errors, QStringList{"读流发生错误."});
}

void TestErrorBox::realBoxesShowTheirCaption_data()
{
    QTest::addColumn<bool>("error");
    QTest::newRow("error box") << true;
    QTest::newRow("message box") << false;
}

void TestErrorBox::realBoxesShowTheirCaption()
{
    QFETCH(bool, error);
    QApplication::setApplicationName(QStringLiteral("Pixalune"));
    // Real QMessageBox dialogs from here on; cleanup installs nullptr again anyway.
    Dialogs::install(nullptr);
    QString title;
    int width = 0;
    // The zero timer fires inside the modal box's own event loop, reads its caption and width and
    // accepts it so the call below returns. If no QMessageBox is active, title stays empty and the
    // comparison fails.
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            width = box->width();
            box->accept();
        }
    });
    if (error)
        Dialogs::current().errorBox(QStringLiteral("读流发生错误."));
    else
        Dialogs::current().messageBox(QStringLiteral("成功缩放 1个图像！"));
    QCOMPARE(title, QStringLiteral("Pixalune"));
    // Openbox's title bar sets 110 pixels of icon and boxes beside a caption
    // in its bold face.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    // Room for the caption in the bold title-bar font plus 110 pixels for the icon and buttons
    // beside it.
    QVERIFY2(width >= QFontMetrics(font).horizontalAdvance(title) + 110, qPrintable(QString::number(width)));
}

void TestErrorBox::scriptOutOfAnswersFailsAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("picture") << "picture";
    QTest::newRow("folder") << "folder";
}

void TestErrorBox::scriptOutOfAnswersFailsAtOnce()
{
    // A test one answer short ends there, in a child of this test, instead
    // of waiting in a real modal dialog.
    QFETCH(QString, kind);
    // Only the child process takes this branch. A script with no answers is expected to end the
    // process with its message; QFAIL is reached only if the call came back.
    if (qEnvironmentVariableIsSet("PIXALUNE_ASK_PAST_THE_SCRIPT")) {
        ScriptedDialogs script;
        PictureDialog picture(PictureDialog::Kind::Open, nullptr);
        if (kind == "picture")
            script.executePictureDialog(picture);
        else
            script.chooseFolder(nullptr, QStringLiteral("请选择源文件夹"));
        QFAIL("the script went on without an answer");
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PIXALUNE_ASK_PAST_THE_SCRIPT", "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The test function and data tag run just this row in the child; -nocrashhandler leaves the
    // abort to the test framework's defaults instead of its crash handler.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("-nocrashhandler"),
                 QStringLiteral("scriptOutOfAnswersFailsAtOnce:") + QTest::currentDataTag()});
    QVERIFY(child.waitForFinished());
    const QString output = QString::fromUtf8(child.readAll());
    // An abort shows as CrashExit, and with merged channels the message is found in the one output
    // read.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(output.contains(QStringLiteral("the scripted dialogs ran out of %1 answers").arg(kind)),
             qPrintable(output));
}

QTEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
