#pragma once

#include <QStringList>

namespace tessel {

// tessel --in A.dxf [--in B.dxf] --crs EPSG:5186 --out X.map [--no-labels]
// Runs without a window; returns 0 on success, 1 when the conversion fails, 2 on bad arguments.
int run_command_line(const QStringList& arguments, const QString& program_dir);

}  // namespace tessel
