#pragma once

// Span fillers with AVX2 vectors, 16 pixels a step, where the processor has
// AVX2; elsewhere the plain fillers draw every span. Both give the same pixels.
//
// The vector fillers walk a span's visible pixels in screen order (left to
// right). The dither registers are multiplied by a constant from pixel to pixel
// in drawing order; palette spans are drawn from the right, so in screen order
// a register is multiplied by the constant's inverse.

#include <array>
#include <cstdint>

#include "qel_render/software/spans.hpp"

namespace qel_render::software::span::kernels {

// Fillers for span modes of the palette table (null where a mode has none),
// and for the Gouraud spans of both tables. Each leaves to the plain filler any
// span whose reads might leave its material, its palette or the fog ramp.
struct Kernels {
  std::array<RowsFiller, 36> palette;
  RowsFiller gouraud;
};

// The kernels in use, or null when the processor has no AVX2 or they are off.
const Kernels* active();
// The AVX2 build of the kernels, or null where the build or the processor has none.
const Kernels* avx2_kernels();
// Whether the processor has AVX2 (and this build its kernels).
bool available();
// Turns the kernels off and on again; for tests and benchmarks.
void enable(bool on);

// The factors of the dither registers from one pixel to the next in drawing order.
inline constexpr std::uint32_t NINE = 9;
inline constexpr std::uint32_t EIGHTY_ONE = 81;
inline constexpr std::uint32_t LARGE = 17405;

// The inverse of an odd x modulo 2^32 (and so modulo 2^16): Newton's iteration
// doubles the number of correct low bits each step, from 3.
constexpr std::uint32_t inverse(std::uint32_t x) {
  std::uint32_t y = x;
  for (int i = 0; i < 4; ++i) y *= 2u - x * y;
  return y;
}

// x^n modulo 2^32, by squaring.
constexpr std::uint32_t power(std::uint32_t x, std::uint32_t n) {
  std::uint32_t p = 1;
  for (; n != 0; n >>= 1, x *= x) {
    if ((n & 1) != 0) p *= x;
  }
  return p;
}

}  // namespace qel_render::software::span::kernels
