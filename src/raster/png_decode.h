#pragma once

#include <QByteArray>
#include <QImage>

#include <cstddef>

// A PNG reader for the kinds of file tile servers and MBTiles overlays hold, several times
// faster than Qt's: 8-bit grey, grey + alpha, RGB, RGBA and palettes of 1 to 8 bits, with
// tRNS, not interlaced. Pixels come out exactly as Qt's reader followed by a conversion to
// Format_RGBA8888 gives them (like Qt, gamma and colour profiles are not applied).

enum class PngDecode {
    Decoded,
    Unsupported,  // a valid file of a kind left to Qt (16-bit, interlaced, not PNG, unusual chunks…)
    Corrupt,      // bad signature layout, checksum, size or compressed data
};

// Decodes into `image` (Format_RGBA8888). Its pixel buffer is reused when `image` holds the
// only reference to one of the same size. On any outcome but Decoded `image` is made null.
// Every read is bounded by `size`; sizes are checked before anything is allocated.
PngDecode decode_png(const uchar* data, size_t size, QImage& image);

// Any image file Qt can read, as Format_RGBA8888 (null when it cannot be read): PNGs of the
// kinds above by decode_png, everything else, and anything decode_png turns down, by Qt.
QImage decode_image_rgba(const QByteArray& data);
