#pragma once

// What a published cleansing vehicle keeps inside its entity: the birth
// record its publication copies from the constructor (every vehicle check
// compares the entity with it, and the vehicle searches around the spawn
// point it holds) and the steering state its drive keeps between frames.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"

namespace qel_game::cleansing_vehicle {

struct CleansingVehicleBirth {
  std::optional<std::uint16_t> mirrored_handle;  // the entity's allocation handle when it was published
  std::uint64_t allocation_word = 0;             // (store generation << 32) | id
  std::uint32_t entity_id = 0;
  std::uint32_t constructor_flags = 0;
  std::uint8_t state_byte = 0;
  std::array<std::uint16_t, 3> spawn_raw{};  // x, y, z
  friend constexpr bool operator==(const CleansingVehicleBirth&, const CleansingVehicleBirth&) = default;
};

struct CleansingVehicleRuntime {
  CleansingVehicleBirth birth{};
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  friend constexpr bool operator==(const CleansingVehicleRuntime&, const CleansingVehicleRuntime&) = default;
};

}  // namespace qel_game::cleansing_vehicle
