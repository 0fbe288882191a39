#pragma once

#include <cstddef>
#include <cstdint>

// Undoing the row filters of PNG image data (types 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth).
// Each stored row is one filter-type byte followed by the filtered bytes; the callers check
// that every type byte is at most 4 before calling.

// Rows of 4 bytes per pixel (`width` pixels): stored rows start `in_stride` bytes apart, the
// unfiltered rows are written `out_stride` bytes apart; the two areas must not overlap.
// Runs of Paeth rows, the usual choice of PNG writers, are undone several rows at a time.
void unfilter_rows_4(const uint8_t* in, size_t in_stride, uint8_t* out, size_t out_stride, int width, int height);

// Any byte distance (1 to 8), in place: row y's `rowbytes` bytes follow its type byte at
// data + y × (rowbytes + 1).
void unfilter_rows_in_place(uint8_t* data, size_t rowbytes, int height, int bytes_per_pixel);
