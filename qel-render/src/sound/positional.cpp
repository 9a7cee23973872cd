/*
 * Works out how loud, how far to the side and how far away a sound is, with integer arithmetic
 * alone. The offset from the listener is taken axis by axis, rotated into listener space and
 * measured: its length decides audibility and falloff, its first component the pan. No state is
 * kept.
 */
#include "qel_render/sound/positional.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_render::sound::positional {

namespace fm = qel_formats::fixed_math;

namespace {

constexpr std::int32_t kReach = 0x1fff;  // 8191 raw units

}  // namespace

std::optional<PositionalMix> positional_sound_mix(const PositionalListener& listener, std::uint64_t raw_position,
                                                  std::int32_t volume) {
  if (volume == 0) return std::nullopt;
  const std::uint16_t sound[3] = {static_cast<std::uint16_t>(raw_position), static_cast<std::uint16_t>(raw_position >> 16),
                                  static_cast<std::uint16_t>(raw_position >> 32)};
  std::int32_t d[3];
  for (int k = 0; k < 3; ++k) {
    d[k] = fm::wrap_cast<std::int16_t>(static_cast<std::uint16_t>(sound[k] - listener.position[k]));
    // This limit also bounds the squares below: a rotated component is at most 3 x 8191 = 24573,
    // and three such squares add up to 1811496987, which 32 bits hold.
    if (d[k] > kReach || d[k] < -kReach) return std::nullopt;
  }
  std::int32_t l[3];
  for (int row = 0; row < 3; ++row) {
    std::int32_t sum = 0;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t product = std::int64_t{listener.basis[row * 3 + k]} * d[k];
      sum = fm::wrap_add(sum, fm::wrap_cast<std::int32_t>(product >> 31));
    }
    l[row] = sum;
  }
  const std::int32_t squared = fm::wrap_add(fm::wrap_add(fm::wrap_mul(l[0], l[0]), fm::wrap_mul(l[1], l[1])),
                                            fm::wrap_mul(l[2], l[2]));
  // Below 2^30 this is the exact floor of the root; above, any answer is out of reach.
  const std::uint32_t distance = squared <= 0 ? 0 : fm::retail_integer_sqrt(squared);
  if (distance > kReach) return std::nullopt;

  const std::int32_t lx = l[0];
  std::int32_t pan = 0;
  if (lx > 4096) {
    pan = 10000;
  } else if (lx == 4096) {
    pan = 9999;
  } else if (lx >= -4096) {
    // Linear between the two ends: an lx of 0 gives 2^30 x 20000 >> 31 = 10000, less 10000 is a
    // centred 0.
    pan = static_cast<std::int32_t>((std::int64_t{lx + 4096} << 18) * 2 * 10000 >> 31) - 10000;
  } else {
    pan = -10000;
  }
  // Beyond 256 units the volume loses distance / 8192 of itself, so 4096 units halve it.
  if (distance > 256) {
    const std::int64_t scale = (std::int64_t{1} << 31) - (std::int64_t{distance} << 18);
    volume = static_cast<std::int32_t>(std::int64_t{volume} * scale >> 31);
  }
  if (volume == 0) return std::nullopt;
  return PositionalMix{volume, pan, distance};
}

}  // namespace qel_render::sound::positional
