#pragma once

// A freshly built actor's first Wander task: the check that a composed
// person's selected initializer is the canonical Wander one, the Wander task
// transaction of a person built by the opening level, and the Wander set-up
// plan that installs a planned Wander task on any task owner.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_selected_initializer.hpp"

namespace qel_game::ordinary_type9_wander_owner {

using ordinary_type9_root_wander_application::OrdinaryType9WanderConstructorEvidence;

// One entry of a Wander suffix list: clear a slot, install a Wander task in
// it, or end the list. The suffix word: raw target x, y, z in bits 0-47, the
// Sub-A target speed base (signed) in bits 48-63.
struct OrdinaryType9WanderSuffix {
  enum class Action : std::uint8_t { Clear = 0, Install = 1, End = 2 };
  Action action = Action::End;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  std::uint64_t suffix_word = 0;
  friend constexpr bool operator==(const OrdinaryType9WanderSuffix&, const OrdinaryType9WanderSuffix&) = default;
};

std::uint64_t wander_suffix_word(std::uint64_t target_raw, std::int16_t speed_base);

struct OrdinaryType9WanderSetupPlan {
  std::array<OrdinaryType9WanderSuffix, 3> entries{};

  // [clear Tertiary, clear Secondary, install Primary] toward `target_raw`.
  static OrdinaryType9WanderSetupPlan toward(std::uint64_t target_raw, std::int16_t speed_base);

  // Runs the entries in order, stopping at an end entry. Each install draws
  // once and gives the Sub-A runtime its new target speed; the random
  // sample (the state's high half) of the last install comes back.
  std::optional<std::uint16_t> apply_with_retirement(entity::ActorTasks& tasks, entity::SubAPropulsionRuntime& sub_a,
                                                     qel_formats::world_random::WorldRandom& random) const;
  friend constexpr bool operator==(const OrdinaryType9WanderSetupPlan&, const OrdinaryType9WanderSetupPlan&) = default;
};

enum class OrdinaryType9WanderInitializerPreflightErrorKind : std::uint8_t {
  EntityPreflight,
  SelectedInitializerNotCanonicalWander,
};
struct OrdinaryType9WanderInitializerPreflightError {
  OrdinaryType9WanderInitializerPreflightErrorKind kind =
      OrdinaryType9WanderInitializerPreflightErrorKind::SelectedInitializerNotCanonicalWander;
  std::optional<ordinary_type9_selected_initializer::PreflightError> entity;
};
struct OrdinaryType9WanderInitializerPreflight {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t choice_index = 3;
  ordinary_type9_selected_initializer::OrdinaryType9SelectedInitializerPreflight entity_preflight;
  std::int16_t target_speed_base_raw = 0;
};

std::expected<OrdinaryType9WanderInitializerPreflight, OrdinaryType9WanderInitializerPreflightError>
preflight_selected_wander(const entity::Entity& person,
                          const ordinary_type9_initial_selection::OrdinaryType9InitialSelection& selected,
                          const entity::EntityTypeRuntimeMetadata& metadata);

// The opening level's person: its Wander task in Primary, speed base 250.
OrdinaryType9WanderConstructorEvidence apply_ordinary_type9_wander_task_transaction(
    entity::Entity& person, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type9_wander_owner
