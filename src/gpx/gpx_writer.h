#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "gpx/gpx_document.h"

class QIODevice;

namespace gpx {

// Writes the document as GPX 1.1 in UTF-8: waypoints, then routes, then tracks, each point
// with its elevation and name when it has them. Coordinates are written in plain decimal
// notation with as many digits as needed to read back as the same double. Characters XML
// cannot carry are left out of names. Throws Error when the device refuses the data.
// `progress`, when given, hears the share of points written (0 to 1) every few thousand points.
void write(const Document& doc, QIODevice& out, const std::function<void(double)>& progress = {});
QByteArray to_bytes(const Document& doc);

// Waypoints, route points and track points of the document, all together.
size_t point_count(const Document& doc);

// The shortest plain decimal text (no exponent) that reads back as exactly v.
QString decimal_text(double v);
// The text without the characters that XML 1.0 cannot carry (most control characters,
// unpaired surrogates, U+FFFE and U+FFFF).
QString xml_safe(const QString& text);

}  // namespace gpx
