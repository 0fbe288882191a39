// An overlay tile is whatever an MBTiles file holds: decoded, checked against the size limit
// and composited onto a base tile, as the tile provider and the export do with it.
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "map/overlay.h"

namespace {

// The last bytes choose the sizes and the opacity, so that the input's start can stay a PNG.
struct Params {
    int base_w, base_h, target_w, target_h;
    double opacity;
};

Params params(const uint8_t* data, size_t size)
{
    uint8_t p[6] = {};
    std::memcpy(p, data + size - std::min<size_t>(size, 6), std::min<size_t>(size, 6));
    return {1 + p[0], 1 + p[1], 1 + p[2], 1 + p[3], std::min(1.0, (p[4] | p[5] << 8) / 60000.0)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Params c = params(data, size);
    static const QByteArray png_signature("\x89PNG\r\n\x1a\n", 8);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QImage overlay;
    if (bytes.startsWith(png_signature)) {
        const std::optional<QImage> decoded = decode_overlay_tile(bytes);
        if (!decoded)
            return 0;
        overlay = *decoded;
    } else {
        // Not a PNG: the bytes become the pixels of a small overlay of their own.
        const int w = 1 + int(size % 61), h = 1 + int(size / 61 % 61);
        overlay = QImage(w, h, QImage::Format_RGBA8888);
        overlay.fill(0);
        for (size_t i = 0; i < size && i < size_t(overlay.sizeInBytes()); ++i)
            overlay.bits()[i] = data[i];
    }
    if (overlay.width() > overlay_limits::tile_side || overlay.height() > overlay_limits::tile_side)
        return 0;
    QImage base(c.base_w, c.base_h, QImage::Format_RGBA8888);
    base.fill(0x80402010);
    composite_overlay(base, overlay, QSize(c.target_w, c.target_h), c.opacity);
    return 0;
}
