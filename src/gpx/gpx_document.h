#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gpx {

// The parts of a GPX file the program reads and writes. Everything else (times, links,
// extensions, metadata) is skipped on reading and never written.
struct Point {
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;
    QString name;  // empty: no name
};

struct Route {
    QString name;
    std::vector<Point> points;
};

struct Track {
    QString name;
    std::vector<std::vector<Point>> segments;
};

struct Document {
    std::vector<Point> waypoints;
    std::vector<Route> routes;
    std::vector<Track> tracks;
};

// A failure to read or write GPX. what() is the whole text shown to the user; line is the
// line of the file where reading stopped (0 when it does not apply).
class Error : public std::runtime_error {
public:
    Error(const QString& message, int line = 0);
    QString message() const { return QString::fromUtf8(what()); }
    int line() const { return line_; }

private:
    int line_;
};

// The device refused the data (disk full, file too large, gone).
class DeviceError : public Error {
public:
    using Error::Error;
};

}  // namespace gpx
