/*
 * Turns PNG bytes held in memory into an RGBA image: the chunks are walked and checked, the joined
 * IDAT data is inflated in one call, the row filters are undone and each pixel is widened to four
 * bytes. decode_png runs these stages in that order and settles the size limits before it
 * allocates pixels. What read_chunks learns travels in a PngFile, whose pointers lead into the
 * caller's buffer. Working vectors and the decompressor belong to the thread and are reused from
 * call to call. decode_image_rgba hands whatever decode_png turns down to Qt.
 */
#include "raster/png_decode.h"

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/png_unfilter.h"

namespace {

constexpr uchar png_signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
// Bigger images go to Qt, which applies its own allocation limit.
constexpr uint32_t max_side = 16384;
constexpr uint64_t max_pixels = uint64_t(8192) * 8192;
// DEFLATE expands by at most about 1032:1, so a header promising more than that is false;
// checking it first keeps a small hostile file from making us allocate a large buffer.
constexpr uint64_t max_inflate_ratio = 1032;

enum ColourType { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

// Packs the name in the same big-endian order as be32, so a chunk type read from the file compares
// as one integer: tag("IHDR") is 0x49484452. The array length of five includes the closing null.
constexpr uint32_t tag(const char (&name)[5])
{
    return uint32_t(uchar(name[0])) << 24 | uint32_t(uchar(name[1])) << 16 | uint32_t(uchar(name[2])) << 8 |
           uint32_t(uchar(name[3]));
}

uint32_t be32(const uchar* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t be16(const uchar* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Null pointers mean the chunk was absent; a tRNS chunk of length zero leaves a non-null pointer
// with a count of 0, which supported turns down. The pointers own nothing and last only as long as
// the input data.
struct PngFile {
    uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    const uchar* palette = nullptr;
    size_t palette_bytes = 0;
    const uchar* transparency = nullptr;
    size_t transparency_bytes = 0;
};

// Pairs of colour type and depth outside this list make the file Corrupt, so unpack_palette can
// divide by depth without meeting 0 or 3.
bool valid_depth(int colour, int depth)
{
    switch (colour) {
    case Grey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case Palette:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case Rgb:
    case GreyAlpha:
    case Rgba:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

int channels(int colour)
{
    switch (colour) {
    case Rgb:
        return 3;
    case GreyAlpha:
        return 2;
    case Rgba:
        return 4;
    default:
        return 1;
    }
}

bool letters(const uchar* type)
{
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
            return false;
    return true;
}

// Walks the chunks up to IEND, checking each checksum, and gathers the compressed data.
// Orders of chunks that libpng would only warn about, or treat in its own way, are left to Qt.
PngDecode read_chunks(const uchar* data, size_t size, PngFile& png, std::vector<uint8_t>& compressed)
{
    compressed.clear();
    if (size < 8 || std::memcmp(data, png_signature, 8) != 0)
        return PngDecode::Unsupported;
    size_t pos = 8;
    bool header = false, palette = false, transparency = false, idat_started = false, idat_ended = false;
    for (;;) {
        // pos never goes beyond size, so the subtraction cannot wrap. Twelve bytes are the length,
        // type and checksum of an empty chunk; data that stops before IEND ends here.
        if (size - pos < 12)
            return PngDecode::Corrupt;
        const uint32_t length = be32(data + pos);
        const uchar* type = data + pos + 4;
        const uchar* body = data + pos + 8;
        // The length is compared with what remains, not added to pos first, so no sum can overflow
        // and the checksum after the body is still inside the data.
        if (length > 0x7fffffffu || length > size - pos - 12 || !letters(type))
            return PngDecode::Corrupt;
        if (libdeflate_crc32(0, type, size_t(length) + 4) != be32(body + length))
            return PngDecode::Corrupt;
        const uint32_t name = be32(type);
        if (!header && name != tag("IHDR"))
            return PngDecode::Corrupt;
        // Once another chunk follows the IDAT run, a further IDAT is refused, so the joined data
        // comes from consecutive chunks only.
        if (idat_started && name != tag("IDAT"))
            idat_ended = true;

        if (name == tag("IHDR")) {
            if (header || length != 13)
                return PngDecode::Corrupt;
            header = true;
            png.width = be32(body);
            png.height = be32(body + 4);
            png.depth = body[8];
            png.colour = body[9];
            png.interlace = body[12];
            if (png.width == 0 || png.height == 0 || png.width > 0x7fffffffu || png.height > 0x7fffffffu ||
                !valid_depth(png.colour, png.depth) || body[10] != 0 || body[11] != 0 || png.interlace > 1)
                return PngDecode::Corrupt;
        } else if (name == tag("PLTE")) {
            if (palette || idat_started || length == 0 || length % 3 != 0 || length > 3 * 256 || png.colour == Grey ||
                png.colour == GreyAlpha)
                return PngDecode::Unsupported;
            palette = true;
            png.palette = body;
            png.palette_bytes = length;
        } else if (name == tag("tRNS")) {
            if (transparency || idat_started || (png.colour == Palette && !palette))
                return PngDecode::Unsupported;
            transparency = true;
            png.transparency = body;
            png.transparency_bytes = length;
        } else if (name == tag("IDAT")) {
            if (idat_ended)
                return PngDecode::Unsupported;
            idat_started = true;
            compressed.insert(compressed.end(), body, body + length);
        } else if (name == tag("IEND")) {
            return idat_started ? PngDecode::Decoded : PngDecode::Corrupt;
        } else if ((type[0] & 0x20) == 0) {
            return PngDecode::Unsupported;  // a critical chunk we do not know
        }
        // Ancillary chunks such as gAMA arrive here with nothing but their framing and checksum
        // examined.
        pos += size_t(length) + 12;
    }
}

// The kinds handled here, with their tRNS in the form libpng accepts; anything else is Qt's.
bool supported(const PngFile& png)
{
    // Grey of 1, 2 or 4 bits is turned down here, and of the other types only the palette has
    // depths below 8; decode_png therefore takes depth < 8 to mean a palette.
    if (png.interlace != 0 || png.depth == 16 || (png.colour == Grey && png.depth != 8))
        return false;
    const size_t t = png.transparency_bytes;
    switch (png.colour) {
    case Palette: {
        const size_t entries = png.palette_bytes / 3;
        if (!png.palette || entries > (size_t(1) << png.depth) || (png.depth == 1 && entries < 2))
            return false;
        return !png.transparency || (t > 0 && t <= entries);
    }
    case Grey:
        // tRNS holds 16-bit levels even for 8-bit samples. The length is tested first because be16
        // reads two bytes.
        return !png.transparency || (t == 2 && be16(png.transparency) <= 255);
    case Rgb:
        return !png.transparency ||
               (t == 6 && be16(png.transparency) <= 255 && be16(png.transparency + 2) <= 255 &&
                be16(png.transparency + 4) <= 255);
    default:
        return !png.transparency;
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Created on a thread's first use and freed when the thread ends, so threads never share one and
// images after the first skip the allocation.
libdeflate_decompressor* decompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    return d.get();
}

// Spreads each pixel of 1 to 3 bytes over 4, the others zero, keeping the type bytes: undoing
// a filter treats every byte on its own with the same neighbours, so the spread rows can go
// through the 4-byte routines and leave zeros in the extra bytes.
void spread_to_4(const uint8_t* raw, size_t rowbytes, int n, uint32_t width, uint32_t height, std::vector<uint8_t>& out)
{
    const size_t out_row = 1 + 4 * size_t(width);
    // The copy below writes only n bytes of each four, so the zeros have to be set here, over
    // whatever the reused vector held.
    out.assign(out_row * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = raw + size_t(y) * (rowbytes + 1);
        uint8_t* d = out.data() + size_t(y) * out_row;
        d[0] = s[0];
        ++s;
        ++d;
        for (uint32_t x = 0; x < width; ++x, s += n, d += 4)
            for (int c = 0; c < n; ++c)
                d[c] = s[c];
    }
}

// The palette as Qt's reader builds its colour table: tRNS alphas for the first entries,
// indices past the end read as entry 0.
std::array<uint8_t, 1024> palette_table(const PngFile& png)
{
    std::array<uint8_t, 1024> table{};
    const size_t entries = png.palette_bytes / 3;
    for (size_t i = 0; i < 256; ++i) {
        // Entry 0 exists because read_chunks refuses an empty PLTE.
        const size_t e = i < entries ? i : 0;
        table[4 * i] = png.palette[3 * e];
        table[4 * i + 1] = png.palette[3 * e + 1];
        table[4 * i + 2] = png.palette[3 * e + 2];
        // Testing e, not i, gives out-of-range indices the alpha of entry 0 as well as its colour.
        table[4 * i + 3] = e < png.transparency_bytes ? png.transparency[e] : 255;
    }
    return table;
}

// Turns the unfiltered, spread pixels (channels in the first bytes) into RGBA.
void spread_to_rgba(QImage& image, const PngFile& png)
{
    const int w = image.width();
    const bool keyed = png.transparency != nullptr;
    const std::array<uint8_t, 1024> table = png.colour == Palette ? palette_table(png) : std::array<uint8_t, 1024>{};
    for (int y = 0; y < image.height(); ++y) {
        uint8_t* p = image.scanLine(y);
        switch (png.colour) {
        case Grey: {
            // Qt reads a grey image with a transparent level as a colour table whose entry for
            // that level is transparent black.
            const int key = keyed ? be16(png.transparency) : -1;
            for (int x = 0; x < w; ++x, p += 4) {
                // Without tRNS the key is −1, which no byte equals. The level is copied out before
                // its pixel is overwritten.
                const uint8_t g = p[0];
                if (g == key) {
                    p[0] = p[1] = p[2] = p[3] = 0;
                } else {
                    p[1] = p[2] = g;
                    p[3] = 255;
                }
            }
            break;
        }
        case GreyAlpha:
            for (int x = 0; x < w; ++x, p += 4) {
                // Alpha moves first, since the next line overwrites the byte it came from.
                p[3] = p[1];
                p[1] = p[2] = p[0];
            }
            break;
        case Rgb: {
            const uint8_t* t = png.transparency;
            // The low bytes of the three levels sit at t[1], t[3] and t[5]; supported has made
            // sure that the high bytes are zero.
            for (int x = 0; x < w; ++x, p += 4)
                p[3] = keyed && p[0] == t[1] && p[1] == t[3] && p[2] == t[5] ? 0 : 255;
            break;
        }
        case Palette:
            for (int x = 0; x < w; ++x, p += 4)
                std::memcpy(p, &table[4 * size_t(p[0])], 4);
            break;
        default:
            break;
        }
    }
}

// Palettes of 1, 2 or 4 bits, already unfiltered in place.
void unpack_palette(const uint8_t* raw, size_t rowbytes, const PngFile& png, QImage& image)
{
    const std::array<uint8_t, 1024> table = palette_table(png);
    const int depth = png.depth, per_byte = 8 / depth, mask = (1 << depth) - 1;
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* s = raw + size_t(y) * (rowbytes + 1) + 1;
        uint8_t* d = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, d += 4) {
            // The leftmost pixel sits in the highest bits: at depth 2, x = 1 gives a shift of 8 −
            // 2 × 2 = 4, and x = 3 gives 0.
            const int shift = 8 - depth * (x % per_byte + 1);
            std::memcpy(d, &table[4 * size_t((s[x / per_byte] >> shift) & mask)], 4);
        }
    }
}

}  // namespace

PngDecode decode_png(const uchar* data, size_t size, QImage& image)
{
    thread_local std::vector<uint8_t> compressed, raw, spread;
    PngFile png;
    PngDecode result = read_chunks(data, size, png, compressed);
    if (result == PngDecode::Decoded && !supported(png))
        result = PngDecode::Unsupported;
    const uint64_t pixels = uint64_t(png.width) * png.height;
    if (result == PngDecode::Decoded && (png.width > max_side || png.height > max_side || pixels > max_pixels))
        result = PngDecode::Unsupported;
    // Rows are padded to whole bytes: five 2-bit pixels are 10 bits and take (10 + 7) / 8 = 2
    // bytes.
    const size_t rowbytes = (size_t(png.width) * size_t(channels(png.colour) * png.depth) + 7) / 8;
    const uint64_t raw_size = uint64_t(png.height) * (rowbytes + 1);
    // A 256 × 256 RGBA image needs 262,400 bytes here and so at least 254 compressed ones; the
    // added 1024 spares very small images.
    if (result == PngDecode::Decoded && raw_size > uint64_t(compressed.size()) * max_inflate_ratio + 1024)
        result = PngDecode::Corrupt;
    if (result != PngDecode::Decoded) {
        image = QImage();
        return result;
    }

    raw.resize(size_t(raw_size));
    size_t used = 0;
    // With no place given for the output size, libdeflate reports an error unless the stream fills
    // raw exactly. That is why stale bytes left by resize can never reach the image.
    const libdeflate_result inflated = libdeflate_zlib_decompress_ex(decompressor(), compressed.data(), compressed.size(),
                                                                     raw.data(), raw.size(), &used, nullptr);
    if (inflated != LIBDEFLATE_SUCCESS || used != compressed.size()) {
        // Too little data is an error for libpng too; too much, or bytes after the stream,
        // only a warning: Qt decides those.
        image = QImage();
        return inflated == LIBDEFLATE_INSUFFICIENT_SPACE || inflated == LIBDEFLATE_SUCCESS ? PngDecode::Unsupported
                                                                                           : PngDecode::Corrupt;
    }
    // The unfilter routines take any type above 3 as Paeth, so a bad filter byte has to be caught
    // before they run.
    for (uint32_t y = 0; y < png.height; ++y)
        if (raw[size_t(y) * (rowbytes + 1)] > 4) {
            image = QImage();
            return PngDecode::Corrupt;
        }

    const int w = int(png.width), h = int(png.height);
    // Writing to a shared image would first copy its pixels, so one that is not detached is
    // replaced rather than reused.
    if (image.width() != w || image.height() != h || image.format() != QImage::Format_RGBA8888 || !image.isDetached())
        image = QImage(w, h, QImage::Format_RGBA8888);
    if (image.isNull())
        return PngDecode::Unsupported;

    // For pixels smaller than a byte, PNG filters use the byte before as the left neighbour, hence
    // the distance of 1.
    if (png.depth < 8) {
        unfilter_rows_in_place(raw.data(), rowbytes, h, 1);
        unpack_palette(raw.data(), rowbytes, png, image);
    } else if (png.colour == Rgba) {
        unfilter_rows_4(raw.data(), rowbytes + 1, image.bits(), size_t(image.bytesPerLine()), w, h);
    } else {
        spread_to_4(raw.data(), rowbytes, channels(png.colour), png.width, png.height, spread);
        unfilter_rows_4(spread.data(), 1 + 4 * size_t(w), image.bits(), size_t(image.bytesPerLine()), w, h);
        spread_to_rgba(image, png);
    }
    return PngDecode::Decoded;
}

QImage decode_image_rgba(const QByteArray& data)
{
    QImage image;
    if (decode_png(reinterpret_cast<const uchar*>(data.constData()), size_t(data.size()), image) == PngDecode::Decoded)
        return image;
    // Both Unsupported and Corrupt come here, with the image already null; Qt starts over from the
    // same bytes.
    if (!image.loadFromData(data))
        return {};
    image.convertTo(QImage::Format_RGBA8888);
    return image;
}
