#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "tessel/drawing.h"

namespace tessel {

struct Options {
    QStringList inputs;   // DXF files
    QString crs;          // e.g. "EPSG:5186", any code PROJ knows
    QString output;       // the .map file
    bool labels = true;   // texts become labels
    QString program_dir;  // where the map writer's jar and the bundled Java are looked for
};

enum class Stage { read, transform, write };

// How the work goes; called on the converting thread.
struct Progress {
    std::function<void(Stage)> stage;
    std::function<void(double)> fraction;          // within the stage, 0 to 1
    std::function<void(const QString&)> log;
    std::function<bool()> cancelled;
};

struct Result {
    QString output;
    std::size_t features = 0;
    std::size_t points = 0;
    double read_seconds = 0;
    double transform_seconds = 0;
    double write_seconds = 0;
};

// The name of the map writer's jar beside the program.
inline const QString writer_jar_name = QStringLiteral("quorvik-tessel-writer.jar");

// The .map path offered for a drawing: beside it, with the same name.
QString default_output(const QString& first_input);

// "EPSG:5186 (중부원점 2010)" -> "EPSG:5186": the first blank-separated word.
QString crs_code(const QString& choice);

// Reads every input, transforms to WGS84 and writes the map file through the Java writer.
// An existing file at the output path is replaced only when the new one is complete.
// Throws Error with a message for the user, or Cancelled.
Result convert(const Options& options, const Progress& progress);

// Drops what cannot be placed on the map: features with a point that failed to transform.
// Returns how many were dropped. Coordinates must already be longitude, latitude.
std::size_t drop_unplaced(Drawing& drawing);

// Writes the feature file the Java writer reads (see the writer's FeatureFile). Coordinates
// must be longitude, latitude. Throws Error when the file cannot be written.
void write_feature_file(const Drawing& drawing, const QString& path);

}  // namespace tessel
