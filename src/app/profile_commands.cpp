// The commands of the elevation profile pane, by the names the program knows them by.

#include "app/map_app.h"
#include "gpx/profile_pane.h"

void MapApp::toggle_graph() { profile_pane_->toggle_graph(); }
void MapApp::plot_elevation(const std::vector<double>& distances, const std::vector<double>& elevations)
{
    profile_pane_->plot_elevation(distances, elevations);
}
