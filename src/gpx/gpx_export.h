#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "common/latlon.h"
#include "gpx/gpx_document.h"
#include "tracks/track_line.h"

// A waypoint or route marker as it is saved: its position and its text.
struct NamedPosition {
    LatLon at;
    QString name;
};

// The documents of the four saves; name is the text the user typed.
gpx::Document route_document(const std::vector<LatLon>& route, const QString& name);
gpx::Document waypoints_document(const std::vector<NamedPosition>& marks);
gpx::Document full_document(const std::vector<NamedPosition>& marks, const std::vector<LatLon>& route,
                            const std::vector<TrackRecord>& tracks, const QString& name);
gpx::Document track_document(const std::vector<LatLon>& route, const std::vector<TrackRecord>& tracks,
                             const QString& name);

// "P001", "P002", ... "P999", "P1000".
QString route_point_name(int position);

// Writes the document to path through a temporary file that replaces the old one only once
// everything is written; on failure the old file is left as it was. Throws gpx::Error.
void save_gpx_file(const QString& path, const gpx::Document& doc,
                   const std::function<void(double)>& progress = {});
