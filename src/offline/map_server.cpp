#include <QProcess>

#include "app/map_app.h"

void MapApp::stop_mapsforge_server()
{
    if (!mapsforge_process)
        return;
    QProcess* process = mapsforge_process;
    mapsforge_process = nullptr;
    try {
        process->kill();
        process->waitForFinished(2000);
    } catch (...) {
    }
    // The process object goes with the event loop's next turn; a process that outlived the
    // wait is left to the system rather than blocking the window.
    process->deleteLater();
}
