/*
 * Starts the standard death of a type-17 actor in three stages: check, prepare, write. The publish
 * function tests the store, the actor and its ownership, has the type record and the actor
 * compared with fixed values, then has a preflight build the class-12 behaviour context without
 * touching the actor. Refusals are returned only from these stages, so a refused death leaves the
 * actor, its tasks and the world effects as they were. The apply step then writes state word,
 * behaviour, tasks and velocity, and has no refusal to return: a broken expectation there is a
 * fatal stop. The after_damage flag must be the same in preflight and apply, since it decides
 * which of them answers for zero health and the dying bit.
 */
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/common_dying.hpp"
#include "qel_game/families/common/live_ground_dying_effects.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::actor_standard_death_live {

namespace {

using intro2_type17::native::type17_present;
using Error = Type17CommonDyingPublicationError;
using Kind = Error::Kind;
namespace ecs = entity_collision_state;

// These are exact matches, not limits: a type record or actor that differs in one of them is
// refused, so a change to the type's record needs the same change here.
constexpr std::uint32_t TYPE17_CAPABILITY = 8;
constexpr std::uint16_t TYPE17_MASS = 100;
constexpr std::uint32_t TYPE17_RULE_REF = 1;
constexpr std::uint32_t TYPE17_AXIS_LIMIT = 0xA00;
constexpr std::uint32_t TYPE17_AXIS_KINDS = 3;
// Counted twice in the preflight: the records of the type's Sub-H descriptor and the nodes of the
// actor's own Sub-H runtime must both come to eight.
constexpr std::size_t TYPE17_LIMB_RECORDS = 8;
constexpr std::uint32_t DEATH_SOUND_RATE = 0x10000;
// Replaces the vertical velocity component once the dying setup has run; the horizontal components
// are not set from it.
constexpr std::int16_t DYING_THROW_RAW = common_dying::DYING_LIFT_RAW;

// The third field, the inner error, stays empty here. An actual of zero, given or defaulted, makes
// debug_text print the bare name.
std::unexpected<Error> refuse(Kind kind, std::uint64_t actual = 0) { return std::unexpected(Error{kind, actual, {}}); }

bool models_hold(const entity::Entity& e) {
  return std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == TYPE17_MODEL; });
}

// The death hook recorded in the current style, as its policy number.
std::uint64_t death_hook_policy(std::uint32_t address) {
  // The number only fills the refusal's actual value. It is never zero, so the text always shows
  // it: a hook at 0x40D040 reads "CurrentBehaviorDeathCallbackPolicy { actual: 0x2 }", and an
  // address that is neither of these two reads 0x3.
  if (address == 0x419750) return 1;
  if (address == 0x40D040) return 2;
  return 3;
}

// A command the type-17 body's constructor was not built for.
constexpr std::string_view TYPE17_CONSTRUCTOR_STOP =
    "internal error: entered unreachable code: exact type-17 A/B/C/D/H/J topology has no Sub-F/Sub-G effects";

}  // namespace

// The kind's numeric value indexes the name table, so the names must stand in the order of the
// Kind enumerators. The actual value prints in hexadecimal: a mass of 99 gives
// "UnexpectedEntityMass { actual: 0x63 }".
std::string debug_text(const Type17CommonDyingPublicationError& error) {
  static constexpr const char* NAMES[] = {
      "CheckedDamage",
      "EntityUnavailable",
      "NotRetailFirstWorld",
      "EntityInactive",
      "UnauthenticatedSpawn",
      "UnexpectedEntityType",
      "UnexpectedEntityModelSlots",
      "UnexpectedEntityModel",
      "UnexpectedMetadataModelSlots",
      "UnexpectedMetadataCapabilityFlags",
      "UnexpectedEntityCapabilityFlags",
      "UnexpectedMetadataMass",
      "UnexpectedEntityMass",
      "UnexpectedInitialHealth",
      "DeathSoundMetadataMismatch",
      "DeathSoundRuntimeMismatch",
      "ConstructorSoundAttachmentNotExactNull",
      "UnexpectedInitializerStateFlags",
      "DefaultStateFlagsMismatch",
      "UnexpectedBehaviorChoices",
      "UnexpectedBehaviorRuleRef",
      "RemoteOwnerStateUnresolved",
      "DyingStateUnresolved",
      "HealthNotZero",
      "ActiveModelSelectorUnresolved",
      "WrongActiveModelSelector",
      "DeferredDestroyAlreadyPending",
      "DeferredDestroyAlreadyQueued",
      "CurrentBehaviorContextUnresolved",
      "CurrentBehaviorContextAbsent",
      "CurrentBehaviorChoiceSourceMismatch",
      "CurrentBehaviorDescriptorStyleMismatch",
      "CurrentBehaviorClassNotAuthoredForType17",
      "CurrentBehaviorDeathCallbackPolicy",
      "MissingInitializer",
      "AlternateBehaviorClassMismatch",
      "UnexpectedCommonAxisDescriptor",
      "ComponentTopologyUnresolved",
      "UnexpectedComponentTopology",
      "SubADescriptorUnresolved",
      "SubADescriptorAbsent",
      "UnexpectedSubATargetSpeedBase",
      "SubHDescriptorUnresolved",
      "SubHDescriptorAbsent",
      "UnexpectedSubHDescriptorRecordCount",
      "SubARuntimeUnresolved",
      "SubARuntimeAbsent",
      "SubHRuntimeUnresolved",
      "SubHRuntimeAbsent",
      "UnexpectedSubHRuntimeRecordCount",
      "Constructor",
  };
  // Constructor has to stay the last enumerator for this count to hold. Only the count is
  // compared, so a new kind must also get its name at the matching position.
  static_assert(std::size(NAMES) == static_cast<std::size_t>(Kind::Constructor) + 1);
  const char* name = NAMES[static_cast<std::size_t>(error.kind)];
  // Tested before the actual value, because this kind carries its detail in the inner error
  // instead.
  if (error.kind == Kind::CheckedDamage) return fmt::format("CheckedDamage({})", error.inner);
  if (error.actual != 0) return fmt::format("{} {{ actual: {:#x} }}", name, error.actual);
  return name;
}

// Compares the constants of the type record and of the actor built from it. The first mismatch is
// the one reported, so the order of the tests decides which refusal a caller sees. The preflight
// repeats only the initializer test, so passing the preflight alone does not prove these values.
std::expected<void, Error> authenticate_fresh_type17_standard_death_surface(
    const entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m) {
  if (m.capability_flags != TYPE17_CAPABILITY)
    return refuse(Kind::UnexpectedMetadataCapabilityFlags, m.capability_flags);
  if (e.capability_flags != TYPE17_CAPABILITY) return refuse(Kind::UnexpectedEntityCapabilityFlags, e.capability_flags);
  if (m.mass != TYPE17_MASS) return refuse(Kind::UnexpectedMetadataMass, m.mass);
  if (e.mass != TYPE17_MASS) return refuse(Kind::UnexpectedEntityMass, e.mass);
  if (m.initial_health != TYPE17_INITIAL_HEALTH) return refuse(Kind::UnexpectedInitialHealth);
  // The tag must be odd and the id must match: tag 1 with TYPE17_DEATH_SOUND passes, while tags 0
  // and 2 are refused whatever the id.
  if ((m.common_dying.death_sound_tag & 1) == 0 || m.common_dying.death_sound_tag == 2 ||
      m.common_dying.death_sound_id != TYPE17_DEATH_SOUND) {
    return refuse(Kind::DeathSoundMetadataMismatch);
  }
  // Two layers can fail here: a value that is not known gives a null pointer, and a known value
  // may still be an empty optional, meaning no sound. Both are refused.
  const auto* sound = e.checked_hit.death_sound.known_value();
  if (sound == nullptr || *sound != std::optional<std::uint16_t>(TYPE17_DEATH_SOUND)) {
    return refuse(Kind::DeathSoundRuntimeMismatch);
  }
  if (m.common_dying.death_sound_attachment != 0) return refuse(Kind::ConstructorSoundAttachmentNotExactNull);
  // Must precede the reads of the initializer's fields below, which dereference it without another
  // test.
  if (!m.initializer) return refuse(Kind::MissingInitializer);
  if (m.initializer->state_policy != TYPE17_STATE_POLICY) {
    return refuse(Kind::UnexpectedInitializerStateFlags, m.initializer->state_policy);
  }
  // The actor's own flags must be known and equal the same policy the record was just checked for;
  // an unknown value counts as a mismatch.
  const auto* defaults = e.effective_flags.known_value();
  if (defaults == nullptr || *defaults != TYPE17_STATE_POLICY) return refuse(Kind::DefaultStateFlagsMismatch);
  // Length and order both count: a missing, extra or reordered choice is refused.
  if (!std::ranges::equal(m.initializer->behavior_choices, intro2_type17::native::type17_behavior_choices())) {
    return refuse(Kind::UnexpectedBehaviorChoices);
  }
  if (m.initializer->raw_dword_at_0x11c != TYPE17_RULE_REF) {
    return refuse(Kind::UnexpectedBehaviorRuleRef, m.initializer->raw_dword_at_0x11c);
  }
  return {};
}

// Reads the actor and its record, and returns what the apply step needs so that it can work
// without the record: the new behaviour context, the drive's base speed and the two identities.
// With after_damage the lethal hit must already have emptied health and shield and set the dying
// bit; without it those are not looked at, because the apply step sets them.
std::expected<PreparedType17CommonDying, Error> preflight_type17_common_dying_publication_after_owner_auth(
    const entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m, std::uint64_t spawn_index, bool after_damage) {
  const ecs::RetailStateWord& word = e.state_flags;
  // 1. After the lethal damage: nothing left, the dying model chosen.
  if (after_damage) {
    // Unknown is not taken for zero: both values must be known and both must be zero.
    const auto* health = e.health_state.known_value();
    const auto* buffer = e.shield_state.known_value();
    if (health == nullptr || buffer == nullptr || *health != 0 || *buffer != 0) return refuse(Kind::HealthNotZero);
    if ((word.known_mask & MODEL_SELECTOR_BITS) != MODEL_SELECTOR_BITS) {
      return refuse(Kind::ActiveModelSelectorUnresolved);
    }
    // Among the selector bits the dying bit must be the only one set. The refusal carries the
    // selector bits as found.
    if ((word.value & MODEL_SELECTOR_BITS) != DYING_BIT) {
      return refuse(Kind::WrongActiveModelSelector, word.value & MODEL_SELECTOR_BITS);
    }
  }
  // 2. No destruction pending.
  if ((word.known_mask & DEFERRED_DESTROY_BIT) == 0 || (word.value & DEFERRED_DESTROY_BIT) != 0) {
    // A bit that is not known is refused just like a set one, since a pending destruction cannot
    // then be ruled out.
    return refuse(Kind::DeferredDestroyAlreadyPending);
  }
  // 3. and 4. The current behaviour, one authored for the type.
  if (e.behavior_context.is_unresolved()) return refuse(Kind::CurrentBehaviorContextUnresolved);
  // Unresolved was refused just above, so a null pointer here means the actor is known to have no
  // context.
  const entity_behavior::BehaviorContextRuntime* context = type17_present(e.behavior_context);
  if (context == nullptr) return refuse(Kind::CurrentBehaviorContextAbsent);
  const auto* source = context->choice_list_source.known_value();
  if (source == nullptr || *source != entity_behavior::BehaviorChoiceListSource::type_default()) {
    return refuse(Kind::CurrentBehaviorChoiceSourceMismatch);
  }
  // Program and style must be both there or both missing. With neither, the class and death hook
  // tests are skipped and the preflight goes on with the context as it is.
  const entity_behavior::BehaviorProgram* program = context->descriptor.program();
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  if (program == nullptr) {
    if (style != nullptr) return refuse(Kind::CurrentBehaviorDescriptorStyleMismatch);
  } else {
    if (style == nullptr) return refuse(Kind::CurrentBehaviorDescriptorStyleMismatch);
    const std::uint32_t c = program->class_id;
    if (c != 9 && c != 10 && c != 33) return refuse(Kind::CurrentBehaviorClassNotAuthoredForType17, c);
    if (style->class_id != c) return refuse(Kind::CurrentBehaviorDescriptorStyleMismatch);
    // Nothing in this path calls a style's own death callback, so a style that has one is refused
    // rather than given the standard death.
    if (style->death_callback_address) {
      return refuse(Kind::CurrentBehaviorDeathCallbackPolicy, death_hook_policy(*style->death_callback_address));
    }
  }
  // 5. The type's dying record and components.
  if (!m.initializer) return refuse(Kind::MissingInitializer);
  // The program looked up further down comes from the constant, not from the record, so the record
  // has to name the same class.
  const std::uint32_t alternate = m.initializer->raw_dword_at_0x124;
  if (alternate != ALTERNATE_CLASS) return refuse(Kind::AlternateBehaviorClassMismatch, alternate);
  // A refusal packs both words into one value, the one at 0xc8 in the low 32 bits and the one at
  // 0xcc in the high 32. With 0xA00 and 2 it reads 0x200000a00.
  if (m.initializer->raw_dword_at_0xc8 != TYPE17_AXIS_LIMIT || m.initializer->raw_dword_at_0xcc != TYPE17_AXIS_KINDS) {
    return refuse(Kind::UnexpectedCommonAxisDescriptor, std::uint64_t{m.initializer->raw_dword_at_0xc8} |
                                                            std::uint64_t{m.initializer->raw_dword_at_0xcc} << 32);
  }
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return refuse(Kind::ComponentTopologyUnresolved);
  if (*topology != intro2_type17::native::type17_topology()) return refuse(Kind::UnexpectedComponentTopology);
  if (m.propulsion.is_unresolved()) return refuse(Kind::SubADescriptorUnresolved);
  const auto* drive = type17_present(m.propulsion);
  if (drive == nullptr) return refuse(Kind::SubADescriptorAbsent);
  if (drive->target_speed_base_raw != TYPE17_DRIVE_BASE) {
    // The cast keeps the low 16 bits, so a speed of -1 is reported as 0xffff and not as a
    // sign-extended 64-bit number.
    return refuse(Kind::UnexpectedSubATargetSpeedBase, static_cast<std::uint16_t>(drive->target_speed_base_raw));
  }
  if (m.sub_h_descriptor.is_unresolved()) return refuse(Kind::SubHDescriptorUnresolved);
  const auto* limbs_record = type17_present(m.sub_h_descriptor);
  if (limbs_record == nullptr) return refuse(Kind::SubHDescriptorAbsent);
  if (limbs_record->records.size() != TYPE17_LIMB_RECORDS) {
    return refuse(Kind::UnexpectedSubHDescriptorRecordCount, limbs_record->records.size());
  }
  // 6. The actor's drive and limbs.
  if (e.propulsion_runtime.is_unresolved()) return refuse(Kind::SubARuntimeUnresolved);
  if (type17_present(e.propulsion_runtime) == nullptr) return refuse(Kind::SubARuntimeAbsent);
  if (e.sub_h_runtime.is_unresolved()) return refuse(Kind::SubHRuntimeUnresolved);
  const auto* limbs = type17_present(e.sub_h_runtime);
  if (limbs == nullptr) return refuse(Kind::SubHRuntimeAbsent);
  // The live nodes are counted apart from the descriptor's records, because the actor's runtime is
  // separate data that may differ from its type.
  if (limbs->nodes.size() != TYPE17_LIMB_RECORDS)
    return refuse(Kind::UnexpectedSubHRuntimeRecordCount, limbs->nodes.size());
  // 7. The class-12 alternate behaviour, variant zero.
  const entity_behavior::BehaviorProgram* dying = entity_behavior::audited_behavior_program(ALTERNATE_CLASS);
  // Class and variant are constants of the program and not input, so a missing entry stops the
  // game instead of returning a refusal.
  if (dying == nullptr) qel_core::fatal_stop("class-12 alternate behavior program is statically audited");
  const entity_behavior::BehaviorStyle* initial = entity_behavior::audited_behavior_style(ALTERNATE_CLASS, 0);
  if (initial == nullptr) qel_core::fatal_stop("class-12 variant zero is an exact audited style");
  // The new context is derived from the current one and kept in a local. The actor keeps its old
  // behaviour until the apply step.
  std::optional<entity_behavior::BehaviorContextRuntime> reselected =
      entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
          *context, *dying, dying->initial_style_table_index_raw, *initial);
  if (!reselected) qel_core::fatal_stop("class-12 variant zero is an exact audited style");
  // 8. The exact topology has no Sub-G: the constructor has nothing more to set up.
  return PreparedType17CommonDying{std::move(*reselected), static_cast<std::int16_t>(drive->target_speed_base_raw),
                                   e.id, spawn_index};
}

// Needs a preflight that passed on this same actor with the same after_damage, and no change to
// the actor in between. With after_damage set, the first three steps are skipped, so no death
// sound is queued here either.
Type17StandardDeathPublished apply_prepared_type17_standard_death(entity::Entity& e,
                                                                  const PreparedType17CommonDying& prepared,
                                                                  world_fx::WorldFx& fx, bool after_damage) {
  ecs::RetailStateWord& word = e.state_flags;
  if (!after_damage) {
    // 1. to 3. Nothing left, the dying bit (bits not known go), the death sound.
    e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    // Bits outside the old mask are dropped to zero before the dying bit is added: mask 0011 with
    // value 0111 leaves 0011, then the dying bit goes into both value and mask.
    const std::uint32_t old_mask = word.known_mask;
    word.known_mask = old_mask | DYING_BIT;
    word.value = (old_mask & word.value) | DYING_BIT;
    fx.queue_networked_positional_sound_raw_at_rate(TYPE17_DEATH_SOUND, e.position_raw(), DEATH_SOUND_RATE);
  }
  // 4. and 5. The class-12 behaviour and its state descriptor.
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(prepared.context);
  // Looked up again because the prepared value carries the context but not the program, whose
  // state policy is needed here.
  const entity_behavior::BehaviorProgram* dying = entity_behavior::audited_behavior_program(ALTERNATE_CLASS);
  if (dying == nullptr) qel_core::fatal_stop("class-12 alternate behavior program is statically audited");
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(*dying);
  // Clearing comes before setting, so a bit in both sets ends up set. Value 0110, known 1110,
  // clear 0010 and set 0001 give value 0101 and known 1111.
  word.value = (word.value & ~policy.clear & word.known_mask) | policy.set;
  word.known_mask = word.known_mask | policy.clear | policy.set;
  // 6. The horizontal velocity kept in raw units; the vertical one is the throw.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  // 7. The drive and limbs the preflight proved.
  entity::SubAPropulsionRuntime* drive = type17_present(e.propulsion_runtime);
  // A drive in a phase above 1 stops the game just like a missing one. The preflight tests that
  // the drive is present, not its phase.
  if (drive == nullptr || drive->phase > 1) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact live Sub-A storage");
  }
  sub_h_external_frame::SubHRuntimeState* limbs = type17_present(e.sub_h_runtime);
  if (limbs == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact live Sub-H storage");
  }
  // 8. to 10. Secondary and Tertiary emptied, the dying task published into
  // Primary with the one drive draw.
  common_dying::PreparedCommonDyingPublication publication =
      common_dying::PreparedCommonDyingPublication::common_dying_task();
  // The duration is the drive's base speed taken from the type record. The preflight let only
  // TYPE17_DRIVE_BASE through, so it is that value.
  publication.bracket = 1;
  publication.timer_start = 1;
  publication.timer_duration = prepared.drive_base;
  common_dying::LiveGroundDyingEffects effects(*drive, *limbs, velocity, TYPE17_CONSTRUCTOR_STOP);
  common_dying::CommonDyingSetupPlan::ground(e.id).apply(e.actor_tasks, fx, effects, publication);
  // Written after the setup has run, so the throw stands whatever the setup left in this
  // component. The actor itself gets the velocity with the next call.
  velocity[1] = DYING_THROW_RAW;
  entity::set_velocity_raw(e, velocity);
  const std::optional<actor_task_owner::ActorTaskId> primary =
      e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  if (!primary) qel_core::fatal_stop("successful class-12 setup publishes primary last");
  // The random draws are part of the result: one more or one fewer than a single draw is a fatal
  // stop, even though the actor has been written by now.
  if (effects.draws() != 1) qel_core::fatal_stop("exact type-17 Sub-A topology consumes one constructor draw");
  // The last field is the upper half of the random state once the setup is done: a state of
  // 0x12345678 is reported as 0x1234.
  return {*primary, prepared.spawn_index, e.id, effects.speed(), static_cast<std::uint16_t>(fx.random.state >> 16)};
}

// Ends in a refusal or in one of three outcomes, and only Published changes the actor. A queued
// destruction is looked up first but reported only after the ownership and dying tests, so an
// actor that is queued and already dying answers AlreadyDying and not an error.
std::expected<Type17StandardDeathOutcome, Error> publish_fresh_level_one_type17_standard_death(
    entity::EntityManager& store, std::uint32_t entity_id, const entity::EntityTypeRuntimeMetadata& metadata,
    world_fx::WorldFx& fx) {
  // 1. Whether a destruction is queued already.
  const bool queued = std::ranges::find(store.actor_terminal_queue, entity_id) != store.actor_terminal_queue.end();
  // 2. to 7. The first world's follower as built.
  entity::Entity* found = store.find_entity(entity_id);
  if (found == nullptr) return refuse(Kind::EntityUnavailable, entity_id);
  entity::Entity& e = *found;
  if (!store.fresh_level_one_construction) return refuse(Kind::NotRetailFirstWorld);
  if (e.live != 1) return refuse(Kind::EntityInactive);
  // The index kept from the actor's spawn must belong to a first-world follower; the type alone is
  // not enough, and it is tested only afterwards.
  if (!first_world_follower(e.authored_spawn_index)) return refuse(Kind::UnauthenticatedSpawn, e.authored_spawn_index);
  if (e.entity_type != TYPE17) return refuse(Kind::UnexpectedEntityType, e.entity_type);
  if (!models_hold(e)) return refuse(Kind::UnexpectedEntityModelSlots);
  // The active model is a field of its own, so matching slots do not prove it.
  if (e.active_model != TYPE17_MODEL) return refuse(Kind::UnexpectedEntityModel);
  if (!std::ranges::all_of(metadata.model_slots, [](std::uint16_t w) { return w == TYPE17_MODEL; })) {
    return refuse(Kind::UnexpectedMetadataModelSlots);
  }
  // 8. and 9. A peer's actor, or one already dying: nothing to do.
  const ecs::RetailStateWord word = e.state_flags;
  // An unknown owner bit is an error and not read as local, because a peer's actor must come out
  // as RemoteOwned with nothing written.
  if ((word.known_mask & REMOTE_OWNER_BIT) == 0) return refuse(Kind::RemoteOwnerStateUnresolved);
  if ((word.value & REMOTE_OWNER_BIT) != 0)
    return Type17StandardDeathOutcome{Type17StandardDeathOutcome::Kind::RemoteOwned};
  // The same rule as for the owner: the bit must be known before its value may choose between
  // AlreadyDying and a new death.
  if ((word.known_mask & DYING_BIT) == 0) return refuse(Kind::DyingStateUnresolved);
  if ((word.value & DYING_BIT) != 0) return Type17StandardDeathOutcome{Type17StandardDeathOutcome::Kind::AlreadyDying};
  // 10. to 12.
  if (queued) return refuse(Kind::DeferredDestroyAlreadyQueued);
  if (auto surface = authenticate_fresh_type17_standard_death_surface(e, metadata); !surface) {
    return std::unexpected(std::move(surface.error()));
  }
  // Passing false lets an actor that still has health through; the apply step below gets false too
  // and empties health and shield itself.
  auto prepared =
      preflight_type17_common_dying_publication_after_owner_auth(e, metadata, e.authored_spawn_index, false);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // 13.
  return Type17StandardDeathOutcome{Type17StandardDeathOutcome::Kind::Published,
                                    apply_prepared_type17_standard_death(e, *prepared, fx, false)};
}

}  // namespace qel_game::actor_standard_death_live
