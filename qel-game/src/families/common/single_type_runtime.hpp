#pragma once

// What an actor of one of the single-type ground creatures (types 18, 28,
// 40, 56 and 122) keeps of its own between frames: how it was allocated (its
// spawn record, the store lease, a second copy of its id), the copies some
// types keep of their descriptor words or of their type, the steering state
// its mover frames drive, where its birth placed it and the two shape words
// of its birth. Each type keeps its own block in the entity; the type number
// tells the blocks apart.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::single_type_ground {

template <std::uint32_t TYPE>
struct SingleTypeRuntime {
  std::optional<std::uint64_t> origin{};  // the authored spawn index the birth saw
  std::uint64_t allocation_handle = 0;    // (generation << 32) | id at the birth
  std::uint32_t allocation_entity_id = 0;
  std::uint32_t entity_id = 0;  // a second copy, checked where the type keeps it
  std::array<std::optional<std::uint64_t>, 4> descriptor_copies{};  // types 40 and 122
  std::uint32_t entity_type_copy = 0;                               // type 56
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  wander_near_location::RawPositionWords start_position_raw{};
  std::array<std::uint32_t, 2> shape_words{};
  // The gun's cadence (µs; type 28 has no gun): counted down by each aimed
  // frame, raised by the shot period after each shot.
  std::int32_t emitter_cadence = 0;
  friend constexpr bool operator==(const SingleTypeRuntime&, const SingleTypeRuntime&) = default;
};

}  // namespace qel_game::single_type_ground
