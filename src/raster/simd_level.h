#pragma once

// The AVX2 versions are built by GCC and Clang for x86, but not by GCC for Windows, which
// does not keep the stack aligned for 256-bit values.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !(defined(_WIN32) && !defined(__clang__))
#define QUORVIK_AVX2_BUILD 1
#endif

// Whether the image loops that have an AVX2 version may use it: on by default where the
// processor has AVX2. The tests turn it off to check the SSE2 versions against the AVX2 ones.
bool avx2_enabled();
void set_avx2_enabled(bool enabled);  // true only takes effect where the processor has AVX2
