#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the program hands to the local map tile server, and how it finds the server and a
// Java runtime. Plain functions without widgets or dialogs.
namespace map_server {

inline const QString default_host = QStringLiteral("127.0.0.1");
constexpr int default_port = 8486;

// "Map_" and the Unix time in whole seconds.
QString task_name(qint64 unix_seconds);

// The contents of server.properties and of a task file, with the platform's line endings.
// A map drawn over the first one goes on a line "overmapfile=" of its own after the theme,
// which servers that do not know the key skip; without it the text is the two lines alone.
QString server_properties_text(const QString& host, int port);
QString task_file_text(const QString& map_file, const QString& theme_path, const QString& over_map_file = {});

// The theme handed to the server: the chosen file, or QUORVIK.xml beside the program; made
// absolute and normalised, whether or not it exists.
QString theme_path(const QString& theme_file, const QString& program_dir);

// The server's tile URL template for a task.
QString tile_template(const QString& task, const QString& host, int port);

// The first *.jar of the program directory, in listing order, whose whole path, lower-cased,
// contains "mapsforge".
std::optional<QString> find_jar(const QString& program_dir);

// The bundled runtime jre/bin/java(.exe); on Windows an installed one under
// C:\Program Files\Java; otherwise the bare name "java" for the search path.
QString find_java(const QString& program_dir);

// True when there is no such program: no file at its path, or for a bare name none on the
// search path.
bool executable_missing(const QString& program);

// Writes mapsforge_config/server.properties and tasks/{task}.properties after deleting every
// older task file. Returns the configuration directory. Throws std::runtime_error with a
// message for the user when a folder or file cannot be written.
QString write_configuration(const QString& program_dir, const QString& task, const QString& map_file,
                            const QString& theme_file, const QString& host, int port,
                            const QString& over_map_file = {});

// The bounding box of a .map file in microdegrees.
struct MapBox {
    qint32 min_lat = 0;
    qint32 min_lon = 0;
    qint32 max_lat = 0;
    qint32 max_lon = 0;
    bool empty() const { return min_lat == max_lat && min_lon == max_lon; }
    double center_lat() const { return (double(min_lat) + double(max_lat)) / 2.0 / 1000000.0; }
    double center_lon() const { return (double(min_lon) + double(max_lon)) / 2.0 / 1000000.0; }
};

constexpr int map_header_size = 60;

// The box of a header's first 60 bytes; none when fewer came or the magic is wrong.
std::optional<MapBox> parse_map_header(const QByteArray& head);

}  // namespace map_server
