#include <QCursor>

#include <algorithm>

#include "services/dialogs.h"
#include "app/map_app.h"
#include "map/map_view.h"

namespace {

MarkerRef place_waypoint(MapApp& app, LatLon at, const QString& name, const std::optional<QImage>& icon)
{
    return app.map_widget->set_marker(at.lat, at.lon, name, icon.value_or(QImage()), QString(),
                                      [&app](const MarkerRef& m) { app.waypoint_click_event(m); });
}

}  // namespace

void MapApp::add_waypoint_event(LatLon at)
{
    const QString suggested = QStringLiteral("지점 %1").arg(waypoints.size() + 1);
    const std::optional<QString> name =
        dialogs->ask_string(root, QStringLiteral("지점 추가"), QStringLiteral("지점 이름을 입력하세요:"), suggested);
    if (!name)
        return;
    waypoints.push_back(place_waypoint(*this, at, *name, get_custom_marker_icon(marker_style)));
    unsaved_changes = true;
    set_status(QStringLiteral("지점 추가됨: %1\n(%2, %3)")
                   .arg(*name, QString::number(at.lat, 'f', 5), QString::number(at.lon, 'f', 5)),
               QStringLiteral("green"));
}

void MapApp::waypoint_click_event(const MarkerRef& marker)
{
    if (!marker)
        return;
    const int chosen = dialogs->popup_menu(
        root, QCursor::pos(), {QStringLiteral("편집"), QStringLiteral("삭제"), QStringLiteral("취소")});
    if (chosen == 0)
        edit_point(marker);
    else if (chosen == 1)
        delete_point(marker);
}

void MapApp::edit_point(const MarkerRef& marker)
{
    const std::optional<QString> name = dialogs->ask_string(
        root, QStringLiteral("지점 이름 수정"), QStringLiteral("새로운 지점 이름을 입력하세요:"), marker->text());
    if (!name || name->isEmpty())
        return;
    marker->set_text(*name);
    unsaved_changes = true;
    set_status(QStringLiteral("지점 이름 수정됨: ") + *name, QStringLiteral("blue"));
}

void MapApp::delete_point(const MarkerRef& marker_ref)
{
    // A copy: the caller may pass an entry of `waypoints` itself, which the erase below moves.
    const MarkerRef marker = marker_ref;
    const QString text = marker->text();
    if (!dialogs->ask_yes_no(root, QStringLiteral("삭제 확인"),
                             QStringLiteral("지점 '%1'을(를) 삭제하시겠습니까?").arg(text)))
        return;
    std::erase(waypoints, marker);
    map_widget->remove(marker);
    unsaved_changes = true;
    set_status(QStringLiteral("지점 삭제됨: ") + text, QStringLiteral("red"));
}

void MapApp::set_marker_style(const QString& style)
{
    marker_style = style;
    set_status(QStringLiteral("[지점 아이콘] 스타일 변경됨: ") + style, QStringLiteral("blue"));
    const std::vector<MarkerRef> old = std::move(waypoints);
    waypoints.clear();
    const std::optional<QImage> icon = get_custom_marker_icon(style);
    // The view finds a marker to remove by searching from its newest end, so taking the old
    // markers away newest first, before placing the new ones, keeps a restyle of thousands
    // of waypoints linear. The markers end up exactly as if each were replaced in turn.
    for (auto it = old.rbegin(); it != old.rend(); ++it)
        map_widget->remove(*it);
    waypoints.reserve(old.size());
    for (const MarkerRef& m : old)
        waypoints.push_back(place_waypoint(*this, m->position(), m->text(), icon));
}
