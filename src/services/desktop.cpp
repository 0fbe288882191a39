#include "services/desktop.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

void QtDesktop::open_url(const QString& url)
{
    // The text is handed over as it is: the browser gets exactly what the caller formed.
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

bool QtDesktop::start_detached(const QString& program, const QStringList& arguments, const QString& working_dir,
                               QString* error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(working_dir);
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}
