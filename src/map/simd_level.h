#pragma once

// Whether the image loops that have an AVX2 version may use it: on by default where the
// processor has AVX2. The tests turn it off to check the SSE2 versions against the AVX2 ones.
bool avx2_enabled();
void set_avx2_enabled(bool enabled);  // true only takes effect where the processor has AVX2
