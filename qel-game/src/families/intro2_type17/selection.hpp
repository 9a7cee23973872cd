#pragma once

// The type-17 actor's weighted choice of its next behaviour: whether people
// or the player stand within its acquisition range and whether it is under
// attack weigh its four behaviour rows (Capture People 4, Run Away 3, Run
// Away 8, Follow Beacons always), and one draw of the world generator picks
// the row. Its reselection and its impact reselection share it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"

namespace qel_game::intro2_type17::selection {

namespace gla = guard_location_owner::acquisition;

inline constexpr std::uint32_t PEOPLE_KIND_MASK = 0xC00;
inline constexpr std::uint32_t PLAYER_KIND_MASK = 1;
// A hit within this many ticks of the last one is an attack, from this tick on.
inline constexpr std::uint32_t UNDER_ATTACK_TICKS = 250;

// What the choice is made from.
struct Type17SelectionContext {
  std::uint32_t entity_type = 0;
  std::optional<std::uint16_t> active_model{};
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = nullptr;
  const gla::GuardLocationEntityRef* actor = nullptr;
  std::span<const gla::GuardLocationEntityRef> candidates{};
  // Set: the queries read the store's live entities in place, as they stand,
  // instead of `candidates`.
  const entity::EntityManager* store = nullptr;
  std::uint32_t tick = 0;
  std::uint32_t last_hit_tick = 0;
};

// Why no choice was made.
struct Type17ImpactPlanError {
  enum class Kind : std::uint8_t {
    UnsupportedOwnerEntityType,       // actual
    UnsupportedActiveModel,           // actual (0: none)
    UnexpectedModelSlots,             // actual: the four words, first in the low bits
    MissingInitializer,
    UnexpectedBehaviorChoices,
    UnexpectedBehaviorRuleRef,        // actual
    UnexpectedAlternateBehaviorClass, // actual
    NearbySelection,                  // rule, error
    WeightedSelection,                // actual: the class not in the table
    WeightedSelectionReturnedNone,
    // The impact reselection's own refusals of the actor's current style.
    CurrentStyleUnaudited,
    CurrentStyleNotAuthoredForType17,
    CurrentStyleNotCanonical,         // actual: the style's class, its variant in the next byte
    UnsupportedImpactCallback,        // actual: the callback's identity
  };
  enum class Rule : std::uint8_t { PeopleNearby, PlayerNearby };
  Kind kind = Kind::MissingInitializer;
  std::uint64_t actual = 0;
  Rule rule = Rule::PeopleNearby;
  std::optional<gla::GuardLocationSelectionError> error{};
  friend constexpr bool operator==(const Type17ImpactPlanError&, const Type17ImpactPlanError&) = default;
};

// The choice: the behaviour program of the chosen row, the row, what was
// found near, the draw (the new state >> 16), and whether the behaviour is
// Follow Beacons (class 33).
struct Type17ImpactWeightedSelection {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint8_t row = 0;
  std::optional<std::uint32_t> people_candidate{};
  std::optional<std::uint32_t> player_candidate{};
  bool under_attack = false;
  std::uint32_t draw = 0;
  bool follow_beacons = false;
  friend constexpr bool operator==(const Type17ImpactWeightedSelection&, const Type17ImpactWeightedSelection&) = default;
};

// The row a draw `d` of 0..total picks among the weights that hold.
std::uint8_t type17_weighted_row(bool people, bool player, bool under_attack, std::uint32_t d);

// The type's behaviour rows as the choice reads them: its model slots, its
// four rows, its rule reference 1 and its alternate class 12.
std::expected<void, Type17ImpactPlanError> check_type17_behavior_rows(
    const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The choice; the generator steps once when the checks and both nearby
// queries pass, and not at all otherwise.
std::expected<Type17ImpactWeightedSelection, Type17ImpactPlanError> plan_type17_weighted_selection(
    const Type17SelectionContext& context, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_type17::selection
