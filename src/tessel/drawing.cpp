/*
 * Gives layer names and RGB colours the small numbers that features store. A layer's number is its
 * position in layers, and layer_lookup_ maps the name back to it, so both must grow together. A
 * colour's number is its position in the name table, so the enum and that table must keep the same
 * order.
 */
#include "tessel/drawing.h"

#include <algorithm>
#include <cmath>

namespace tessel {

std::uint32_t Drawing::layer_index(std::string_view name)
{
    const std::string key(name);
    auto it = layer_lookup_.find(key);
    if (it != layer_lookup_.end())
        return it->second;
    const auto index = static_cast<std::uint32_t>(layers.size());
    layers.push_back(key);
    layer_lookup_.emplace(key, index);
    return index;
}

namespace {
enum : std::uint8_t { red, yellow, green, cyan, blue, magenta, black, gray, orange, brown, purple };
}

const std::vector<std::string_view>& colour_classes()
{
    static const std::vector<std::string_view> names = {"red",  "yellow", "green",  "cyan",  "blue",  "magenta",
                                                        "black", "gray",  "orange", "brown", "purple"};
    return names;
}

std::uint8_t colour_class(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8)
{
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double chroma = max - min;
    // ACI 7 is white on a dark screen and black on paper; both are the drawing's "ink".
    if (max < 0.2 || (chroma < 0.15 && max > 0.9))
        return black;
    if (chroma < 0.15)
        return gray;
    // Hue runs in degrees from 0 at red; adding 6 before fmod keeps reds that lean to blue from
    // going negative. RGB 255,128,0 has hue 30 and max 1, so it is orange, while 128,64,0 has the
    // same hue but max 0.5, so it is brown.
    double hue;
    if (max == r)
        hue = 60.0 * std::fmod((g - b) / chroma + 6.0, 6.0);
    else if (max == g)
        hue = 60.0 * ((b - r) / chroma + 2.0);
    else
        hue = 60.0 * ((r - g) / chroma + 4.0);
    if (hue >= 345.0 || hue < 15.0)
        return red;
    if (hue < 45.0)
        return max < 0.7 ? brown : orange;
    if (hue < 75.0)
        return yellow;
    if (hue < 165.0)
        return green;
    if (hue < 200.0)
        return cyan;
    if (hue < 255.0)
        return blue;
    if (hue < 285.0)
        return purple;
    return magenta;
}

}  // namespace tessel
