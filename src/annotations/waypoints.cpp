#include "annotations/waypoints.h"

#include <QCursor>
#include <QMainWindow>

#include <algorithm>

#include "annotations/marker_icons.h"
#include "map/map_view.h"
#include "services/dialogs.h"
#include "services/services.h"

Waypoints::Waypoints(AppServices& services) : services_(services) {}

MarkerRef Waypoints::place(LatLon at, const QString& name, const std::optional<QImage>& icon)
{
    return services_.map->set_marker(at.lat, at.lon, name, icon.value_or(QImage()), QString(),
                                     [this](const MarkerRef& m) { waypoint_click_event(m); });
}

MarkerRef Waypoints::add(LatLon at, const QString& name)
{
    waypoints.push_back(place(at, name, get_custom_marker_icon(marker_style)));
    return waypoints.back();
}

void Waypoints::clear()
{
    for (const MarkerRef& marker : waypoints)
        services_.map->remove(marker);
    waypoints.clear();
}

void Waypoints::add_waypoint_event(LatLon at)
{
    const QString suggested = QStringLiteral("지점 %1").arg(waypoints.size() + 1);
    const std::optional<QString> name = services_.dialogs->ask_string(
        services_.owner, QStringLiteral("지점 추가"), QStringLiteral("지점 이름을 입력하세요:"), suggested);
    if (!name)
        return;
    add(at, *name);
    services_.unsaved_changes = true;
    services_.status(QStringLiteral("지점 추가됨: %1\n(%2, %3)")
                         .arg(*name, QString::number(at.lat, 'f', 5), QString::number(at.lon, 'f', 5)),
                     QStringLiteral("green"));
}

void Waypoints::waypoint_click_event(const MarkerRef& marker)
{
    if (!marker)
        return;
    const int chosen = services_.dialogs->popup_menu(
        services_.owner, QCursor::pos(), {QStringLiteral("편집"), QStringLiteral("삭제"), QStringLiteral("취소")});
    if (chosen == 0)
        edit_point(marker);
    else if (chosen == 1)
        delete_point(marker);
}

void Waypoints::edit_point(const MarkerRef& marker)
{
    const std::optional<QString> name =
        services_.dialogs->ask_string(services_.owner, QStringLiteral("지점 이름 수정"),
                                      QStringLiteral("새로운 지점 이름을 입력하세요:"), marker->text());
    if (!name || name->isEmpty())
        return;
    marker->set_text(*name);
    services_.unsaved_changes = true;
    services_.status(QStringLiteral("지점 이름 수정됨: ") + *name, QStringLiteral("blue"));
}

void Waypoints::delete_point(const MarkerRef& marker_ref)
{
    // A copy: the caller may pass an entry of `waypoints` itself, which the erase below moves.
    const MarkerRef marker = marker_ref;
    const QString text = marker->text();
    if (!services_.dialogs->ask_yes_no(services_.owner, QStringLiteral("삭제 확인"),
                                       QStringLiteral("지점 '%1'을(를) 삭제하시겠습니까?").arg(text)))
        return;
    std::erase(waypoints, marker);
    services_.map->remove(marker);
    services_.unsaved_changes = true;
    services_.status(QStringLiteral("지점 삭제됨: ") + text, QStringLiteral("red"));
}

void Waypoints::set_marker_style(const QString& style)
{
    marker_style = style;
    services_.status(QStringLiteral("[지점 아이콘] 스타일 변경됨: ") + style, QStringLiteral("blue"));
    const std::vector<MarkerRef> old = std::move(waypoints);
    waypoints.clear();
    const std::optional<QImage> icon = get_custom_marker_icon(style);
    // The view finds a marker to remove by searching from its newest end, so taking the old
    // markers away newest first, before placing the new ones, keeps a restyle of thousands
    // of waypoints linear. The markers end up exactly as if each were replaced in turn.
    for (auto it = old.rbegin(); it != old.rend(); ++it)
        services_.map->remove(*it);
    waypoints.reserve(old.size());
    for (const MarkerRef& m : old)
        waypoints.push_back(place(m->position(), m->text(), icon));
}

std::optional<QImage> Waypoints::get_custom_marker_icon(const QString& style)
{
    const int d = marker_icon_size(style);
    if (d == 0)
        return std::nullopt;
    const qreal dpr = services_.map ? services_.map->devicePixelRatioF() : 1.0;
    // One image per size and screen ratio is shared by all markers that show it. QImage is
    // shared by reference, and the cache is never emptied, so no image a marker shows is
    // ever released.
    for (const QImage& icon : marker_icon_cache)
        if (icon.devicePixelRatio() == dpr && icon.deviceIndependentSize() == QSizeF(d, d))
            return icon;
    marker_icon_cache.push_back(make_circle_icon(d, dpr));
    return marker_icon_cache.back();
}
