// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

// The resources live in a static library, whose initialiser nothing else
// would pull in; Q_INIT_RESOURCE must be used outside any namespace.
static void initResources() { Q_INIT_RESOURCE(pixalune); }

namespace pixalune {

void setupApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Pixalune"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.pixalune.Pixalune"));

    // Qt's own dialogs (file dialog buttons, column titles) in Chinese too.
    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    QFont::insertSubstitutions(QString::fromUtf8(kWindowFontFamily),
                               {QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("AR PL UMing CN"),
                                QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL SungtiL GB")});

    initResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pixalune.png")));
}

QPoint desktopCentre(QSize outerSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect desktop = screen->geometry();
    return desktop.topLeft() + QPoint(std::max(0, (desktop.width() - outerSize.width()) / 2),
                                      std::max(0, (desktop.height() - outerSize.height()) / 2));
}

} // namespace pixalune
