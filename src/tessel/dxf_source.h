#pragma once

#include <QString>

#include <functional>
#include <string>

#include "tessel/drawing.h"

namespace tessel {

// The two header values that decide how the drawing's text is decoded.
struct DxfHeader {
    std::string version;   // $ACADVER, e.g. "AC1015"; empty when not found
    std::string codepage;  // $DWGCODEPAGE, e.g. "ANSI_949"; empty when not found
    bool binary = false;   // binary DXF, whose header is not read here
};

// Reads the HEADER section of an ASCII DXF file (and nothing after it).
DxfHeader read_dxf_header(const QString& path);

// From AC1021 (AutoCAD 2007) on, a DXF file stores its text as UTF-8 whatever $DWGCODEPAGE says.
bool text_is_utf8(const std::string& acad_version);

struct ReadOptions {
    bool labels = true;  // keep TEXT and MTEXT as labels
};

// Called now and then with the part of the file read so far (0 to 1); returns false to cancel.
using ReadProgress = std::function<bool(double)>;
using LogLine = std::function<void(const QString&)>;

// Adds the entities of one DXF file to the drawing, in the drawing's own coordinates. Only
// GDAL/OGR's DXF driver may open the file: another kind of file named .dxf is refused. Blocks
// are inserted (with their rotation and scale), curves come as line strings, hatches and
// solids as areas. Throws Error (not DXF, unreadable) or Cancelled.
void read_dxf(const QString& path, const ReadOptions& options, Drawing& drawing, const ReadProgress& progress,
              const LogLine& log);

}  // namespace tessel
