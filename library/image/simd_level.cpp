#include "image/simd_level.h"

namespace tavrin::image {

namespace {

simd_level pick_level() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return simd_level::avx2;
    }
    if (__builtin_cpu_supports("sse2")) {
        return simd_level::sse2;
    }
#endif
    return simd_level::scalar;
}

} // namespace

bool simd_available(simd_level level) {
#if defined(__x86_64__)
    __builtin_cpu_init(); // once; callers may run before libgcc's own start-up
#endif
    switch (level) {
    case simd_level::scalar: return true;
#if defined(__x86_64__)
    case simd_level::sse2: return __builtin_cpu_supports("sse2");
    case simd_level::avx2: return __builtin_cpu_supports("avx2");
#endif
    default: return false;
    }
}

simd_level best_simd_level() {
    static const simd_level chosen = pick_level();
    return chosen;
}

} // namespace tavrin::image
