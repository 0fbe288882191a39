#include "offline/map_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QThread>
#include <QtEndian>

#include <exception>
#include <iostream>

#include "common/http_client.h"
#include "common/process_release.h"
#include "map/map_view.h"
#include "offline/environment_check.h"
#include "offline/map_server_config.h"
#include "offline/theme_check.h"
#include "services/busy_cursor.h"
#include "services/dialogs.h"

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
        return QStringLiteral(
                   "Java(자바)를 찾을 수 없어 지도 서버를 시작하지 못했습니다.\n"
                   "64비트 Java를 설치한 뒤 다시 시도해 주세요.\n\n(%1)")
            .arg(system_text);
    return QStringLiteral("Java(자바)를 실행하지 못해 지도 서버를 시작하지 못했습니다.\n경로: %1\n\n(%2)")
        .arg(java, system_text);
}

QString file_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString map_status_text(const QString& map_file, const std::optional<QString>& theme,
                        const std::optional<QString>& over_map_file = std::nullopt)
{
    QString text = QStringLiteral("[불러온 지도]\n") + file_name(map_file);
    if (over_map_file)
        text += QStringLiteral("\n\n[겹친 지도]\n") + file_name(*over_map_file);
    if (theme)
        text += QStringLiteral("\n\n[적용된 테마]\n") + file_name(*theme);
    return text;
}

}  // namespace

MapServer::MapServer(AppServices& services, std::function<void()> show_status_now)
    : services_(services), show_status_now_(std::move(show_status_now))
{
}

MapServer::~MapServer() = default;

QString MapServer::start_mapsforge_server(const QString& map_file, const QString& theme_file,
                                          const QString& over_map_file)
{
    try {
        const qint64 now = mapsforge_clock ? mapsforge_clock() : QDateTime::currentSecsSinceEpoch();
        const QString task = map_server::task_name(now);
        const QString config_dir = map_server::write_configuration(services_.program_dir, task, map_file, theme_file,
                                                                   mapsforge_host, mapsforge_port, over_map_file);

        const std::optional<QString> jar = map_server::find_jar(services_.program_dir);
        if (!jar) {
            services_.dialogs->error(services_.owner, QStringLiteral("오류"),
                                     QStringLiteral("mapsforge JAR 파일을 찾을 수 없습니다."));
            return {};
        }
        std::cout << "JAR: " << jar->toStdString() << "\nCONFIG: " << config_dir.toStdString() << std::endl;

        if (mapsforge_process)
            kill_and_wait(mapsforge_process, old_server_wait_ms);
        clear_port(mapsforge_port);
        QThread::msleep(launch_pause_ms);

        const QString root_url = QStringLiteral("http://%1:%2").arg(mapsforge_host).arg(mapsforge_port);
        if (leftover_server_answers(root_url)) {
            services_.dialogs->error(
                services_.owner, QStringLiteral("오류"),
                QStringLiteral(
                    "다른 지도 서버가 이미 포트 %1을(를) 쓰고 있어 새 서버를 시작할 수 없습니다.\n"
                    "비정상적으로 끝난 프로그램이 남긴 서버이거나, 이 프로그램의 다른 창이 쓰는 서버입니다.\n"
                    "그 창이나 남아 있는 java 프로세스를 끝낸 뒤 다시 시도해 주세요.")
                    .arg(mapsforge_port));
            return {};
        }

        const QString java = map_server::find_java(services_.program_dir);
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        bind_to_program_lifetime(process);
        process->start(java,
                       {QStringLiteral("-Xmx2G"), QStringLiteral("-jar"), *jar, QStringLiteral("-c"), config_dir});
        if (!process->waitForStarted()) {
            const QString message = java_start_failure_text(java, process->errorString());
            delete process;
            services_.dialogs->error(services_.owner, QStringLiteral("오류"), message);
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
        services_.dialogs->error(services_.owner, QStringLiteral("오류"),
                                 QStringLiteral("mapsforge 서버 시작에 실패했습니다."));
        return {};
    } catch (const std::exception& e) {
        services_.dialogs->error(services_.owner, QStringLiteral("오류"), QString::fromStdString(e.what()));
        return {};
    }
}

void MapServer::stop_mapsforge_server()
{
    if (!mapsforge_process)
        return;
    QProcess* process = mapsforge_process;
    mapsforge_process = nullptr;
    kill_and_wait(process, stop_wait_ms);
    // A process that outlived the wait is left to the system rather than blocking the window.
    release_process(process);
}

void MapServer::clear()
{
    current_theme.reset();
    current_map_file.reset();
    current_over_map_file.reset();
}

void MapServer::let_go()
{
    if (mapsforge_process) {
#ifdef Q_OS_WIN
        // terminate() only posts WM_CLOSE there, which a windowless Java process ignores.
        mapsforge_process->kill();
#else
        mapsforge_process->terminate();
#endif
        // Let go of it: destroying a QProcess kills it and waits for its end, and the window
        // does not wait for the server.
        mapsforge_process->setParent(nullptr);
        mapsforge_process = nullptr;
    }
}

void MapServer::check_environment()
{
    if (const auto warning = environment_check::warning_for(services_.program_dir))
        services_.dialogs->warning(services_.owner, environment_check::title, *warning);
}

void MapServer::show_failed_start()
{
    services_.status(QStringLiteral("지도 서버를 시작하지 못했습니다."), QStringLiteral("red"));
}

void MapServer::announce_start(const QString& text)
{
    services_.status(text, QStringLiteral("orange"));
    // The start blocks the window for seconds: draw the text first, but take no clicks meanwhile.
    if (show_status_now_)
        show_status_now_();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MapServer::load_mapsforge()
{
    const QString path = services_.dialogs->open_file(services_.owner, QStringLiteral("지도 파일(.map) 선택"),
                                                      {{QStringLiteral("MAP 파일"), QStringLiteral("*.map")}});
    if (path.isEmpty())
        return;
    current_map_file = path;
    current_over_map_file.reset();  // a newly opened map is shown alone

    announce_start(QStringLiteral("서버 시작 중..."));

    const QString task = [&] {
        const BusyCursor busy;
        return start_mapsforge_server(*current_map_file, current_theme.value_or(QString()));
    }();
    if (task.isEmpty()) {
        show_failed_start();
        return;
    }
    services_.map->set_tile_server(map_server::tile_template(task, mapsforge_host, mapsforge_port), 22);
    services_.map->set_attribution(QString());

    QFile file(*current_map_file);
    if (file.open(QIODevice::ReadOnly)) {
        if (const auto box = map_server::parse_map_header(file.read(map_server::map_header_size));
            box && !box->empty()) {
            services_.map->set_position(box->center_lat(), box->center_lon());
            services_.map->set_zoom(16);
        }
    } else {
        std::cout << "Map bbox read error: " << file.errorString().toStdString() << std::endl;
    }

    services_.status(map_status_text(*current_map_file, current_theme), QStringLiteral("blue"));
}

void MapServer::select_theme()
{
    const QString path = services_.dialogs->open_file(
        services_.owner, QStringLiteral("테마 파일 선택 (미선택 시 기본 QUORVIK.xml 사용)"),
        {{QStringLiteral("테마 파일"), QStringLiteral("*.xml *.zip")},
         {QStringLiteral("XML 파일"), QStringLiteral("*.xml")},
         {QStringLiteral("ZIP 파일"), QStringLiteral("*.zip")},
         {QStringLiteral("모든 파일"), QStringLiteral("*.*")}});
    if (path.isEmpty())
        return;
    // The server falls back to its own theme on a file it cannot read; the user would see
    // "[적용된 테마]" over a theme that is not in use.
    if (const QString problem = map_server::theme_problem(path); !problem.isEmpty()) {
        services_.dialogs->error(
            services_.owner, QStringLiteral("오류"),
            QStringLiteral("선택한 테마 파일을 쓸 수 없습니다.\n%1\n\n지금의 테마를 그대로 씁니다.").arg(problem));
        return;
    }
    current_theme = path;

    if (!current_map_file) {
        services_.status(QStringLiteral("[테마 선택됨]\n%1\n(지도를 먼저 열어주세요)").arg(file_name(path)),
                         QStringLiteral("green"));
        return;
    }
    announce_start(QStringLiteral("새로운 테마로 서버 재시작 중..."));

    const QString task = [&] {
        const BusyCursor busy;
        return start_mapsforge_server(*current_map_file, *current_theme, current_over_map_file.value_or(QString()));
    }();
    if (task.isEmpty()) {
        show_failed_start();
        return;
    }
    services_.map->set_tile_server(map_server::tile_template(task, mapsforge_host, mapsforge_port), 22);
    services_.map->set_attribution(QString());
    services_.status(map_status_text(*current_map_file, current_theme, current_over_map_file), QStringLiteral("blue"));
}

void MapServer::load_mapsforge_over()
{
    if (!current_map_file) {
        services_.dialogs->information(
            services_.owner, QStringLiteral("안내"),
            QStringLiteral("겹쳐 볼 바탕 지도가 없습니다.\n먼저 'map파일열기'로 바탕 지도를 열어주세요."));
        return;
    }
    const QString path = services_.dialogs->open_file(services_.owner, QStringLiteral("겹쳐 열 지도 파일(.map) 선택"),
                                                      {{QStringLiteral("MAP 파일"), QStringLiteral("*.map")}});
    if (path.isEmpty())
        return;
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(*current_map_file).canonicalFilePath()) {
        services_.dialogs->information(
            services_.owner, QStringLiteral("안내"),
            QStringLiteral("바탕 지도와 같은 파일입니다.\n겹쳐 볼 다른 지도 파일을 선택해 주세요."));
        return;
    }
    // The server would drop the whole task, base map included, over a file it cannot read:
    // refuse it here and keep what is shown.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        services_.dialogs->error(services_.owner, QStringLiteral("오류"),
                                 QStringLiteral("지도 파일을 열 수 없습니다.\n%1\n\n%2").arg(path, file.errorString()));
        return;
    }
    const QByteArray head = file.read(map_server::map_header_size);
    const auto box = map_server::parse_map_header(head);
    if (!box) {
        services_.dialogs->error(
            services_.owner, QStringLiteral("오류"),
            QStringLiteral("Mapsforge 지도 파일(.map)이 아니어서 겹쳐 열 수 없습니다.\n%1").arg(path));
        return;
    }
    // The header names the file's size; the server refuses a file cut short (a copy that
    // did not finish), so it is caught here too.
    if (qFromBigEndian<qint64>(head.constData() + 28) != file.size()) {
        services_.dialogs->error(
            services_.owner, QStringLiteral("오류"),
            QStringLiteral("지도 파일이 손상되었거나 끝까지 복사되지 않아 겹쳐 열 수 없습니다.\n%1").arg(path));
        return;
    }
    current_over_map_file = path;

    announce_start(QStringLiteral("서버 시작 중..."));

    const QString task = [&] {
        const BusyCursor busy;
        return start_mapsforge_server(*current_map_file, current_theme.value_or(QString()), path);
    }();
    if (task.isEmpty()) {
        show_failed_start();
        return;
    }
    services_.map->set_tile_server(map_server::tile_template(task, mapsforge_host, mapsforge_port), 22);
    services_.map->set_attribution(QString());
    // The user wants to see the drawing: show all of it.
    if (!box->empty())
        services_.map->fit_to({{box->min_lat / 1e6, box->min_lon / 1e6}, {box->max_lat / 1e6, box->max_lon / 1e6}});
    services_.status(map_status_text(*current_map_file, current_theme, current_over_map_file), QStringLiteral("blue"));
}
