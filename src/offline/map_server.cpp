#include <QDateTime>
#include <QProcess>
#include <QThread>

#include <exception>
#include <iostream>

#include "app/dialogs.h"
#include "app/map_app.h"
#include "common/http_client.h"
#include "common/process_release.h"
#include "offline/map_server_config.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int old_server_wait_ms = 5000;
constexpr int launch_pause_ms = 1000;
constexpr int probe_count = 10;
constexpr long probe_timeout_ms = 1000;
constexpr int probe_pause_ms = 500;
constexpr int stop_wait_ms = 2000;
// The port-clearing command has no limit of its own; this only keeps a hung netstat from
// holding the window for good.
constexpr int port_clearing_limit_ms = 15000;

void kill_and_wait(QProcess* process, int wait_ms)
{
    try {
        process->kill();
        process->waitForFinished(wait_ms);
    } catch (...) {
    }
}

// Ends every process listening on the server's port, so that a server left over from an
// earlier run cannot answer in place of the new one.
void clear_port(int port)
{
#ifdef Q_OS_WIN
    QProcess cmd;
    cmd.setProgram(QStringLiteral("cmd.exe"));
    cmd.setNativeArguments(
        QStringLiteral("/C FOR /F \"tokens=5\" %P IN ('netstat -ano ^| findstr :%1 ^| findstr LISTENING') DO "
                       "TaskKill.exe /F /PID %P")
            .arg(port));
    cmd.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
    cmd.start();
    if (cmd.waitForStarted() && !cmd.waitForFinished(port_clearing_limit_ms))
        cmd.kill();
    cmd.readAll();
    cmd.waitForFinished(1000);
#else
    Q_UNUSED(port);
#endif
}

bool server_answers(const QString& url)
{
    HttpRequest probe;
    probe.url = url;
    probe.connect_timeout_ms = probe_timeout_ms;
    probe.data_timeout_ms = probe_timeout_ms;
    probe.follow_redirects = false;
    return http_get(probe).transport_ok;
}

}  // namespace

QString MapApp::start_mapsforge_server(const QString& map_file, const QString& theme_file)
{
    try {
        const qint64 now = mapsforge_clock ? mapsforge_clock() : QDateTime::currentSecsSinceEpoch();
        const QString task = map_server::task_name(now);
        const QString config_dir = map_server::write_configuration(program_dir, task, map_file, theme_file,
                                                                   mapsforge_host, mapsforge_port);

        const std::optional<QString> jar = map_server::find_jar(program_dir);
        if (!jar) {
            dialogs->error(root, QStringLiteral("오류"), QStringLiteral("mapsforge JAR 파일을 찾을 수 없습니다."));
            return {};
        }
        std::cout << "JAR: " << jar->toStdString() << "\nCONFIG: " << config_dir.toStdString() << std::endl;

        if (mapsforge_process)
            kill_and_wait(mapsforge_process, old_server_wait_ms);
        clear_port(mapsforge_port);
        QThread::msleep(launch_pause_ms);

        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        process->start(map_server::find_java(program_dir),
                       {QStringLiteral("-Xmx2G"), QStringLiteral("-jar"), *jar, QStringLiteral("-c"), config_dir});
        if (!process->waitForStarted()) {
            const QString message = process->errorString();
            delete process;
            dialogs->error(root, QStringLiteral("오류"), message);
            return {};
        }
        if (mapsforge_process)
            release_process(mapsforge_process);
        mapsforge_process = process;

        const QString root_url = QStringLiteral("http://%1:%2").arg(mapsforge_host).arg(mapsforge_port);
        for (int attempt = 0; attempt < probe_count; ++attempt) {
            if (server_answers(root_url))
                return task;
            QThread::msleep(probe_pause_ms);
        }
        dialogs->error(root, QStringLiteral("오류"), QStringLiteral("mapsforge 서버 시작에 실패했습니다."));
        return {};
    } catch (const std::exception& e) {
        dialogs->error(root, QStringLiteral("오류"), QString::fromStdString(e.what()));
        return {};
    }
}

void MapApp::stop_mapsforge_server()
{
    if (!mapsforge_process)
        return;
    QProcess* process = mapsforge_process;
    mapsforge_process = nullptr;
    kill_and_wait(process, stop_wait_ms);
    // A process that outlived the wait is left to the system rather than blocking the window.
    release_process(process);
}
