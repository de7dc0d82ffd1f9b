// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the application needs before its first window: its title, Qt's own
// texts in Chinese, a Song face for the window font, the icon.

#include <QPoint>
#include <QSize>

class QApplication;
class QScreen;
class QWidget;

namespace pixalune {

// The window font's face; where it is missing, Song/Ming faces that cover
// simplified Chinese stand in for it.
inline constexpr const char *kWindowFontFamily = "宋体";

void setupApplication(QApplication &app);

// The outer size the window had on the platform it comes from includes a
// frame of this size around the client area (4 pixels each side, a 30-pixel
// title bar); Qt sizes the client area.
inline constexpr QSize kFrameExtent{8, 34};

// The frame's extent in the window's own pixels: a window manager draws its
// frame in the screen's pixels, so under a Qt scale factor it is smaller.
QSize frameExtentOn(const QScreen *screen);

// Where a window of the given outer size stands centred on the desktop,
// never above or left of its top-left corner.
QPoint desktopCentre(QSize outerSize);

// Places the main window before it is first shown: centred on the desktop,
// and kept within the screen's available area. On a dense screen (a scale
// factor of 2 on 1280 x 800) the layout's own size is larger than the
// screen; the window is then made as large as the area allows, its view
// area scrolling as when the user makes it smaller.
void placeMainWindow(QWidget &window);

// Every other window of ours (dialogs, boxes) keeps within the available
// area of its screen, frame included, as the main window does; a size
// below the window's minimum stays at its minimum. Before the window is
// first shown: its size; Qt then places a dialog over its owner, within the
// area.
void fitWithinScreen(QWidget &window);
// The largest client area of a window on the window's screen that, with
// its frame, is within the available area.
QSize roomOnScreen(const QWidget &window);
// Once the size is final (a message box fixes its own as it is shown): the
// place, centred on the area or moved only as far as needed to be in it.
void placeWithinScreen(QWidget &window, bool centred);

} // namespace pixalune
