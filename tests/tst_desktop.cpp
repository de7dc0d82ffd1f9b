// SPDX-License-Identifier: GPL-3.0-or-later
// At home on the desktop without taking it over: a menu entry that makes
// the program nobody's default, the file managers' context-menu entries as
// installed and the folders their starts fill in, the validators, and a
// start of the window where no display can be opened.
#include "Batch.h"
#include "CommandLine.h"
#include "FormFixture.h"
#include "JpegFixtures.h"
#include "NoDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace pixalune;

namespace {

// A key file as the desktop's readers take one: groups of key=value lines.
// Where no validator knows the format (Nemo's actions, Dolphin's service
// menus, the file-manager actions), its syntax is checked here: every line
// a comment, a group or a key given once in its group.
struct KeyFile {
    QMap<QString, QMap<QString, QString>> groups;
    QStringList groupOrder;
    QString problem;

    QString value(const QString &group, const QString &key) const { return groups.value(group).value(key); }
};

KeyFile readKeyFile(const QString &path)
{
    KeyFile file;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        file.problem = path + QStringLiteral(" cannot be read");
        return file;
    }
    QString group;
    for (const QString &line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            file.groupOrder << group;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (group.isEmpty() || equals <= 0 || file.groups[group].contains(line.left(equals))) {
            file.problem = path + QStringLiteral(": ") + line;
            return file;
        }
        file.groups[group][line.left(equals)] = line.mid(equals + 1);
    }
    return file;
}

// The value of one key of the menu entry's main group, as it is written.
QString entryValue(const QString &key)
{
    return readKeyFile(QStringLiteral(DESKTOP_ENTRY)).value(QStringLiteral("Desktop Entry"), key);
}

// What the window fills in, from the items a start of it is given, or the
// refusal.
struct Filled {
    QString source;
    QString destination;
    QString problem;
};

Filled windowStart(fixtures::FormFixture &f, const QStringList &exec)
{
    std::vector<QByteArray> bytes{QByteArray("pixalune")};
    for (const QString &argument : exec.mid(1))
        bytes.push_back(argument.toLocal8Bit());
    std::vector<const char *> argv;
    for (const QByteArray &argument : bytes)
        argv.push_back(argument.constData());
    const CommandLine line = parseCommandLine(argumentsOutsideQt(int(argv.size()), argv.data()));
    if (line.action != CommandLine::Action::Window || !line.itemsRefused.isEmpty())
        return {{}, {}, line.problem + QStringLiteral(" (not a window's start)")};
    if (!takeFolderArguments(*f.form, line))
        return {{}, {}, QStringLiteral("a folder was refused")};
    return {f.ui->sPath->text(), f.ui->dPath->text(), {}};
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
    void entryIsNobodysDefault();
    void contextMenus_data();
    void contextMenus();
    void openWith_data();
    void openWith();
    void validators_data();
    void validators();
    void noDisplay_data();
    void noDisplay();
};

void TestDesktop::entryIsNobodysDefault()
{
    // Launchers hand over every item of a selection; no type of file is
    // declared, so that no desktop takes the program for a default, for
    // folders (only file managers should answer those) or for pictures.
    QCOMPARE(entryValue(QStringLiteral("Exec")), QStringLiteral("pixalune %F"));
    QCOMPARE(entryValue(QStringLiteral("MimeType")), QString());
    QFile metainfo(QStringLiteral(METAINFO));
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    QVERIFY2(!metainfo.readAll().contains("<mediatype>"), "the metadata names types the entry does not declare");
}

void TestDesktop::contextMenus_data()
{
    // Each entry as installed, with the group that names it, the group
    // that runs it, the key of its file types and the items a selection of
    // them gives its Exec line (the file manager's own codes), by the
    // sandbox's photos/a.jpg, photos/b.jpg.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("nameGroup");
    QTest::addColumn<QString>("execGroup");
    QTest::addColumn<QString>("typesKey");
    QTest::addColumn<QString>("types");
    QTest::addColumn<QString>("chineseName");
    QTest::addColumn<QStringList>("selected");
    const QString folderName = QStringLiteral("用 Pixalune 批量缩放…");
    const QString picturesName = QStringLiteral("用 Pixalune 批量缩放所在文件夹…");
    const QStringList folder{"photos"}, pictures{"photos/a.jpg", "photos/b.jpg"};
    const QString entry = QStringLiteral("Desktop Entry");
    QTest::newRow("file-manager action, folder")
        << "file-manager/actions/org.pixalune.pixalune.folder.desktop" << entry << "X-Action-Profile folder"
        << "MimeTypes" << "inode/directory;" << folderName << folder;
    QTest::newRow("file-manager action, pictures")
        << "file-manager/actions/org.pixalune.pixalune.pictures.desktop" << entry << "X-Action-Profile pictures"
        << "MimeTypes" << "image/jpeg;" << picturesName << pictures;
    QTest::newRow("Dolphin, folder") << "kio/servicemenus/org.pixalune.pixalune.folder.desktop"
                                     << "Desktop Action resizeFolder" << "Desktop Action resizeFolder"
                                     << "MimeType" << "inode/directory;" << folderName << folder;
    QTest::newRow("Dolphin, pictures") << "kio/servicemenus/org.pixalune.pixalune.pictures.desktop"
                                       << "Desktop Action resizeTheirFolder" << "Desktop Action resizeTheirFolder"
                                       << "MimeType" << "image/jpeg;" << picturesName << pictures;
    QTest::newRow("Nemo, folder") << "nemo/actions/org.pixalune.pixalune.folder.nemo_action" << "Nemo Action"
                                  << "Nemo Action" << "Mimetypes" << "inode/directory;" << folderName << folder;
    QTest::newRow("Nemo, pictures") << "nemo/actions/org.pixalune.pixalune.pictures.nemo_action" << "Nemo Action"
                                    << "Nemo Action" << "Mimetypes" << "image/jpeg;" << picturesName << pictures;
}

void TestDesktop::contextMenus()
{
    // Named in English and Chinese, offered for its own type of file
    // only, and started the way its file manager starts it: the window
    // opens with the folder, or the pictures' folder, as the source.
    QFETCH(QString, file);
    QFETCH(QString, nameGroup);
    QFETCH(QString, execGroup);
    QFETCH(QString, typesKey);
    QFETCH(QString, types);
    QFETCH(QString, chineseName);
    QFETCH(QStringList, selected);
    const KeyFile entry = readKeyFile(QStringLiteral(INSTALLED_PREFIX "/share/") + file);
    QVERIFY2(entry.problem.isEmpty(), qPrintable(entry.problem));
    QCOMPARE(entry.value(nameGroup, QStringLiteral("Name[zh_CN]")), chineseName);
    QVERIFY(entry.value(nameGroup, QStringLiteral("Name")).contains(QLatin1String("Pixalune")));
    const QString typesGroup = typesKey == QLatin1String("MimeTypes") ? execGroup : entry.groupOrder.value(0);
    QCOMPARE(entry.value(typesGroup, typesKey), types);

    fixtures::FormFixture f;
    QVERIFY(f.start());
    const auto stop = qScopeGuard([&f] { f.stop(); });
    QVERIFY(QDir().mkpath(f.filePath("photos")));
    for (const char *name : {"photos/a.jpg", "photos/b.jpg"})
        fixtures::writeFile(f.filePath(name), fixtures::makeJpeg({}));
    QStringList items;
    for (const QString &item : selected)
        items << f.filePath(item);
    // The codes of the desktop entries, of the file-manager actions (%d:
    // the first item's folder) and of Nemo (%P: the folder on show).
    QStringList exec;
    for (const QString &word : entry.value(execGroup, QStringLiteral("Exec")).split(QLatin1Char(' '))) {
        if (word == QLatin1String("%F"))
            exec << items;
        else if (word == QLatin1String("%f"))
            exec << items.first();
        else if (word == QLatin1String("%d") || word == QLatin1String("%P"))
            exec << QFileInfo(items.first()).absolutePath();
        else
            exec << word;
    }
    QCOMPARE(exec.first(), QStringLiteral("pixalune"));
    const Filled filled = windowStart(f, exec);
    QVERIFY2(filled.problem.isEmpty(), qPrintable(filled.problem));
    QCOMPARE(filled.source, f.filePath("photos/"));
    QCOMPARE(filled.destination, QString());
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
    const Filled filled = windowStart(f, exec);
    QVERIFY2(filled.problem.isEmpty(), qPrintable(filled.problem));

    const auto expected = [&f](const QString &folder) { return folder.isEmpty() ? folder : f.filePath(folder); };
    QCOMPARE(filled.source, expected(source));
    QCOMPARE(filled.destination, expected(destination));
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
