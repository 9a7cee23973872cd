/*
 * Checks that a person's selected initializer is the expected Wander choice, and installs Wander
 * tasks from a short list of slot entries. A target and a signed speed base travel packed in one
 * 64-bit word, which the plan unpacks when it runs an install entry. The person transaction aims
 * the task at the person's own position and uses a fixed speed base, while the preflight only
 * reads and reports the descriptor's base. Running an install draws once from the world random, so
 * the number and order of installs affect later draws.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_initializer.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/scheduler/task_states/ordinary_type9_wander_task_state.hpp"

namespace qel_game::ordinary_type9_wander_owner {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Action = OrdinaryType9WanderSuffix::Action;

constexpr std::int16_t OPENING_SPEED_BASE = 250;

}  // namespace

std::uint64_t wander_suffix_word(std::uint64_t target_raw, std::int16_t speed_base) {
  // The mask keeps stray high target bits out of the speed field. Target 0x3E4000104E80 with base
  // 250 (0x00FA) gives 0x00FA3E4000104E80.
  return (target_raw & 0xFFFF'FFFF'FFFFull) | std::uint64_t{static_cast<std::uint16_t>(speed_base)} << 48;
}

OrdinaryType9WanderSetupPlan OrdinaryType9WanderSetupPlan::toward(std::uint64_t target_raw, std::int16_t speed_base) {
  return {{{{Action::Clear, ActorTaskSlot::Tertiary, 0},
            {Action::Clear, ActorTaskSlot::Secondary, 0},
            {Action::Install, ActorTaskSlot::Primary, wander_suffix_word(target_raw, speed_base)}}}};
}

std::optional<std::uint16_t> OrdinaryType9WanderSetupPlan::apply_with_retirement(
    entity::ActorTasks& tasks, entity::SubAPropulsionRuntime& sub_a, qel_formats::world_random::WorldRandom& random) const {
  std::optional<std::uint16_t> sample;
  for (const OrdinaryType9WanderSuffix& entry : entries) {
    // Entries after an end are not run. A default-built plan is all end entries, so it changes
    // nothing and returns no sample.
    if (entry.action == Action::End) break;
    if (entry.action == Action::Clear) {
      tasks.clear_slot_with_retirement(entry.slot);
      continue;
    }
    // The draw belongs to the install alone; clears leave the random state as it was.
    const std::uint32_t state = random.next();
    sample = static_cast<std::uint16_t>(state >> 16);
    // The signed 16-bit cast brings back a negative base before it is widened.
    const auto base = static_cast<std::int32_t>(static_cast<std::int16_t>(entry.suffix_word >> 48));
    // The state's top byte adds up to just under a tenth of the base, truncated toward zero. For
    // base 250, byte 11 gives 2750 / 2560 = 1, so 251, and byte 255 gives 63750 / 2560 = 24, so
    // 274. The product fits 32 bits for any 16-bit base.
    sub_a.target_speed_raw =
        entity_collision_state::RetailRuntimeValue<std::int32_t>::known(base + base * static_cast<std::int32_t>(state >> 24) / 2560);
    sub_a.direction_multiplier = 1.0f;
    OrdinaryType9WanderTaskState wander;
    // The narrowing casts each keep 16 bits, so a coordinate word of 0x8000 or more becomes
    // negative.
    wander.private_state.target_position_raw = {static_cast<std::int16_t>(entry.suffix_word),
                                                static_cast<std::int16_t>(entry.suffix_word >> 16),
                                                static_cast<std::int16_t>(entry.suffix_word >> 32)};
    wander.private_state.tracked_entity_handle = 0;
    wander.private_state.direction = 1;
    wander.private_state.reversal_timer_ms = 0;
    tasks.replace_prepared_with_retirement(entry.slot,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(wander));
  }
  return sample;
}

std::expected<OrdinaryType9WanderInitializerPreflight, OrdinaryType9WanderInitializerPreflightError>
preflight_selected_wander(const entity::Entity& person,
                          const ordinary_type9_initial_selection::OrdinaryType9InitialSelection& selected,
                          const entity::EntityTypeRuntimeMetadata& metadata) {
  using ErrorKind = OrdinaryType9WanderInitializerPreflightErrorKind;
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(6);
  const entity_behavior::BehaviorSelection& choice = selected.selected.selection;
  // The programs are compared by content, so an equal program at another address passes. The null
  // tests come first because both pointers are dereferenced at the end.
  if (selected.kind != ordinary_type9_initial_selection::OrdinaryType9InitializerKind::Wander || program == nullptr ||
      choice.choice_index != 3 || choice.program == nullptr || *choice.program != *program) {
    return std::unexpected(OrdinaryType9WanderInitializerPreflightError{ErrorKind::SelectedInitializerNotCanonicalWander, {}});
  }
  auto entity_preflight =
      ordinary_type9_selected_initializer::preflight_fresh_level1_type9_selected_initializer(person, selected, metadata);
  if (!entity_preflight) {
    return std::unexpected(OrdinaryType9WanderInitializerPreflightError{ErrorKind::EntityPreflight, entity_preflight.error()});
  }
  const auto* descriptor = metadata.propulsion.known_value();
  // Reached only after the common preflight has accepted the metadata, so a missing descriptor
  // here is a broken internal rule and stops the program instead of returning an error.
  if (descriptor == nullptr || !*descriptor) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: common exact-metadata preflight retained Type-9 Sub-A descriptor");
  }
  return OrdinaryType9WanderInitializerPreflight{program, 3, std::move(*entity_preflight),
                                                 static_cast<std::int16_t>((*descriptor)->target_speed_base_raw)};
}

OrdinaryType9WanderConstructorEvidence apply_ordinary_type9_wander_task_transaction(
    entity::Entity& person, qel_formats::world_random::WorldRandom& random) {
  auto* sub_a = person.propulsion_runtime.known_value();
  // Tested before the plan runs, so a stop here leaves the slots and the random state unchanged.
  if (sub_a == nullptr || !*sub_a) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: authenticated class-6 transaction retains live Sub-A storage");
  }
  // Coordinates are packed in 1/256 steps, x lowest: 2.5 becomes 640 (0x0280) and -1.0 becomes
  // 0xFF00.
  const std::uint64_t target = std::uint64_t{ordinary_type9_units::raw_coordinate_word(person.position[0])} |
                               std::uint64_t{ordinary_type9_units::raw_coordinate_word(person.position[1])} << 16 |
                               std::uint64_t{ordinary_type9_units::raw_coordinate_word(person.position[2])} << 32;
  const auto sample =
      OrdinaryType9WanderSetupPlan::toward(target, OPENING_SPEED_BASE).apply_with_retirement(person.actor_tasks, **sub_a, random);
  // The plan from `toward` ends in one install and has no end entry, so a sample is expected.
  if (!sample) qel_core::fatal_stop("successful class-6 setup applies exactly one suffix");
  return {*(**sub_a).target_speed_raw.known_value(), *sample};
}

}  // namespace qel_game::ordinary_type9_wander_owner
