/*
 * Tests the PNG decoder against Qt's, which serves as the reference. A PngRecipe describes an
 * image; image_data filters its rows, and write_png compresses them and wraps them in chunks with
 * correct checksums, so a test can spoil one exact thing at a chosen stage. The file then goes to
 * expect_as_qt, which demands equal pixels, or to status_of, which tells decoded, corrupt and
 * unsupported files apart. Random content comes from generators with fixed seeds, so a failure can
 * be repeated.
 */
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/png_decode.h"
#include "raster/simd_level.h"
#include "support/local_http_server.h"

namespace {

// A small PNG writer, so that every colour type, bit depth and row filter can be made on
// purpose (Qt's writer picks its own filters, mostly Paeth).
struct PngRecipe {
    // Colour and depth hold the PNG header's own numbers; the defaults mean RGBA with 8 bits per
    // channel.
    int width = 0, height = 0, colour = 6, depth = 8;
    std::vector<uint8_t> rows;  // unfiltered, rowbytes() per row
    std::vector<int> filters;   // per row; empty: all Paeth
    // Bodies of the PLTE and tRNS chunks; an empty one leaves its chunk out of the file.
    QByteArray palette, transparency;
    bool interlaced = false;

    int channels() const { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }
    // Rounds up, as a row starts on a whole byte: 11 grey pixels of 4 bits are 44 bits and take 6
    // bytes.
    size_t rowbytes() const { return (size_t(width) * channels() * depth + 7) / 8; }
};

// PNG stores its integers with the highest byte first.
void put32(QByteArray& out, uint32_t v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// The length counts the body alone, while the checksum covers type and body. With both length and
// checksum of four bytes, an empty chunk takes 12 bytes.
QByteArray chunk(const char* type, const QByteArray& body)
{
    QByteArray out;
    put32(out, uint32_t(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    put32(out, libdeflate_crc32(0, typed.constData(), size_t(typed.size())));
    return out;
}

// The distances are those from a + b - c to each neighbour, with that sum already cancelled out.
// Ties go to a, then b, then c, and a decoder must use the same order. For a = 0, b = 3, c = 2 the
// distances are 1, 2 and 1, so the prediction is a = 0, not c = 2.
int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Rows of `rowbytes`, each filtered with its type; `bpp` bytes per pixel (at least 1).
QByteArray filter_rows(const std::vector<uint8_t>& rows, size_t rowbytes, int height, size_t bpp, const std::vector<int>& filters)
{
    QByteArray out;
    // PNG treats the row above the first one as all zeros.
    const std::vector<uint8_t> zero(rowbytes, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* cur = rows.data() + size_t(y) * rowbytes;
        const uint8_t* up = y ? cur - rowbytes : zero.data();
        const int type = filters.empty() ? 4 : filters[size_t(y)];
        // Each row carries its type in front, so it takes rowbytes + 1 bytes; tests that cut or
        // patch the filtered data count with that size.
        out.append(char(type));
        for (size_t i = 0; i < rowbytes; ++i) {
            // Neighbours are read from the unfiltered rows, which are the values a decoder has
            // restored by then. The first pixel has nothing to its left, so a and c are zero
            // there.
            const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
            // The difference wraps modulo 256, and adding the prediction wraps it back: 3 - 5 is
            // stored as 254.
            out.append(char(uint8_t(cur[i] - predicted)));
        }
    }
    return out;
}

// The buffer starts at the largest size the compressor may need, so the call cannot run out of
// room, and is then cut to the size actually written.
QByteArray zlib(const QByteArray& data)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    QByteArray out(int(libdeflate_zlib_compress_bound(c, size_t(data.size()))), '\0');
    out.resize(int(libdeflate_zlib_compress(c, data.constData(), size_t(data.size()), out.data(), size_t(out.size()))));
    libdeflate_free_compressor(c);
    return out;
}

QByteArray ihdr(int width, int height, int depth, int colour, bool interlaced)
{
    QByteArray body;
    put32(body, uint32_t(width));
    put32(body, uint32_t(height));
    // The two zeros are the compression and filter methods, for which PNG defines no other value.
    body.append(char(depth)).append(char(colour)).append('\0').append('\0').append(char(interlaced ? 1 : 0));
    return chunk("IHDR", body);
}

// The filtered image data; interlaced images are written as their seven passes, unfiltered.
QByteArray image_data(const PngRecipe& s)
{
    // Filters work on whole bytes, so pixels smaller than a byte count as one: 4 bits give 4 / 8 =
    // 0, raised to 1.
    const size_t bpp = std::max<size_t>(1, size_t(s.channels() * s.depth / 8));
    if (!s.interlaced)
        return filter_rows(s.rows, s.rowbytes(), s.height, bpp, s.filters);
    // First column and row of each Adam7 pass, and the distance to the next one. For an 11 × 10
    // image the first pass takes columns 0 and 8 of rows 0 and 8.
    const int start_x[7] = {0, 4, 0, 2, 0, 1, 0}, start_y[7] = {0, 0, 4, 0, 2, 0, 1};
    const int step_x[7] = {8, 8, 4, 4, 2, 2, 1}, step_y[7] = {8, 8, 8, 4, 4, 2, 2};
    QByteArray out;
    for (int p = 0; p < 7; ++p) {
        // A pass without pixels has no rows in the file, not even their filter bytes.
        if (start_x[p] >= s.width || start_y[p] >= s.height)
            continue;
        for (int y = start_y[p]; y < s.height; y += step_y[p]) {
            out.append('\0');
            // Copies whole bytes per pixel, so interlaced recipes need at least 8 bits per pixel.
            for (int x = start_x[p]; x < s.width; x += step_x[p])
                out.append(reinterpret_cast<const char*>(&s.rows[size_t(y) * s.rowbytes() + x * bpp]), int(bpp));
        }
    }
    return out;
}

// Takes the filtered data apart from the recipe, so a test can pair a header with data that is too
// short, too long or damaged while all checksums stay right.
QByteArray write_png(const PngRecipe& s, const QByteArray& filtered)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out += ihdr(s.width, s.height, s.depth, s.colour, s.interlaced);
    // The order is part of the format: the palette comes before its transparency, and both before
    // the image data.
    if (!s.palette.isEmpty())
        out += chunk("PLTE", s.palette);
    if (!s.transparency.isEmpty())
        out += chunk("tRNS", s.transparency);
    // Two IDAT chunks, as most writers split the data.
    const QByteArray z = zlib(filtered);
    out += chunk("IDAT", z.left(z.size() / 2));
    out += chunk("IDAT", z.mid(z.size() / 2));
    out += chunk("IEND", {});
    return out;
}

QByteArray write_png(const PngRecipe& s)
{
    return write_png(s, image_data(s));
}


// A null image means that Qt refused the file. Otherwise the result has the format decode_png
// delivers, so the two can be compared byte by byte.
QImage qt_decode(const QByteArray& file)
{
    QImage image;
    if (!image.loadFromData(file))
        return {};
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// Empty when the images are the same, else where and how they differ.
std::string difference(const QImage& ours, const QImage& qt)
{
    // Has to come first, since the loop reads qt's width and height from both images at four bytes
    // per pixel. Two null images agree here and count as the same, which covers files that both
    // decoders refuse.
    if (ours.size() != qt.size() || ours.format() != qt.format())
        return "size or format differs";
    for (int y = 0; y < qt.height(); ++y)
        for (int x = 0; x < qt.width(); ++x) {
            const uchar* a = ours.constScanLine(y) + 4 * x;
            const uchar* b = qt.constScanLine(y) + 4 * x;
            if (std::memcmp(a, b, 4) != 0)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": ours " + std::to_string(a[0]) + " " +
                       std::to_string(a[1]) + " " + std::to_string(a[2]) + " " + std::to_string(a[3]) + ", Qt's " +
                       std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]) + " " +
                       std::to_string(b[3]);
        }
    return {};
}

// Decoded as Qt decodes it, by the AVX2 code where the processor has it and by the SSE2 code.
void expect_as_qt(const QByteArray& file)
{
    const QImage qt = qt_decode(file);
    ASSERT_FALSE(qt.isNull());
    for (bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2 allowed" : "SSE2");
        // The switch outlives this function, so it is turned on again before the ASSERT below,
        // which may return early and would leave later tests without AVX2.
        set_avx2_enabled(avx2);
        QImage ours;
        const PngDecode result = decode_png(reinterpret_cast<const uchar*>(file.constData()), size_t(file.size()), ours);
        set_avx2_enabled(true);
        ASSERT_EQ(result, PngDecode::Decoded);
        EXPECT_EQ(ours.format(), QImage::Format_RGBA8888);
        EXPECT_EQ(difference(ours, qt), "");
    }
}

PngDecode status_of(const QByteArray& file)
{
    QImage image;
    const PngDecode result = decode_png(reinterpret_cast<const uchar*>(file.constData()), size_t(file.size()), image);
    // The image goes in null and must come back null: a refused file may not hand over a
    // half-filled picture.
    if (result != PngDecode::Decoded)
        EXPECT_TRUE(image.isNull());
    return result;
}

// Content with smooth runs, flat patches (ties in the Paeth predictor) and noise.
std::vector<uint8_t> content(size_t bytes, std::mt19937& rng, int limit = 256)
{
    std::vector<uint8_t> v(bytes);
    // A quarter of the bytes are noise, a quarter follow a ramp, and half repeat the byte before
    // or jump to the highest value. All stay below limit.
    std::uniform_int_distribution<int> any(0, limit - 1), kind(0, 3);
    for (size_t i = 0; i < bytes; ++i) {
        switch (kind(rng)) {
        case 0:
            v[i] = uint8_t(any(rng));
            break;
        case 1:
            v[i] = uint8_t(i % size_t(limit));
            break;
        default:
            // The first byte has none before it and takes the highest value.
            v[i] = i > 0 && any(rng) % 3 ? v[i - 1] : uint8_t(limit - 1);
            break;
        }
    }
    return v;
}

QImage sample_rgba(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stays within 28 to 228, so it needs no clamping.
            const int v = int(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07));
            // Blocks of 16 pixels along every third diagonal are fully transparent; elsewhere
            // alpha runs from 255 down to 56.
            image.setPixelColor(x, y, QColor(v, (x * 7) & 255, (y * 3) & 255, (x / 16 + y / 16) % 3 ? 255 - x % 200 : 0));
        }
    return image;
}

PngRecipe palette_recipe(int w, int h, int depth, int entries, int transparent_entries, std::mt19937& rng)
{
    PngRecipe s;
    s.width = w;
    s.height = h;
    s.colour = 3;
    s.depth = depth;
    std::vector<uint8_t> colours = content(size_t(entries) * 3, rng);
    s.palette = QByteArray(reinterpret_cast<const char*>(colours.data()), entries * 3);
    // May cover fewer entries than the palette has; PNG takes those without a value as opaque.
    // Entry 0 gets alpha 0, entry 1 gets 37.
    for (int i = 0; i < transparent_entries; ++i)
        s.transparency.append(char(i * 37 % 256));
    // Indices within the palette, packed to the bit depth.
    s.rows.assign(s.rowbytes() * size_t(h), 0);
    std::uniform_int_distribution<int> index(0, entries - 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int bit = x * depth;
            // The leftmost pixel takes the highest bits: at 2 bits, x = 1 starts at bit 2 and is
            // shifted by 8 - 2 - 2 = 4. Combining with OR relies on the rows having been cleared.
            s.rows[size_t(y) * s.rowbytes() + size_t(bit / 8)] |= uint8_t(index(rng) << (8 - depth - bit % 8));
        }
    return s;
}

}  // namespace

TEST(PngDecode, FilesFromQtsWriterMatchQtsReader)
{
    const QImage rgba = sample_rgba(300, 77);
    QImage grey(45, 31, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = uchar(x * y + x);
    QImage indexed(50, 20, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128), qRgba(0, 0, 255, 0), qRgb(9, 9, 9)});
    for (int y = 0; y < indexed.height(); ++y)
        for (int x = 0; x < indexed.width(); ++x)
            indexed.scanLine(y)[x] = uchar((x + y / 3) % 4);
    // Shares the pixels with indexed and changes only the table, so the two files differ in having
    // a tRNS chunk or not.
    QImage opaque_indexed = indexed;
    opaque_indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 9, 9)});

    struct Case {
        const char* name;
        QImage image;
    };
    for (const Case& c : {Case{"RGBA", rgba}, Case{"RGB", rgba.convertToFormat(QImage::Format_RGB32)},
                          Case{"grey", grey}, Case{"palette with tRNS", indexed}, Case{"palette", opaque_indexed},
                          Case{"one pixel", rgba.copy(0, 0, 1, 1)}}) {
        SCOPED_TRACE(c.name);
        expect_as_qt(encoded(c.image));
    }
}

TEST(PngDecode, EveryColourTypeAndFilterMatchesQt)
{
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        int colour;
        QByteArray transparency;
    };
    // For RGB and grey, tRNS holds 16-bit samples even at 8-bit depth, so level 7 takes two bytes.
    // The zeros among them are why the byte arrays are given their length.
    const Case cases[] = {
        {"RGBA", 6, {}},
        {"RGB", 2, {}},
        {"RGB with a transparent colour", 2, QByteArray("\0\x07\0\x07\0\x07", 6)},
        {"grey", 0, {}},
        {"grey with a transparent level", 0, QByteArray("\0\x07", 2)},
        {"grey + alpha", 4, {}},
        {"palette", 3, {}},
    };
    // Sizes around the 4-, 8- and 16-row Paeth groups and their 4-pixel blocks.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 9}, {7, 4}, {8, 17}, {13, 8}, {64, 12}, {37, 21}, {19, 16}, {70, 35}};
    for (const Case& c : cases)
        for (int filter = -1; filter <= 4; ++filter)
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(testing::Message() << c.name << ", filter " << filter << ", " << w << "x" << h);
                PngRecipe s;
                if (c.colour == 3) {
                    s = palette_recipe(w, h, 8, 200, 150, rng);
                } else {
                    s.width = w;
                    s.height = h;
                    s.colour = c.colour;
                    // Few levels, so the transparent colour occurs.
                    s.rows = content(s.rowbytes() * size_t(h), rng, c.transparency.isEmpty() ? 256 : 9);
                }
                // The palette case has an empty transparency in the table, so it keeps the one its
                // recipe came with.
                s.transparency = c.colour == 3 ? s.transparency : c.transparency;
                // -1: a filter per row, with runs of Paeth rows of every length.
                std::uniform_int_distribution<int> pick(0, 9);
                // With filter -1, the draws 4 to 9 all become 4, so about six rows in ten use
                // Paeth.
                for (int y = 0; y < h; ++y)
                    s.filters.push_back(filter >= 0 ? filter : std::min(pick(rng), 4));
                expect_as_qt(write_png(s));
            }
}

TEST(PngDecode, SmallPalettesAndStrayIndicesMatchQt)
{
    std::mt19937 rng(11);
    // The palette is as large as the depth allows, so every index is valid here. The odd widths
    // leave unused bits in a row's last byte: 9 pixels of 1 bit take two bytes and use one bit of
    // the second.
    for (int depth : {1, 2, 4})
        for (int w : {1, 5, 9, 33}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, width " << w);
            PngRecipe s = palette_recipe(w, 6, depth, 1 << depth, 1, rng);
            s.filters = {0, 1, 2, 3, 4, 4};
            expect_as_qt(write_png(s));
        }
    // Indices past the palette's end, which Qt reads as entry 0, and a 4-bit palette shorter
    // than its 16 possible indices.
    PngRecipe s = palette_recipe(20, 5, 8, 3, 2, rng);
    // With three palette entries, every index from 200 up lies past the end.
    for (size_t i = 0; i < s.rows.size(); i += 3)
        s.rows[i] = uint8_t(200 + i % 50);
    expect_as_qt(write_png(s));
    PngRecipe short_palette = palette_recipe(11, 3, 4, 16, 0, rng);
    // Cuts the palette to five entries after the rows were packed, so indices up to 15 remain in
    // the data.
    short_palette.palette.truncate(5 * 3);
    expect_as_qt(write_png(short_palette));
}

TEST(PngDecode, OtherKindsAreLeftToQt)
{
    std::mt19937 rng(3);
    PngRecipe interlaced;
    interlaced.width = 11;
    interlaced.height = 10;
    interlaced.interlaced = true;
    interlaced.rows = content(interlaced.rowbytes() * 10, rng);
    // Copies the size, then changes what differs. The rows have to be made anew because their
    // length depends on depth and colour: 44 bytes before, 88 at 16 bits.
    PngRecipe deep = interlaced;
    deep.interlaced = false;
    deep.depth = 16;
    deep.rows = content(deep.rowbytes() * 10, rng);
    PngRecipe grey4 = deep;
    grey4.colour = 0;
    grey4.depth = 4;
    grey4.rows = content(grey4.rowbytes() * 10, rng);
    // More image data than the rows need: libpng only warns, so Qt's reading is kept.
    PngRecipe rgba;
    rgba.width = 9;
    rgba.height = 5;
    rgba.rows = content(rgba.rowbytes() * 5, rng);
    QByteArray extra_row = image_data(rgba);
    // Repeats the last row with its filter byte, 37 bytes in all, so the surplus is itself a
    // well-formed row.
    extra_row += extra_row.right(int(rgba.rowbytes()) + 1);
    const QByteArray jpeg = encoded(sample_rgba(40, 30).convertToFormat(QImage::Format_RGB32), "JPEG");

    struct Case {
        const char* name;
        QByteArray file;
    };
    for (const Case& c : {Case{"interlaced", write_png(interlaced)}, Case{"16-bit", write_png(deep)},
                          Case{"4-bit grey", write_png(grey4)}, Case{"a row too many", write_png(rgba, extra_row)},
                          Case{"JPEG", jpeg}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_of(c.file), PngDecode::Unsupported);
        // What decode_png turns down as unsupported must still come out of the general entry
        // point, with exactly Qt's pixels.
        const QImage image = decode_image_rgba(c.file);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image, qt_decode(c.file));
    }
}

TEST(PngDecode, BrokenFilesGiveNoImage)
{
    std::mt19937 rng(5);
    PngRecipe s;
    s.width = 30;
    s.height = 20;
    s.rows = content(s.rowbytes() * 20, rng);
    const QByteArray good = write_png(s);
    // Proves that the unspoiled file decodes, so each failure below is due to the damage done to
    // it.
    ASSERT_EQ(status_of(good), PngDecode::Decoded);

    QByteArray bad_crc = good;
    // Ten bytes from the start of the type name is the seventh byte of the chunk's body. One bit
    // changes there, while the stored checksum stays as it was.
    bad_crc[good.indexOf("IDAT") + 10] = char(bad_crc[good.indexOf("IDAT") + 10] ^ 1);
    const QByteArray filtered = image_data(s);
    QByteArray bad_filter = filtered;
    // Row 3 starts after three rows of 121 bytes, and its first byte is the filter type; PNG knows
    // types 0 to 4.
    bad_filter[int(s.rowbytes() + 1) * 3] = 5;
    // Within our size bounds but far more pixels than the data can hold; and beyond them, left
    // to Qt's own limit.
    PngRecipe large = s, huge = s;
    // 8000 rows of 32,001 bytes would need about 256 MB, and the data holds 2,420 bytes.
    large.width = large.height = 8000;
    huge.width = huge.height = 100000;
    QByteArray no_iend = good;
    // An empty IEND chunk is 12 bytes long, so exactly that chunk goes.
    no_iend.chop(12);

    struct Case {
        const char* name;
        QByteArray file;
        PngDecode status = PngDecode::Corrupt;
    };
    // A short row count drops 121 bytes, a row with its filter byte. Cutting at 20 bytes ends the
    // file inside IHDR, after the width: 8 for the signature, 8 for length and type, 4 for the
    // width.
    const Case cases[] = {
        {"checksum", bad_crc},
        {"a row too few", write_png(s, filtered.left(filtered.size() - int(s.rowbytes()) - 1))},
        {"half the data", write_png(s, filtered.left(filtered.size() / 2))},
        {"filter type 5", write_png(s, bad_filter)},
        {"large dimensions", write_png(large, filtered)},
        {"huge dimensions", write_png(huge, filtered), PngDecode::Unsupported},
        {"no IEND", no_iend},
        {"cut in the header", good.left(20)},
        {"cut in the data", good.left(good.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_of(c.file), c.status);
        // Holds for the unsupported file too: it is passed on to Qt, which also gives no image.
        EXPECT_TRUE(decode_image_rgba(c.file).isNull());
    }
    // Every shorter prefix: no crash, no image.
    for (int n = 0; n < good.size(); ++n)
        ASSERT_NE(status_of(good.left(n)), PngDecode::Decoded) << n;
}

TEST(PngDecode, DamagedHeadersAgreeWithQt)
{
    // Random bytes of the chunks before the image data changed, their checksums made right
    // again: whatever we decode must be what Qt decodes, and what we turn down goes to Qt.
    std::mt19937 rng(9);
    PngRecipe s = palette_recipe(13, 9, 8, 40, 20, rng);
    const QByteArray good = write_png(s);
    // indexOf finds the type name; the chunk begins four bytes earlier with its length.
    const int idat = good.indexOf("IDAT") - 4;
    // Starts after the 8-byte signature and ends before IDAT, so the damage falls on the header,
    // palette or transparency chunks, including their lengths and types.
    std::uniform_int_distribution<int> position(8, idat - 1), value(0, 255);
    for (int i = 0; i < 400; ++i) {
        QByteArray file = good;
        file[position(rng)] = char(value(rng));
        // Fix the CRC of each chunk up to the image data.
        for (int pos = 8; pos + 12 <= idat;) {
            const uint32_t length = qFromBigEndian<quint32>(file.constData() + pos);
            // A damaged length may point past the image data; the walk stops there and leaves the
            // remaining checksums as they are. The loop condition keeps the subtraction from going
            // negative.
            if (length > uint32_t(idat - pos - 12))
                break;
            const uint32_t crc = libdeflate_crc32(0, file.constData() + pos + 4, length + 4);
            qToBigEndian<quint32>(crc, file.data() + pos + 8 + length);
            pos += int(length) + 12;
        }
        SCOPED_TRACE(i);
        QImage ours;
        if (decode_png(reinterpret_cast<const uchar*>(file.constData()), size_t(file.size()), ours) == PngDecode::Decoded)
            ASSERT_EQ(difference(ours, qt_decode(file)), "");
        // Must hold whichever way decode_png decided: the same pixels as Qt, or no image from
        // either.
        ASSERT_EQ(difference(decode_image_rgba(file), qt_decode(file)), "");
    }
}

TEST(PngDecode, ReusesAnUnsharedBufferAndLeavesSharedOnesAlone)
{
    // The mirrored picture has the same size but other pixels, so the buffer can be used again and
    // stale contents would show.
    const QByteArray first = encoded(sample_rgba(20, 10)), second = encoded(sample_rgba(20, 10).mirrored());
    auto decode = [](const QByteArray& file, QImage& image) {
        ASSERT_EQ(decode_png(reinterpret_cast<const uchar*>(file.constData()), size_t(file.size()), image), PngDecode::Decoded);
    };
    QImage image;
    decode(first, image);
    // constBits() does not detach, so comparing the pointers shows whether the second decode kept
    // the buffer.
    const uchar* buffer = image.constBits();
    decode(second, image);
    EXPECT_EQ(image.constBits(), buffer);
    EXPECT_EQ(difference(image, qt_decode(second)), "");
    // The copy shares its pixels with image, so the next decode has to write elsewhere or kept
    // would change with it.
    const QImage kept = image;
    decode(first, image);
    EXPECT_EQ(difference(kept, qt_decode(second)), "");
    EXPECT_EQ(difference(image, qt_decode(first)), "");
}
