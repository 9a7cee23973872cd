#pragma once

// One queued shot: what aim code appends to its shooter's queue and the
// per-frame shot drain turns into a particle or a combat projectile.

#include <array>
#include <cstdint>

namespace qel_game::shot_request {

struct GenericEmitterAppendRequest {
  std::uint16_t kind = 0;   // 0: a method-row shot; 1: a combat shot (with the combat flag)
  std::uint16_t speed = 0;  // raw units per frame; 0 takes the method row's default
  std::uint32_t source_id = 0;
  std::uint32_t owner_id = 0;
  std::uint32_t method = 0;                 // shot-method row, 0-31
  std::array<std::int32_t, 3> direction{};  // Q31 unit vector
  std::int32_t time_offset = 0;             // µs after the first shot of its burst
  std::uint16_t muzzle = 0;                 // muzzle slot, 0 or 1
  std::uint8_t combat = 0;                  // non-zero: a class-32 combat projectile
  std::uint8_t spare = 0;
  friend constexpr bool operator==(const GenericEmitterAppendRequest&, const GenericEmitterAppendRequest&) = default;
};

}  // namespace qel_game::shot_request
