// SPDX-License-Identifier: GPL-3.0-or-later
// At home on the desktop: the menu entry a file manager opens folders and
// pictures with, the folders such a start fills in, its validators, and a
// start of the window where no display can be opened.
#include "Batch.h"
#include "CommandLine.h"
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "NoDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace pixalune;

namespace {

// The value of one key of the entry's main group, as it is written.
QString entryValue(const QString &key)
{
    QFile entry(QStringLiteral(DESKTOP_ENTRY));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    for (const QString &line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

struct Finished {
    bool normalExit = false;
    int exitCode = -1;
    QString err;
};

Finished run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit, process.exitCode(),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void entryOpensFoldersAndPictures();
    void openWith_data();
    void openWith();
    void validators_data();
    void validators();
    void noDisplay_data();
    void noDisplay();
};

void TestDesktop::entryOpensFoldersAndPictures()
{
    // Every item of a selection, so that a folder, a picture or several
    // can be opened with the program.
    QCOMPARE(entryValue(QStringLiteral("Exec")), QStringLiteral("pixalune %F"));
    const QStringList types = entryValue(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QVERIFY2(types.contains(QStringLiteral("inode/directory")), qPrintable(types.join(' ')));
    QVERIFY2(types.contains(QStringLiteral("image/jpeg")), qPrintable(types.join(' ')));
}

void TestDesktop::openWith_data()
{
    // Items under the sandbox, which holds photos/a.jpg, photos/b.jpg and
    // other/c.jpg; "" for a field left empty.
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::newRow("a folder") << QStringList{"photos"} << "photos/" << "";
    QTest::newRow("a picture stands for its folder") << QStringList{"photos/a.jpg"} << "photos/" << "";
    QTest::newRow("pictures of one folder") << QStringList{"photos/a.jpg", "photos/b.jpg"} << "photos/" << "";
    QTest::newRow("a folder with a picture in it") << QStringList{"photos", "photos/b.jpg"} << "photos/" << "";
    QTest::newRow("two folders") << QStringList{"photos", "other"} << "photos/" << "other/";
    QTest::newRow("pictures of two folders") << QStringList{"photos/a.jpg", "photos/b.jpg", "other/c.jpg"}
                                             << "photos/" << "other/";
}

void TestDesktop::openWith()
{
    // The start a file manager makes of the entry's Exec line, with the
    // folders it fills in.
    QFETCH(QStringList, selected);
    QFETCH(QString, source);
    QFETCH(QString, destination);
    fixtures::FormFixture f;
    QVERIFY(f.start());
    const auto stop = qScopeGuard([&f] { f.stop(); });
    QVERIFY(QDir().mkpath(f.filePath("photos")) && QDir().mkpath(f.filePath("other")));
    for (const char *name : {"photos/a.jpg", "photos/b.jpg", "other/c.jpg"})
        fixtures::writeFile(f.filePath(name), fixtures::makeJpeg({}));

    QStringList exec = entryValue(QStringLiteral("Exec")).split(QLatin1Char(' '));
    qsizetype files = exec.indexOf(QStringLiteral("%F"));
    QVERIFY(files > 0);
    exec.removeAt(files);
    for (const QString &item : selected)
        exec.insert(files++, f.filePath(item));
    std::vector<QByteArray> bytes;
    for (const QString &argument : exec)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<const char *> argv;
    for (const QByteArray &argument : bytes)
        argv.push_back(argument.constData());
    const CommandLine line = parseCommandLine(argumentsOutsideQt(int(argv.size()), argv.data()));
    QVERIFY2(line.action == CommandLine::Action::Window, qPrintable(line.problem));
    QVERIFY(takeFolderArguments(*f.form, line));

    const auto expected = [&f](const QString &folder) { return folder.isEmpty() ? folder : f.filePath(folder); };
    QCOMPARE(f.ui->sPath->text(), expected(source));
    QCOMPARE(f.ui->dPath->text(), expected(destination));
}

void TestDesktop::validators_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList{DESKTOP_ENTRY};
    QTest::newRow("AppStream") << "appstreamcli" << QStringList{"validate", "--pedantic", "--no-net", METAINFO};
}

void TestDesktop::validators()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        QSKIP(qPrintable(tool + " is not installed (scripts/install-deps with PIXALUNE_WITH_PACKAGE_CHECKS=1)"));
    const Finished checked = run(program, arguments, QProcessEnvironment::systemEnvironment());
    QVERIFY2(checked.normalExit && checked.exitCode == 0, qPrintable(checked.err));
}

void TestDesktop::noDisplay_data()
{
    // The environment of the start: what is set, and what is left out.
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("word");
    const QStringList none;
    QTest::newRow("no display at all") << none << "C.UTF-8" << "--batch";
    QTest::newRow("a display that is not there") << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:4093"} << "C.UTF-8"
                                                 << "--batch";
    QTest::newRow("a Wayland display that is not there")
        << QStringList{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=no-such-display"} << "C.UTF-8" << "--batch";
    QTest::newRow("in Chinese") << none << "zh_CN.UTF-8" << "不用窗口运行请用 --batch";
}

void TestDesktop::noDisplay()
{
    // A word on --batch and a status of its own, where Qt would abort.
    QFETCH(QStringList, set);
    QFETCH(QString, language);
    QFETCH(QString, word);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    for (const QString &variable : set)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    environment.insert(QStringLiteral("LC_ALL"), language);
    const QTemporaryDir folder;
    const Finished started =
        run(QStringLiteral(PIXALUNE_EXECUTABLE), {folder.path(), folder.path() + "/out"}, environment);
    QVERIFY2(started.normalExit, "the program did not end by itself");
    QCOMPARE(started.exitCode, kNoDisplay);
    QVERIFY2(started.err.contains(word), qPrintable(started.err));
    QVERIFY2(!started.err.contains(QStringLiteral("einstall")), qPrintable(started.err));
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
