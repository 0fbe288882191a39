#include <QApplication>
#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>
#endif

#include "tessel/command_line.h"
#include "tessel/tessel_window.h"

int main(int argc, char** argv)
{
    // With arguments it is a command-line tool for scripts and needs no screen.
    if (argc > 1) {
#ifdef Q_OS_WIN
        // A window program has no console of its own; a script's console takes its output.
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            std::freopen("CONOUT$", "w", stdout);
            std::freopen("CONOUT$", "w", stderr);
        }
#endif
        QCoreApplication app(argc, argv);
        return tessel::run_command_line(app.arguments(), QCoreApplication::applicationDirPath());
    }
    QApplication app(argc, argv);
    tessel::TesselWindow window(QCoreApplication::applicationDirPath());
    window.show();
    return app.exec();
}
