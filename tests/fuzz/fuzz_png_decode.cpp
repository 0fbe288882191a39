// Tiles and overlay blobs are outside input: the program's own PNG reader must decode or
// turn down every byte string without reading or writing outside its buffers.
#include <QImage>

#include <cstddef>
#include <cstdint>

#include "raster/png_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QImage image;
    if (decode_png(data, size, image) == PngDecode::Decoded) {
        // Every row must be there and readable.
        volatile unsigned sum = 0;
        for (int y = 0; y < image.height(); ++y)
            sum = sum + image.constScanLine(y)[0] + image.constScanLine(y)[image.bytesPerLine() - 1];
    } else if (!image.isNull()) {
        __builtin_trap();  // the reader promises a null image on every other outcome
    }
    // Decoding again into the same image reuses its buffer.
    decode_png(data, size, image);
    return 0;
}
