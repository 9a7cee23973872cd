#pragma once

// Span fillers with AVX2 vectors, 16 pixels a step, where the processor has
// AVX2; elsewhere the plain fillers draw every span. Both give the same pixels.

#include <array>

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

}  // namespace qel_render::software::span::kernels
