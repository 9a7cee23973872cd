#include "qel_game/families/native_type86/task.hpp"

namespace qel_game::native_type86 {

namespace {

std::uint16_t axis_gap(std::int16_t a, std::int16_t b) {
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(a) - static_cast<std::uint16_t>(b));
  return static_cast<std::uint16_t>(d < 0 ? -static_cast<std::int32_t>(d) : d);
}

std::int16_t offset(std::int16_t base, std::uint32_t state, unsigned shift, std::int32_t centre) {
  const auto add = static_cast<std::int32_t>(state >> shift) - centre;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(base) +
                                                              static_cast<std::uint16_t>(add)));
}

}  // namespace

RawPositionWords retarget_target(const RawPositionWords& p, const RawPositionWords& t,
                                 qel_formats::world_random::WorldRandom& random) {
  const bool far = axis_gap(t[0], p[0]) >= 768 && axis_gap(t[2], p[2]) >= 768;
  if (far && (random.next() & 0x3F0000u) != 0) return t;
  const std::uint32_t r1 = random.next();
  const std::uint32_t r2 = random.next();
  return {offset(p[0], r1, 19, 4096), p[1], offset(p[2], r2, 19, 4096)};
}

RawPositionWords wander_target(const RawPositionWords& a, const RawPositionWords& t,
                               qel_formats::world_random::WorldRandom& random) {
  if ((random.next() & 0x3F0000u) != 0) return t;
  const std::uint32_t r1 = random.next();
  const std::uint32_t r2 = random.next();
  return {offset(a[0], r1, 21, 1024), a[1], offset(a[2], r2, 21, 1024)};
}

}  // namespace qel_game::native_type86
