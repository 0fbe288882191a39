#pragma once

#include <QObject>

#include <vector>

#include "gpx/profile_series.h"
#include "services/services.h"
#include "tracks/track_line.h"

class QFrame;
class QSplitter;
class QTimer;

// The elevation profile pane below the map: the chart of elevation over distance, shown and
// hidden in the window's split pane, replotted from the track lines shortly after an edit,
// and the map's highlight of the point under the pointer.
class ProfilePane : public QObject {
public:
    // `lines` are the track editor's lines, which the pane plots and follows.
    ProfilePane(AppServices& services, const std::vector<TrackLine>& lines);

    // Makes the pane (hidden, owned by the main window); it joins `paned` when shown.
    void create_frame(QSplitter* paned);
    // Replaces the chart by elevation (m) over distance (km).
    void plot_elevation(const std::vector<double>& distances, const std::vector<double>& elevations);
    void toggle_graph();
    // For "모두 지우고 초기화": the pane is hidden and the kept distances go; its chart stays
    // for the next show.
    void clear();
    // Replots the profile from the track lines shortly after an edit, once the map is drawn.
    void schedule_refresh();
    // Highlights the point of the track lines at `km` along the plotted profile (none for NaN).
    void show_profile_point(double km);
    // Lets go of the distances kept from the lines last plotted (the lines are gone).
    void forget_lines() { series_.clear(); }

    QFrame* graph_frame = nullptr;
    bool graph_visible = false;

private:
    void draw_chart(const std::vector<double>& distances, const std::vector<double>& elevations);

    AppServices& services_;
    const std::vector<TrackLine>& lines_;
    QSplitter* paned_ = nullptr;
    QTimer* profile_refresh_ = nullptr;
    QTimer* series_refresh_ = nullptr;  // brings series_ up to the lines after a plot from elsewhere
    std::vector<double> profile_distances_;  // the plotted profile, for the hover marker
    ProfileSeries series_;                   // the lines' profile as last replotted after an edit
};
