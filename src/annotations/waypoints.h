#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

#include "common/latlon.h"
#include "map/map_objects.h"

struct AppServices;

// The waypoints on the map: their markers, the icon style they are drawn in, and the menu a
// click on one opens (rename, delete). Every waypoint marker is placed here.
class Waypoints {
public:
    explicit Waypoints(AppServices& services);

    // "지점추가": asks for a name and places a marker in the current style.
    void add_waypoint_event(LatLon at);
    // The menu of a clicked waypoint: "편집", "삭제", "취소".
    void waypoint_click_event(const MarkerRef& marker);
    void edit_point(const MarkerRef& marker);
    void delete_point(const MarkerRef& marker);
    // Draws every waypoint again in the style ("small", "medium", "large", "default").
    void set_marker_style(const QString& style);
    // The circle icon of a style, or none for "default"; every image made is kept alive.
    std::optional<QImage> get_custom_marker_icon(const QString& style);
    // Places one waypoint (a file's, or a new one) in the current style with its click menu,
    // and keeps it at the end of the list. Asks nothing and writes no status.
    MarkerRef add(LatLon at, const QString& name);
    // Takes every waypoint off the map; the style stays.
    void clear();

    std::vector<MarkerRef> waypoints;
    QString marker_style = QStringLiteral("default");
    std::vector<QImage> marker_icon_cache;

private:
    MarkerRef place(LatLon at, const QString& name, const std::optional<QImage>& icon);
    AppServices& services_;
};
