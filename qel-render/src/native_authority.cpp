/*
 * Packs a projection into the three 64-bit payload words of an authority and unpacks it again. The
 * two directions must change together, or a round trip no longer returns the same projection.
 */
#include "qel_render/native_authority.hpp"

namespace qel_render {

namespace {

// Going through uint32 stops sign extension: -400 becomes 0xFFFFFE70 and leaves the high half to
// the other value.
std::uint64_t pair_word(std::int32_t low, std::int32_t high) {
  return std::uint64_t{static_cast<std::uint32_t>(low)} | (std::uint64_t{static_cast<std::uint32_t>(high)} << 32);
}
std::int32_t low_half(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int32_t high_half(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)); }

}  // namespace

SceneProjectionAuthority native_authority(std::uint32_t tag, std::uint32_t tick, const NativeProjection& p) {
  SceneProjectionAuthority a;
  a.tag = tag;
  a.word = tick;
  a.payload = {pair_word(p.focal_x, p.focal_y), pair_word(p.centre_x, p.centre_y),
               pair_word(static_cast<std::int32_t>(p.width), static_cast<std::int32_t>(p.height))};
  return a;
}

// Size comes from word 2 and centre from word 1, because the struct lists size before centre.
NativeProjection native_projection(const SceneProjectionAuthority& a) {
  return {low_half(a.payload[0]),
          high_half(a.payload[0]),
          static_cast<std::uint32_t>(low_half(a.payload[2])),
          static_cast<std::uint32_t>(high_half(a.payload[2])),
          low_half(a.payload[1]),
          high_half(a.payload[1])};
}

}  // namespace qel_render
