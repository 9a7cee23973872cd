#pragma once

// What a type-76 or type-77 actor keeps of its own between frames: how it was
// allocated (with a second copy of its id), which member it is, the
// steering state of its mover and its gun's cadence.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::native_type76 {

struct Type76Runtime {
  std::optional<std::uint64_t> origin{};
  std::uint64_t allocation_handle = 0;
  std::uint32_t allocation_entity_id = 0;
  std::uint32_t entity_id = 0;  // a second copy, checked against the first
  bool slot = false;            // set: type 77
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  wander_near_location::RawPositionWords start_position_raw{};
  std::array<std::uint32_t, 2> shape_words{};
  // The gun's cadence (µs): counted down by each aimed frame, raised by the
  // shot period after each shot.
  std::int32_t emitter_cadence = 0;
  friend constexpr bool operator==(const Type76Runtime&, const Type76Runtime&) = default;
};

}  // namespace qel_game::native_type76
