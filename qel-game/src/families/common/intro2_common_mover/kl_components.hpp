#pragma once

// The K/L components of a native ground actor: the actor's own model-variable
// bank (zeroed when the actor is built, as long as its type's variable count)
// and the two components that drive it after Sub-D has steered. Sub-K leans
// two variables into the turn and into the vertical speed; Sub-L turns two
// variables toward the target within limits. Slots are 1-based: slot n is
// variable n - 1 of the bank.
//
// Only six payload sets of the game's data are admitted (the profile below),
// all of whose slots lie inside their bank; `Entity::kl_mover` holds the
// components of an actor whose type has them.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::entity {
class TypeMetadataTable;
}

namespace qel_game::intro2_common_mover::kl_components {

using entity_collision_state::EntityTypeRuntimeMetadata;
using wander_near_location::RawPositionWords;

// Why a type's metadata gives no K/L components: its component set, its
// variable bank or count, or its payloads (kinds 0, 1 and 2).
enum class Intro2KlProfileError : std::uint8_t { ComponentTopology = 0, VariableCount = 1, ComponentDescriptors = 2 };

const char* profile_error_name(Intro2KlProfileError error);

// What a type's metadata prescribes for its K/L components.
struct Intro2KlProfile {
  bool sub_k_present = false;
  std::array<std::uint8_t, 2> sub_k_slots{};
  bool sub_l_present = false;
  std::array<std::uint8_t, 2> sub_l_slots{};
  std::array<std::int16_t, 2> sub_l_limits{};  // horizontal, vertical
  std::uint32_t variable_count = 0;
  friend constexpr bool operator==(const Intro2KlProfile&, const Intro2KlProfile&) = default;
};

struct Intro2KlComponents {
  std::vector<std::int16_t> variables;  // the model-variable bank
  std::int32_t sub_k_smoothed_raw = 0;  // Sub-K's input, written by the post-Sub-D commit
  std::int32_t sub_l_exact_raw = 0;     // Sub-L's input, written by the post-Sub-D commit
  RawPositionWords sub_l_target_raw{};  // written by the target prelude commit
  bool sub_k_present = false;
  std::array<std::uint8_t, 2> sub_k_slots{};
  bool sub_l_present = false;
  std::array<std::uint8_t, 2> sub_l_slots{};
  std::array<std::int16_t, 2> sub_l_limits{};

  // The type's K/L profile: components A to E, K with H or L without both,
  // none of F, G, I, J, M, N, O; no variable bank of its own; one of the
  // known payload sets with its variable count.
  static std::expected<Intro2KlProfile, Intro2KlProfileError> authenticate_profile(
      const EntityTypeRuntimeMetadata& metadata);
  // Fresh components for a new actor of the type: a zeroed bank.
  static std::expected<Intro2KlComponents, Intro2KlProfileError> from_native_constructor(
      const EntityTypeRuntimeMetadata& metadata);
  // Whether the components still are what the type prescribes.
  bool authenticates(const EntityTypeRuntimeMetadata& metadata) const;
  // The same, with the type's profile kept while `rows` is unchanged when
  // `metadata` is one of its rows.
  bool authenticates(const EntityTypeRuntimeMetadata& metadata, const entity::TypeMetadataTable* rows) const;

  // Sub-K with the actor's vertical velocity; false (nothing done) without Sub-K.
  bool advance_sub_k(std::int16_t vertical_velocity_raw);
  // Sub-L toward `sub_l_target_raw` from the actor's position in its body
  // basis; false (nothing done) without Sub-L.
  bool advance_sub_l(const RawPositionWords& position_raw, const hover::HoverBasis& basis);

  // The variable at a 1-based slot; 0 for a slot outside the bank.
  std::int16_t variable(std::uint8_t slot) const;

  friend bool operator==(const Intro2KlComponents&, const Intro2KlComponents&) = default;
};

}  // namespace qel_game::intro2_common_mover::kl_components
