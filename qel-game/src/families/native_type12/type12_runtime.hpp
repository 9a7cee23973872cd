#pragma once

// What a type-12 or type-127 actor keeps of its own between frames: how it
// was allocated (its spawn record, the store lease it was born under), which
// member of the family it is, and the steering state its mover frames drive.
// Its K/L components live beside it in `Entity::kl_mover`. The family's birth
// installs it; the family's checks read it on every frame.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::native_type12 {

struct Type12Runtime {
  std::optional<std::uint64_t> origin{};  // the authored spawn index, as the entity carries it
  std::uint64_t allocation_handle = 0;  // (generation << 32) | id at the birth
  std::uint32_t allocation_entity_id = 0;
  bool variant = false;  // set: type 127
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  wander_near_location::RawPositionWords start_position_raw{};
  std::array<std::uint32_t, 2> shape_words{};
  // The gun's cadence (µs): counted down by each aimed frame, raised by the
  // shot period after each shot.
  std::int32_t emitter_cadence = 0;
  friend constexpr bool operator==(const Type12Runtime&, const Type12Runtime&) = default;
};

}  // namespace qel_game::native_type12
