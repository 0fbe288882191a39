#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "gpx/profile_worker.h"
#include "services/services.h"
#include "tracks/track_line.h"

class ProfileFill;
class QFrame;
class QLineSeries;
class QSplitter;
class QTimer;
class QValueAxis;

namespace profile_detail {
class ProfileView;
}

// The elevation profile pane below the map: the chart of elevation over distance, shown and
// hidden in the window's split pane, replotted from the track lines shortly after an edit,
// and the map's highlight of the point under the pointer.
//
// After an edit the profile is computed on a worker thread from a snapshot of the lines;
// the chart made by the last plot is kept and only its data replaced.
class ProfilePane : public QObject {
public:
    // `lines` are the track editor's lines, which the pane plots and follows (a replot
    // takes their copy as the undo history does, which the lines then remember).
    ProfilePane(AppServices& services, std::vector<TrackLine>& lines);
    ~ProfilePane() override;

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
    void forget_lines();

    // Replots after edits so far, and what the last one took on the worker thread (for
    // tests and benchmarks).
    size_t replots() const { return replots_; }
    double last_worker_ms() const { return last_worker_ms_; }

    QFrame* graph_frame = nullptr;
    bool graph_visible = false;

private:
    // A new chart in place of the pane's children, then its data.
    void draw_chart(const std::vector<double>& distances, const std::vector<double>& elevations);
    void make_chart();
    void set_chart_data(const std::vector<QPointF>& points, int columns, const QString& summary);
    void replot(ProfilePlot plot);
    void request();
    int chart_columns() const;

    AppServices& services_;
    std::vector<TrackLine>& lines_;
    QSplitter* paned_ = nullptr;
    QTimer* profile_refresh_ = nullptr;
    std::vector<double> profile_distances_;  // the plotted profile, for the hover marker
    // The chart of the last plot and the parts its data goes into.
    QPointer<profile_detail::ProfileView> view_;
    QLineSeries* line_ = nullptr;
    ProfileFill* fill_ = nullptr;
    QValueAxis* x_axis_ = nullptr;
    QValueAxis* y_axis_ = nullptr;
    unsigned generation_ = 0;  // of the last request; older plots are dropped
    size_t replots_ = 0;
    double last_worker_ms_ = 0;
    std::unique_ptr<ProfileWorker> worker_;  // last: its thread goes first
};
