/*
 * Moves the eye's height and depth a share nearer to the target on each call and reports arrival
 * once both are close. The remaining distance is measured afresh every time, so the steps shrink
 * as the eye closes in.
 */
#include "qel_game/presentation/world_start_glide.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/raw_position.hpp"

namespace qel_game::world_start_glide {

namespace {

// The short way round the 16-bit wrap from `from` to `to`.
std::int32_t wrapped_difference(std::uint16_t to, std::uint16_t from) {
  // From 65500 to 100 the 16-bit difference is 136; from 100 to 65000 it is 64900, read as -636.
  return qel_formats::fixed_math::wrap_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

}  // namespace

bool WorldStartGlide::visit(std::uint64_t target_raw, std::uint32_t frame_us) {
  const entity::RawPosition target = entity::RawPosition::from_packed(target_raw);
  const std::int32_t dy = wrapped_difference(static_cast<std::uint16_t>(target.y), eye[1]);
  const std::int32_t dz = wrapped_difference(target.z, eye[2]);
  if (std::abs(dy) < ARRIVAL_DISTANCE && std::abs(dz) < ARRIVAL_DISTANCE) return true;

  // A share of the remaining distance in proportion to the frame: 2^14 / 2^31 per microsecond.
  const std::int64_t rate = std::int64_t{std::min(frame_us, MAX_FRAME_US)} << 14;
  // The frame cap keeps the share at 125,000 / 131,072, below one, so a step cannot overshoot.
  // Negative steps wrap and still subtract.
  const auto step = [rate](std::int32_t d) {
    return static_cast<std::uint16_t>(qel_formats::fixed_math::floor_shr(std::int64_t{d} * rate, 31));
  };
  eye[1] = static_cast<std::uint16_t>(eye[1] + step(dy));
  eye[2] = static_cast<std::uint16_t>(eye[2] + step(dz));
  return false;
}

std::uint64_t WorldStartGlide::eye_raw() const {
  return entity::RawPosition{eye[0], qel_formats::fixed_math::wrap_cast<std::int16_t>(eye[1]), eye[2]}.packed();
}

}  // namespace qel_game::world_start_glide
