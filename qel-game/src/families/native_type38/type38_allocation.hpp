#pragma once

// What an actor of the type-38 family (types 38, 129, 119, 32, 2, 107 and
// 121) keeps of its own between frames: how it was allocated (its spawn
// record, or none for an actor born during play, and a second copy of its
// id), which member it is, its gun words (projectile method, side, firing
// sound and the turrets' cadence and joints) and the steering state of its
// mover.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::native_type38 {

struct Type38Allocation {
  std::optional<std::uint64_t> origin{};  // the spawn index of an actor the level placed
  // The turrets' two joints (1-based model variables), 3 and 4; none for the others.
  std::optional<std::uint64_t> joint_binding_a{};
  std::optional<std::uint64_t> joint_binding_b{};
  std::optional<std::uint64_t> further_binding{};
  std::uint32_t projectile_method = 0;
  std::uint32_t side_word = 0;
  std::uint32_t firing_sound = 0;
  std::array<std::uint32_t, 4> turret_words{};
  std::int32_t cadence = 0;
  std::uint64_t allocation_handle = 0;
  std::uint32_t allocation_entity_id = 0;
  std::uint32_t handle = 0;  // the entity id again, checked against the first
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  wander_near_location::RawPositionWords start_position_raw{};
  std::array<std::uint32_t, 2> shape_words{};
  std::uint8_t slot = 0;  // 0 type 38, 1 129, 2 119, 3 32, 4 2, 5 107, 6 121
  friend constexpr bool operator==(const Type38Allocation&, const Type38Allocation&) = default;
};

}  // namespace qel_game::native_type38
