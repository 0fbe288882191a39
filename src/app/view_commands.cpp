/*
 * Window-level view helpers: keyboard access to the menu bar, framing the map on the loaded data,
 * and the text of the position and zoom readout.
 */
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

#include "app/map_app.h"
#include "map/map_view.h"

void MapApp::add_menu_keys(const std::vector<std::pair<QMenu*, Qt::Key>>& menus)
{
    for (const auto& [menu, key] : menus) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), root);
        // The init-capture copies the menu pointer out of the structured binding, so the slot does
        // not depend on the loop variable.
        connect(shortcut, &QShortcut::activated, this, [this, menu = menu] {
            root->menuBar()->setActiveAction(menu->menuAction());
        });
    }
}

void MapApp::fit_to_data()
{
    std::vector<LatLon> points;
    for (const TrackLine& line : current_paths)
        points.insert(points.end(), line.points.begin(), line.points.end());
    // Entries can be null, and those are skipped.
    for (const MarkerRef& marker : waypoints)
        if (marker)
            points.push_back(marker->position());
    points.insert(points.end(), route_points.begin(), route_points.end());
    if (points.empty()) {
        set_status(QStringLiteral("화면에 맞출 트랙이나 지점이 없습니다."), QStringLiteral("gray"));
        return;
    }
    map_widget->fit_to(points);
}

void MapApp::update_readout(std::optional<LatLon> pointer)
{
    // Kept even when empty, so the last known state of the pointer can be drawn again after a zoom
    // change.
    readout_pointer_ = pointer;
    const double zoom = map_widget->zoom();
    // A zoom within a millionth of a whole number loses its decimal: 12.0000001 shows as 12, 12.5
    // as 12.5.
    const QString level = std::abs(zoom - std::round(zoom)) < 1e-6 ? QString::number(qRound(zoom))
                                                                  : QString::number(zoom, 'f', 1);
    if (!pointer) {
        lbl_readout->setText(QStringLiteral("줌 %1").arg(level));
        return;
    }
    lbl_readout->setText(QStringLiteral("위도 %1  경도 %2  줌 %3")
                             .arg(pointer->lat, 0, 'f', 5)
                             .arg(pointer->lon, 0, 'f', 5)
                             .arg(level));
}
