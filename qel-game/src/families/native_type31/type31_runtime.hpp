#pragma once

// What an actor of the type-31 family (types 31, 105, 73 and 109) keeps of
// its own between frames: how it was allocated, its family slot, whether the
// level placed it or a split bore it, the steering state of its mover, and
// how far its death came (the standard death of type 31, the quiet death of
// the others).

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/single_type_runtime.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::native_type31 {

// The split marker of an actor the level placed; a split child carries another.
inline constexpr std::uint8_t LEVEL_PLACED_MARKER = 2;

struct Type31Runtime {
  std::optional<std::uint64_t> origin{};
  std::uint64_t allocation_handle = 0;
  std::uint32_t allocation_entity_id = 0;
  std::int8_t slot = 0;  // 0 type 31, 1 type 105, 2 type 73, 3 type 109
  std::uint8_t split_marker = LEVEL_PLACED_MARKER;
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  wander_near_location::RawPositionWords start_position_raw{};
  std::array<std::uint32_t, 2> shape_words{};
  // Type 31's standard death: its behaviour, how far its split came.
  single_type_ground::SingleTypeDeathRecord standard_death{};
  // The quiet death's behaviour, once it committed.
  std::optional<entity_behavior::BehaviorContextRuntime> quiet_death{};
  friend bool operator==(const Type31Runtime&, const Type31Runtime&) = default;
};

}  // namespace qel_game::native_type31
