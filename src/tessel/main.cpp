#include <QApplication>
#include <QCoreApplication>

#include "tessel/command_line.h"
#include "tessel/tessel_window.h"

int main(int argc, char** argv)
{
    // With arguments it is a command-line tool for scripts and needs no screen.
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        return tessel::run_command_line(app.arguments(), QCoreApplication::applicationDirPath());
    }
    QApplication app(argc, argv);
    tessel::TesselWindow window(QCoreApplication::applicationDirPath());
    window.show();
    return app.exec();
}
