// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"

#include "Accessibility.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <cmath>

// The resources live in a static library, whose initialiser nothing else
// would pull in; Q_INIT_RESOURCE must be used outside any namespace.
static void initResources() { Q_INIT_RESOURCE(pixalune); }

namespace pixalune {

void setupApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Pixalune"));
    QApplication::setApplicationVersion(QStringLiteral(PIXALUNE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(PIXALUNE_APP_ID));

    // Qt's own dialogs (file dialog buttons, column titles) in Chinese too.
    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    QFont::insertSubstitutions(QString::fromUtf8(kWindowFontFamily),
                               {QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("AR PL UMing CN"),
                                QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL SungtiL GB")});

    // The installed theme has the icon at every size, sharp at any scale; a
    // build that was never installed still has the bundled one.
    initResources();
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(PIXALUNE_APP_ID), QIcon(QStringLiteral(":/pixalune.png"))));

    installAccessibleRoles();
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

QSize frameExtentOn(const QScreen *screen)
{
    const qreal ratio = screen ? std::max<qreal>(1, screen->devicePixelRatio()) : 1;
    return {int(std::ceil(kFrameExtent.width() / ratio)), int(std::ceil(kFrameExtent.height() / ratio))};
}

void placeMainWindow(QWidget &window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = frameExtentOn(screen);
    const QSize outer =
        (window.size() + frame).boundedTo(area.size()).expandedTo(window.minimumSize() + frame);
    window.resize(outer - frame);
    // Where the window fits, the centre of the whole desktop as ever; only
    // a panel or a screen edge in the way moves it.
    const QPoint centre = desktopCentre(outer);
    const auto within = [](int place, int first, int room, int extent) {
        return std::clamp(place, first, std::max(first, first + room - extent));
    };
    window.move(within(centre.x(), area.x(), area.width(), outer.width()),
                within(centre.y(), area.y(), area.height(), outer.height()));
}

namespace {

const QScreen *screenOf(const QWidget &window)
{
    const QScreen *screen = window.screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

QSize roomOnScreen(const QWidget &window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return screen->availableGeometry().size() - frameExtentOn(screen);
}

void fitWithinScreen(QWidget &window)
{
    window.resize(window.size().boundedTo(roomOnScreen(window)).expandedTo(window.minimumSize()));
}

void placeWithinScreen(QWidget &window, bool centred)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize outer = window.size() + frameExtentOn(screen);
    QPoint place = centred ? area.topLeft() + QPoint((area.width() - outer.width()) / 2,
                                                     (area.height() - outer.height()) / 2)
                           : window.pos();
    place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.left() + area.width() - outer.width())));
    place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.top() + area.height() - outer.height())));
    if (place != window.pos())
        window.move(place);
}

} // namespace pixalune
