// GPX files come from anywhere: the reader must turn every byte string into points or a
// gpx::Error, never a crash, a hang or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gpx/gpx_reader.h"

namespace {

// Touches everything the reader hands on, so nothing it passes can be left unread.
class CountingSink : public gpx::Sink {
public:
    void begin(Kind) override { ++events; }
    void end(Kind) override { ++events; }
    void name(Kind, const QString& text) override { chars += size_t(text.size()); }
    void point(const gpx::Point& p) override { sum += p.lat + p.lon; }
    void waypoint(const gpx::Point& p) override { sum += p.lat - p.lon; }

    size_t events = 0;
    size_t chars = 0;
    double sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CountingSink sink;
    try {
        gpx::read_bytes(std::string(reinterpret_cast<const char*>(data), size), sink);
    } catch (const gpx::Error&) {
    }
    return 0;
}
