/*
 * Keeps one process-wide atomic flag, set from processor detection on first use; reading and
 * switching both go through it, and a request can't raise it without AVX2.
 */
#include "raster/simd_level.h"

#include <atomic>

namespace {

bool processor_has_avx2()
{
#ifdef QUORVIK_AVX2_BUILD
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<bool>& enabled()
{
    static std::atomic<bool> flag{processor_has_avx2()};
    return flag;
}

}  // namespace

bool avx2_enabled()
{
    return enabled().load(std::memory_order_relaxed);
}

void set_avx2_enabled(bool on)
{
    enabled().store(on && processor_has_avx2(), std::memory_order_relaxed);
}
