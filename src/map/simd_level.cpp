#include "map/simd_level.h"

#include <atomic>

namespace {

bool processor_has_avx2()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2");
#else
    return false;  // the AVX2 versions are built with GCC and Clang only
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
