#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What Tessel keeps of a DXF drawing between reading it and writing the map file: flat arrays,
// so that half a million segments cost a few tens of megabytes.
namespace tessel {

// A failure the user is shown, in the program's own words.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user pressed cancel.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

enum class FeatureKind : std::uint8_t { point, text, line, closed_line, area };

// A run of points; a closed ring does not repeat its first point at the end.
struct Ring {
    std::uint32_t first = 0;  // index of the first point in Drawing::coords / 2
    std::uint32_t count = 0;
};

struct Feature {
    FeatureKind kind = FeatureKind::line;
    std::uint8_t colour = 0;          // index into colour_classes()
    std::uint32_t layer = 0;          // index into Drawing::layers
    std::uint32_t text = 0;           // index into Drawing::texts (texts only)
    std::uint32_t first_ring = 0;     // index into Drawing::rings
    std::uint32_t ring_count = 0;     // 1, or more for an area with holes
};

struct Drawing {
    // x, y pairs in the drawing's system; after the transformation longitude, latitude.
    std::vector<double> coords;
    std::vector<Ring> rings;
    std::vector<Feature> features;
    std::vector<std::string> layers;
    std::vector<std::string> texts;

    std::uint32_t layer_index(std::string_view name);
    std::size_t point_count() const { return coords.size() / 2; }

private:
    std::unordered_map<std::string, std::uint32_t> layer_lookup_;
};

// Colour classes the theme knows, by name ("red", ...). The ACI basic colours 1 to 7 each have
// their own; other colours go to the nearest by hue, and greys by brightness.
const std::vector<std::string_view>& colour_classes();
std::uint8_t colour_class(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace tessel
