/*
 * Checks the positional mix against a table of edge cases: the reach of 8191 units, the ends of
 * the pan range, the start of the falloff, and coordinates that wrap. Each case runs on its own,
 * because the tested function keeps no state.
 */
#include "qel_render/sound/positional.hpp"

#include <gtest/gtest.h>

namespace qel_render::sound::positional::positional_test {

void PrintTo(const PositionalMix& m, std::ostream* os) {
  *os << "{volume " << m.volume << ", pan " << m.pan << ", distance " << m.distance << "}";
}

namespace {

constexpr std::int32_t kOne = 0x7fffffff;  // the Q31 value nearest 1

// Each coordinate is widened before its shift, since a 16-bit value promotes only to int and z <<
// 32 would not fit there.
std::uint64_t raw(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

TEST(PositionalSound, MixesVolumePanAndDistance) {
  // The diagonal is a hair below 1 and the shift rounds down, so 4097 comes out as 4096 while
  // -4096 stays -4096. That is why only the positive cases sit one unit further out.
  const PositionalListener axes{{kOne, 0, 0, 0, kOne, 0, 0, 0, kOne}, {0, 0, 0}};
  // Row 0 also takes 1/128 of y, so that lx can reach exactly 8191 and 8192.
  const PositionalListener skew{{kOne, 1 << 24, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}};
  // In x this listener is near the top of the 16-bit range, so a sound at 100 is 636 units to the
  // right and not 64900 to the left.
  const PositionalListener far_corner{{kOne, 0, 0, 0, kOne, 0, 0, 0, kOne}, {65000, 100, 65500}};
  struct Case {
    const char* name;
    PositionalListener listener;
    std::uint64_t position;
    std::int32_t volume;
    std::optional<PositionalMix> mix;
  };
  // Repeats the falloff with the same rounding down: cut(777, 257) is 752, and cut(-1000, 3999) is
  // -512, not -511.
  const auto cut = [](std::int32_t v, std::uint32_t d) {
    return static_cast<std::int32_t>(std::int64_t{v} * ((std::int64_t{1} << 31) - (std::int64_t{d} << 18)) >> 31);
  };
  const Case cases[] = {
      {"at the listener", axes, raw(0, 0, 0), 1000, PositionalMix{1000, 0, 0}},
      {"silent", axes, raw(0, 0, 0), 0, std::nullopt},
      // 0x7fffffff x 8191 >> 31 is 8190.
      {"8191 along x", axes, raw(8191, 0, 0), 0x10000, PositionalMix{cut(0x10000, 8190), 10000, 8190}},
      {"8192 along x", axes, raw(8192, 0, 0), 0x10000, std::nullopt},
      {"-32768 along z", axes, raw(0, 0, 0x8000), 0x10000, std::nullopt},
      {"distance 8191", skew, raw(8191, 128, 0), 0x10000, PositionalMix{0x10000 / 8192, 10000, 8191}},
      {"distance 8192", skew, raw(8191, 256, 0), 0x10000, std::nullopt},
      {"lx 4097", axes, raw(4098, 0, 0), 1 << 20, PositionalMix{cut(1 << 20, 4097), 10000, 4097}},
      {"lx 4096", axes, raw(4097, 0, 0), 1 << 20, PositionalMix{cut(1 << 20, 4096), 9999, 4096}},
      {"lx 4095", axes, raw(4096, 0, 0), 1 << 20, PositionalMix{cut(1 << 20, 4095), 9997, 4095}},
      {"lx -4096", axes, raw(static_cast<std::uint16_t>(-4096), 0, 0), 1 << 20,
       PositionalMix{cut(1 << 20, 4096), -10000, 4096}},
      {"lx -4097", axes, raw(static_cast<std::uint16_t>(-4097), 0, 0), 1 << 20,
       PositionalMix{cut(1 << 20, 4097), -10000, 4097}},
      {"lx -2048", axes, raw(static_cast<std::uint16_t>(-2048), 0, 0), 1 << 20,
       PositionalMix{cut(1 << 20, 2048), -5000, 2048}},
      // A positive difference d on an axis is d - 1 in listener space.
      {"distance 256 keeps the volume", axes, raw(0, 257, 0), 777, PositionalMix{777, 0, 256}},
      {"distance 257 scales it", axes, raw(0, 258, 0), 777, PositionalMix{cut(777, 257), 0, 257}},
      {"scaled to nothing", axes, raw(0, 300, 0), 1, std::nullopt},
      {"negative volume floors", axes, raw(0, 0, 4000), -1000, PositionalMix{cut(-1000, 3999), 0, 3999}},
      // Differences wrap as the world does: 100 - 65000 is 636 in 16 bits;
      // the pan is floor((635 + 4096) x 10000 / 4096) - 10000.
      {"across the wrap", far_corner, raw(100, 100, 65500), 1000, PositionalMix{cut(1000, 635), 1550, 635}},
  };
  // The whole optional is compared, so a case that expects silence fails if any mix comes back.
  for (const auto& c : cases) EXPECT_EQ(positional_sound_mix(c.listener, c.position, c.volume), c.mix) << c.name;
}

}  // namespace
}  // namespace qel_render::sound::positional::positional_test
