// SPDX-License-Identifier: GPL-3.0-or-later
#include "Application.h"
#include "FileCollector.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    pixalune::raiseOpenFileLimit();
    QApplication app(argc, argv);
    // The title comes first: it names the application and captions its boxes.
    pixalune::setupApplication(app);

    TForm1 Form1;
    Form1.move(pixalune::desktopCentre(Form1.size() + pixalune::kFrameExtent));
    Form1.show();
    return app.exec();
}
