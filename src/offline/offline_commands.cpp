#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QtEndian>

#include <iostream>

#include "services/busy_cursor.h"
#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"
#include "offline/map_server_config.h"
#include "offline/theme_check.h"

namespace {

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

// The error box has said why; the status line must not go on claiming a start.
void MapApp::show_failed_start()
{
    set_status(QStringLiteral("지도 서버를 시작하지 못했습니다."), QStringLiteral("red"));
}

void MapApp::load_mapsforge()
{
    const QString path = dialogs->open_file(root, QStringLiteral("지도 파일(.map) 선택"),
                                            {{QStringLiteral("MAP 파일"), QStringLiteral("*.map")}});
    if (path.isEmpty())
        return;
    current_map_file = path;
    current_over_map_file.reset();  // a newly opened map is shown alone

    set_status(QStringLiteral("서버 시작 중..."), QStringLiteral("orange"));
    // The start blocks the window for seconds: draw the text first, but take no clicks meanwhile.
    lbl_status->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const QString task = [&] {
        const BusyCursor busy;
        return start_mapsforge_server(*current_map_file, current_theme.value_or(QString()));
    }();
    if (task.isEmpty()) {
        show_failed_start();
        return;
    }
    map_widget->set_tile_server(map_server::tile_template(task, mapsforge_host, mapsforge_port), 22);
    map_widget->set_attribution(QString());

    QFile file(*current_map_file);
    if (file.open(QIODevice::ReadOnly)) {
        if (const auto box = map_server::parse_map_header(file.read(map_server::map_header_size)); box && !box->empty()) {
            map_widget->set_position(box->center_lat(), box->center_lon());
            map_widget->set_zoom(16);
        }
    } else {
        std::cout << "Map bbox read error: " << file.errorString().toStdString() << std::endl;
    }

    set_status(map_status_text(*current_map_file, current_theme), QStringLiteral("blue"));
}

void MapApp::select_theme()
{
    const QString path = dialogs->open_file(root, QStringLiteral("테마 파일 선택 (미선택 시 기본 QUORVIK.xml 사용)"),
                                            {{QStringLiteral("테마 파일"), QStringLiteral("*.xml *.zip")},
                                             {QStringLiteral("XML 파일"), QStringLiteral("*.xml")},
                                             {QStringLiteral("ZIP 파일"), QStringLiteral("*.zip")},
                                             {QStringLiteral("모든 파일"), QStringLiteral("*.*")}});
    if (path.isEmpty())
        return;
    // The server falls back to its own theme on a file it cannot read; the user would see
    // "[적용된 테마]" over a theme that is not in use.
    if (const QString problem = map_server::theme_problem(path); !problem.isEmpty()) {
        dialogs->error(root, QStringLiteral("오류"),
                       QStringLiteral("선택한 테마 파일을 쓸 수 없습니다.\n%1\n\n지금의 테마를 그대로 씁니다.").arg(problem));
        return;
    }
    current_theme = path;

    if (!current_map_file) {
        set_status(QStringLiteral("[테마 선택됨]\n%1\n(지도를 먼저 열어주세요)").arg(file_name(path)),
                   QStringLiteral("green"));
        return;
    }
    set_status(QStringLiteral("새로운 테마로 서버 재시작 중..."), QStringLiteral("orange"));
    lbl_status->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const QString task = [&] {
        const BusyCursor busy;
        return start_mapsforge_server(*current_map_file, *current_theme, current_over_map_file.value_or(QString()));
    }();
    if (task.isEmpty()) {
        show_failed_start();
        return;
    }
    map_widget->set_tile_server(map_server::tile_template(task, mapsforge_host, mapsforge_port), 22);
    map_widget->set_attribution(QString());
    set_status(map_status_text(*current_map_file, current_theme, current_over_map_file), QStringLiteral("blue"));
}

void MapApp::load_mapsforge_over()
{
    if (!current_map_file) {
        dialogs->information(root, QStringLiteral("안내"),
                             QStringLiteral("겹쳐 볼 바탕 지도가 없습니다.\n먼저 'map파일열기'로 바탕 지도를 열어주세요."));
        return;
    }
    const QString path = dialogs->open_file(root, QStringLiteral("겹쳐 열 지도 파일(.map) 선택"),
                                            {{QStringLiteral("MAP 파일"), QStringLiteral("*.map")}});
    if (path.isEmpty())
        return;
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(*current_map_file).canonicalFilePath()) {
        dialogs->information(root, QStringLiteral("안내"),
                             QStringLiteral("바탕 지도와 같은 파일입니다.\n겹쳐 볼 다른 지도 파일을 선택해 주세요."));
        return;
    }
    // The server would drop the whole task, base map included, over a file it cannot read:
    // refuse it here and keep what is shown.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        dialogs->error(root, QStringLiteral("오류"),
                       QStringLiteral("지도 파일을 열 수 없습니다.\n%1\n\n%2").arg(path, file.errorString()));
        return;
    }
    const QByteArray head = file.read(map_server::map_header_size);
    const auto box = map_server::parse_map_header(head);
    if (!box) {
        dialogs->error(root, QStringLiteral("오류"),
                       QStringLiteral("Mapsforge 지도 파일(.map)이 아니어서 겹쳐 열 수 없습니다.\n%1").arg(path));
        return;
    }
    // The header names the file's size; the server refuses a file cut short (a copy that
    // did not finish), so it is caught here too.
    if (qFromBigEndian<qint64>(head.constData() + 28) != file.size()) {
        dialogs->error(root, QStringLiteral("오류"),
                       QStringLiteral("지도 파일이 손상되었거나 끝까지 복사되지 않아 겹쳐 열 수 없습니다.\n%1").arg(path));
        return;
    }
    current_over_map_file = path;

    set_status(QStringLiteral("서버 시작 중..."), QStringLiteral("orange"));
    lbl_status->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const QString task = [&] {
        const BusyCursor busy;
        return start_mapsforge_server(*current_map_file, current_theme.value_or(QString()), path);
    }();
    if (task.isEmpty()) {
        show_failed_start();
        return;
    }
    map_widget->set_tile_server(map_server::tile_template(task, mapsforge_host, mapsforge_port), 22);
    map_widget->set_attribution(QString());
    // The user wants to see the drawing: show all of it.
    if (!box->empty())
        map_widget->fit_to({{box->min_lat / 1e6, box->min_lon / 1e6}, {box->max_lat / 1e6, box->max_lon / 1e6}});
    set_status(map_status_text(*current_map_file, current_theme, current_over_map_file), QStringLiteral("blue"));
}
