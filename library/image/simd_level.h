// The processor's instruction sets that the image kernels use: one choice
// shared by the rotation and the BMP reduction.
#pragma once

namespace tavrin::image {

enum class simd_level { scalar, sse2, avx2 };

// Whether this processor runs `level` (scalar always does).
bool simd_available(simd_level level);
// The widest level this processor runs, chosen once.
simd_level best_simd_level();

} // namespace tavrin::image
