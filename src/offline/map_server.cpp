#include <QDateTime>
#include <QProcess>
#include <QThread>

#include <exception>
#include <iostream>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "common/http_client.h"
#include "common/process_release.h"
#include "offline/map_server_config.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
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

HttpResponse probe(const QString& url)
{
    HttpRequest probe;
    probe.url = url;
    probe.connect_timeout_ms = probe_timeout_ms;
    probe.data_timeout_ms = probe_timeout_ms;
    probe.total_timeout_ms = probe_timeout_ms;
    probe.max_body_bytes = 64 << 10;
    probe.follow_redirects = false;
    return http_get(probe);
}

bool server_answers(const QString& url)
{
    return probe(url).transport_ok;
}

// A map server of this program already on the port before the new one is launched (left
// over from a run that was killed, or another window's): the new server could not listen,
// and the map would silently show the other server's tiles.
bool leftover_server_answers(const QString& url)
{
    const HttpResponse answer = probe(url);
    return answer.transport_ok && answer.body.startsWith("QUORVIK map server");
}

// The server must not outlive the program, also when the program is killed or crashes.
void bind_to_program_lifetime(QProcess* process)
{
#if defined(Q_OS_LINUX)
    // The child gets SIGKILL when the thread that started it ends; the UI thread ends only
    // with the program. A parent that died before the call is caught by the second test.
    const pid_t parent = getpid();
    process->setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
    });
#else
    Q_UNUSED(process);
#endif
}

#ifdef Q_OS_WIN
// Every process in this job is ended by the system when the program's last handle to it
// closes, that is when the program ends in whatever way.
HANDLE lifetime_job()
{
    static HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (h) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return h;
    }();
    return job;
}

void join_lifetime_job(QProcess* process)
{
    HANDLE job = lifetime_job();
    if (!job)
        return;
    if (HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process->processId()))) {
        AssignProcessToJobObject(job, child);
        CloseHandle(child);
    }
}
#endif

QString java_start_failure_text(const QString& java, const QString& system_text)
{
    if (map_server::executable_missing(java))
        return QStringLiteral("Java(자바)를 찾을 수 없어 지도 서버를 시작하지 못했습니다.\n"
                              "64비트 Java를 설치한 뒤 다시 시도해 주세요.\n\n(%1)")
            .arg(system_text);
    return QStringLiteral("Java(자바)를 실행하지 못해 지도 서버를 시작하지 못했습니다.\n경로: %1\n\n(%2)").arg(java, system_text);
}

}  // namespace

QString MapApp::start_mapsforge_server(const QString& map_file, const QString& theme_file, const QString& over_map_file)
{
    try {
        const qint64 now = mapsforge_clock ? mapsforge_clock() : QDateTime::currentSecsSinceEpoch();
        const QString task = map_server::task_name(now);
        const QString config_dir = map_server::write_configuration(program_dir, task, map_file, theme_file,
                                                                   mapsforge_host, mapsforge_port, over_map_file);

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

        const QString root_url = QStringLiteral("http://%1:%2").arg(mapsforge_host).arg(mapsforge_port);
        if (leftover_server_answers(root_url)) {
            dialogs->error(root, QStringLiteral("오류"),
                           QStringLiteral("다른 지도 서버가 이미 포트 %1을(를) 쓰고 있어 새 서버를 시작할 수 없습니다.\n"
                                          "비정상적으로 끝난 프로그램이 남긴 서버이거나, 이 프로그램의 다른 창이 쓰는 서버입니다.\n"
                                          "그 창이나 남아 있는 java 프로세스를 끝낸 뒤 다시 시도해 주세요.")
                               .arg(mapsforge_port));
            return {};
        }

        const QString java = map_server::find_java(program_dir);
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        bind_to_program_lifetime(process);
        process->start(java, {QStringLiteral("-Xmx2G"), QStringLiteral("-jar"), *jar, QStringLiteral("-c"), config_dir});
        if (!process->waitForStarted()) {
            const QString message = java_start_failure_text(java, process->errorString());
            delete process;
            dialogs->error(root, QStringLiteral("오류"), message);
            return {};
        }
#ifdef Q_OS_WIN
        join_lifetime_job(process);
#endif
        if (mapsforge_process)
            release_process(mapsforge_process);
        mapsforge_process = process;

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
