#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pixalune"));
    QWidget window;
    window.setWindowTitle(QApplication::applicationName());
    window.resize(666, 452);
    window.show();
    return app.exec();
}
