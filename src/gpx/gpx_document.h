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

// A failure to read or write GPX: what went wrong (the reason, in Korean), the step it went
// wrong in, and the line of the file where reading stopped (0 when it does not apply). The
// text the user reads is composed by the command (gpx/gpx_import.h, read_failure_text).
class Error : public std::runtime_error {
public:
    enum class Step {
        Open,     // the file could not be opened
        Read,     // the device failed while reading
        Content,  // the bytes are not a GPX document we can read
        Write,    // writing a GPX file failed
    };
    Error(Step step, const QString& reason, int line = 0);
    Step step() const { return step_; }
    QString reason() const { return QString::fromUtf8(what()); }
    int line() const { return line_; }

private:
    Step step_;
    int line_;
};

// The device refused the data (disk full, file too large, gone).
class DeviceError : public Error {
public:
    using Error::Error;
};

}  // namespace gpx
