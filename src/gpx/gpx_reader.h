#pragma once

#include <QString>

#include <string>

#include "gpx/gpx_document.h"

class QIODevice;

namespace gpx {

// What the reader hands on, point by point, in file order. Names of tracks and routes come
// before their first point only when the file puts them there.
class Sink {
public:
    enum class Kind { Track, Segment, Route };

    virtual ~Sink() = default;
    virtual void begin(Kind) {}
    virtual void end(Kind) {}
    virtual void name(Kind, const QString&) {}
    // A track point (inside a segment) or a route point (inside a route).
    virtual void point(const Point&) {}
    virtual void waypoint(const Point&) {}
};

// Streams a GPX 1.0 or 1.1 document into the sink. The bytes are UTF-8 whatever the file
// declares; a DTD may be present but an entity declaration is refused, and nothing outside
// the file is ever loaded. Elements are matched by local name in the namespace of the root
// <gpx> element, whatever prefix it has (no namespace at all is accepted too); elements of
// other namespaces are skipped with their contents. Throws Error with the line on any fault.
void read(QIODevice& in, Sink& sink);
void read_file(const QString& path, Sink& sink);
// Same, from bytes in memory.
void read_bytes(const std::string& bytes, Sink& sink);

// The whole document at once, for callers that want it as a value.
Document read_document_file(const QString& path);
Document read_document_bytes(const std::string& bytes);

// A decimal number as GPX has it: optional blanks around, an optional sign, digits with an
// optional fraction and exponent. No infinities or NaN.
std::optional<double> parse_number(const char* text, size_t length);
std::optional<double> parse_number(const char* text);  // up to the terminating zero

}  // namespace gpx
