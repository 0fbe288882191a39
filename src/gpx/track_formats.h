#pragma once

#include <QString>

#include <vector>

class QIODevice;

namespace gpx {
class Sink;
}

// A file format the program opens track lines, routes and waypoints from. Its reader streams
// the file into a gpx::Sink (the same events whatever the format) and throws gpx::Error with
// the step, the reason and the line; the open command does the rest (file dialog, progress,
// drawing, the error text).
struct TrackFileFormat {
    QString label;    // the file dialog's filter: "GPX 파일"
    QString pattern;  // "*.gpx"
    void (*read)(QIODevice& in, gpx::Sink& sink);
};

// Every format the program opens, in the order the file dialog offers them. A new reader is
// its own file and one more entry here.
const std::vector<TrackFileFormat>& track_file_formats();

// The format of a file by its name; a name no format claims is read as the first format.
const TrackFileFormat& track_file_format_for(const QString& path);

// True when a format claims the name (for a file dropped on the window).
bool is_track_file(const QString& path);
