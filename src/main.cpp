#include "appwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppWindow window;
    window.resize(1280, 800);
    window.show();
    app.exec();
    return 0;
}
