#include "common/process_release.h"

#include <QProcess>

void release_process(QProcess* process)
{
    if (!process)
        return;
    // No parent: the owner's end must not delete (and so wait for) it either.
    process->setParent(nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}
