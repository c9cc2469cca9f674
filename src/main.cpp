#include "appwindow.h"

#include <QApplication>
#include <csignal>

int main(int argc, char *argv[])
{
    // Beyond a file-size limit a write fails and the save is reported,
    // instead of the program ending.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    AppWindow window;
    window.resize(1280, 800);
    window.show();
    app.exec();
    return 0;
}
