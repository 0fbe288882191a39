#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <iostream>

#include "app/busy_cursor.h"
#include "app/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"
#include "offline/map_server_config.h"
#include "offline/theme_check.h"

namespace {

QString file_name(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString map_status_text(const QString& map_file, const std::optional<QString>& theme)
{
    QString text = QStringLiteral("[불러온 지도]\n") + file_name(map_file);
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
        return start_mapsforge_server(*current_map_file, *current_theme);
    }();
    if (task.isEmpty()) {
        show_failed_start();
        return;
    }
    map_widget->set_tile_server(map_server::tile_template(task, mapsforge_host, mapsforge_port), 22);
    map_widget->set_attribution(QString());
    set_status(map_status_text(*current_map_file, current_theme), QStringLiteral("blue"));
}
