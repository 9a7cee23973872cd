#pragma once

// A person's standard death, written once for the two person families: the
// person turns into an Exploding Person, its death sound plays, the exploding
// task replaces its tasks and its scheduler owner is adopted again. Every
// check that can refuse runs before the person is marked dying, so a refused
// death leaves the person as it was.
//
// A family hands in (`Family`): its owner (`Owner`), the cargo hooks of
// `cargo.hpp` (`authenticates`, `runtime`, `adopt`, `metadata`), and
//   static std::expected<void, Type86Block> person_type(const Entity&);
//   static std::expected<void, Type86Block> validate_type(const Entity&, const EntityTypeRuntimeMetadata&);

#include <expected>
#include <optional>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/intro2_type8/exploding_task.hpp"
#include "qel_game/families/native_type86/cargo.hpp"

namespace qel_game::native_type86::person_impact {

// A standard death's result: the owner it adopted again (none when the
// person was already dying or is a peer's), and whether it is dying now.
template <class Owner>
struct LiveActorDeathResult {
  std::optional<Owner> owner;
  bool dying = false;
};

inline constexpr std::uint32_t EXPLODING_PERSON_CLASS = 14;

template <class Family>
std::expected<LiveActorDeathResult<typename Family::Owner>, Type86Block> run_standard_death(
    entity::EntityManager& store, std::uint32_t id, world_fx::WorldFx& world_fx) {
  using Result = LiveActorDeathResult<typename Family::Owner>;
  const auto refuse = [](std::string_view text) { return std::unexpected(Type86Block::runtime(text)); };
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr) return refuse("entity");
  if (auto typed = Family::person_type(*found); !typed) return std::unexpected(typed.error());
  const entity::EntityTypeRuntimeMetadata* row = Family::metadata(store, *found);
  if (row == nullptr) return refuse("metadata");
  const entity::EntityTypeRuntimeMetadata metadata = *row;
  if (auto valid = Family::validate_type(*found, metadata); !valid) return std::unexpected(valid.error());
  if (person_cargo::leased_person<Family>(store, id) == nullptr) return refuse("native allocation");
  entity::Entity& e = *found;
  const std::uint32_t known = e.state_flags.known_mask;
  if ((known & person_cargo::REMOTE_BIT) == 0) return refuse("remote owner");
  if ((e.state_flags.value & person_cargo::REMOTE_BIT) != 0) return Result{std::nullopt, false};
  if ((known & person_cargo::DYING_BIT) == 0) return refuse("dying bit");
  if ((e.state_flags.value & person_cargo::DYING_BIT) != 0) return Result{std::nullopt, true};

  // What could refuse the death is settled before the person is marked.
  const auto* held = e.behavior_context.known_value();
  if (held == nullptr || !held->has_value()) return refuse("death context");
  const entity_behavior::BehaviorStyle* style = (**held).active_style.audited();
  if (style != nullptr && style->death_callback_address) return refuse("death style callback");
  if (e.checked_hit.sound_attachment_state != 0) return refuse("sound attachment");
  const entity_behavior::BehaviorProgram* exploding = entity_behavior::audited_behavior_program(EXPLODING_PERSON_CLASS);
  auto context = exploding == nullptr ? std::nullopt
                                      : entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
                                            **held, *exploding, 0, exploding->initial_style);
  if (!context) return refuse("alternate context");
  const auto* descriptor = metadata.propulsion.known_value();
  const bool sub_a_descriptor = descriptor != nullptr && descriptor->has_value();
  if (auto ready = intro2_type8::exploding_task_ready(e, sub_a_descriptor); !ready) return refuse(ready.error());

  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.state_flags.value = (e.state_flags.value | person_cargo::DYING_BIT) & e.state_flags.known_mask;
  if (const auto* sound = metadata.raw_word_at_0x90.known_value(); sound != nullptr && sound->has_value()) {
    world_fx.queue_networked_positional_sound_raw_at_rate(**sound, e.position_raw(), 0x10000);
  }
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  if (auto published = intro2_type8::publish_exploding_task(e, sub_a_descriptor, world_fx); !published) {
    return refuse(published.error());
  }
  auto owner = Family::adopt(e);
  if (!owner) return refuse("class14 publication");
  return Result{std::move(owner), true};
}

}  // namespace qel_game::native_type86::person_impact

namespace qel_game::native_type86::impact {

using Type86DeathResult = person_impact::LiveActorDeathResult<Type86Owner>;
std::expected<Type86DeathResult, Type86Block> run_native_type86_standard_death(entity::EntityManager& store,
                                                                              std::uint32_t id,
                                                                              world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type86::impact
