/*
 * Publishes the death of a type-47 gunner by moving it to the class-12 dying behaviour and its
 * tasks. Both entry points first authenticate the gunner and its type record, then run a read-only
 * preflight that prepares the new behaviour context, and only then let apply_prepared change the
 * entity. A refusal therefore returns before the entity, its tasks or the effects have been
 * touched, while a broken expectation after that point is a fatal stop. The standard death also
 * sets the dying bit, zeroes the health and queues the sound; the alternate one expects the dying
 * bit to be set already.
 */
#include "qel_game/families/ordinary_type47/death.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/common_dying.hpp"
#include "qel_game/families/common/live_ground_dying_effects.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/families/ordinary_type47/state_bits.hpp"
#include "qel_game/families/shared_type47/records.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type47 {

namespace {

namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
namespace s47 = shared_type47;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Err = Type47CommonDyingPublicationError;
using Failure = Type47CommonDyingPublicationFailure;

constexpr std::uint32_t DEFERRED_DESTROY_BIT = 0x100000;
// Compared as a whole word with both the type record and the entity, so an extra capability bit is
// refused just like a missing one.
constexpr std::uint32_t CLASS12_CAPABILITY = 8;
constexpr std::uint32_t TYPE47_HEALTH = 3000;
constexpr std::uint32_t INITIALIZER_STATE_FLAGS = 0x2039;
// Serves twice: the initializer must name this class as its alternate, and the preflight looks up
// the dying program under the same number.
constexpr std::uint32_t ALTERNATE_CLASS = 12;
// Must match both the initializer's word and the entity's own axis limit. It is signed for the
// axis comparison and cast for the unsigned initializer word.
constexpr std::int32_t GUARD_RADIUS = 1792;
constexpr std::uint32_t WORD_B = 5;
constexpr std::int32_t FULL_DRIVE = 100;
constexpr std::uint32_t DEATH_SOUND_RATE = 0x10000;
// These two hook addresses are only told apart in the refusal, as policy 1 and 2; a style with a
// death callback is refused whatever its address.
constexpr std::uint32_t LEVEL_ONE_DEATH_HOOK = 0x419750;
constexpr std::uint32_t CAPTURED_DEATH_HOOK = 0x40D040;
constexpr std::string_view CONSTRUCTOR_STOP = "exact type-47 A/B/C/D/E/H/J topology has no Sub-F/Sub-G effects";

// What value and second mean depends on the error: an offending word, a slot number or a record
// count. Both zero means there is no detail, and debug_text then prints the name alone.
std::unexpected<Failure> refuse(Err error, std::uint64_t value = 0, std::uint64_t second = 0) {
  return std::unexpected(Failure{error, value, second});
}


// Puts slot i in bits 16i to 16i + 15 so that one number in a refusal shows all four. An empty
// slot packs as 0: {1, 2, empty, 4} gives 0x0004000000020001.
std::uint64_t packed_models(const std::array<std::optional<std::uint16_t>, 4>& slots) {
  std::uint64_t packed = 0;
  for (std::size_t i = 0; i < 4; ++i) packed |= std::uint64_t{slots[i].value_or(0)} << (16 * i);
  return packed;
}

bool queued_for_destroy(const entity::EntityManager& store, std::uint32_t id) {
  return std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end();
}

// Separates the two ways a component can be missing: not known at all, or known to be absent. The
// returned pointer refers into the value passed in, so it lasts only as long as that value is
// neither destroyed nor reassigned.
template <class T>
std::expected<const T*, Failure> present_or(const ecs::RetailOptional<T>& value, Err unresolved, Err absent) {
  const auto* known_value = value.known_value();
  if (known_value == nullptr) return refuse(unresolved);
  if (!*known_value) return refuse(absent);
  return &**known_value;
}

// The type's records that the transaction reads or writes, in the order the
// refusals are listed.
std::expected<void, Failure> preflight_metadata(const Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  if (!m.initializer) return refuse(Err::MissingInitializer);
  const ecs::EntityInitializerSpec& init = *m.initializer;
  // The whole word has to match, not just some of its bits.
  if (init.state_policy != INITIALIZER_STATE_FLAGS) return refuse(Err::UnexpectedInitializerStateFlags, init.state_policy);
  const std::array<eb::BehaviorChoice, 2> choices = {{
      {eb::WEIGHT_RULE_ALWAYS, 9, eb::behavior_class::GUARD_LOCATION},
      {eb::WEIGHT_RULE_ALWAYS, 1, eb::behavior_class::WANDER_NEAR_LOCATION},
  }};
  // Number, order and content of the choices must all agree. The two classes listed here are also
  // the only current behaviours that a standard death accepts later.
  if (!std::ranges::equal(init.behavior_choices, choices)) return refuse(Err::UnexpectedBehaviorChoices);
  if (init.raw_dword_at_0x124 != ALTERNATE_CLASS) return refuse(Err::AlternateBehaviorClassMismatch, init.raw_dword_at_0x124);
  if (init.raw_dword_at_0xc8 != static_cast<std::uint32_t>(GUARD_RADIUS) || init.raw_dword_at_0xcc != WORD_B) {
    return refuse(Err::UnexpectedCommonAxisDescriptor, init.raw_dword_at_0xc8, init.raw_dword_at_0xcc);
  }
  // The entity carries its own copy of the axis values, which must agree with the type's. An
  // unknown copy is reported as a mismatch as well.
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr || axis->strict_axis_limit_raw != GUARD_RADIUS || axis->raw_word_at_0x04 != WORD_B) {
    return refuse(Err::ActorCommonAxisDescriptorMismatch);
  }
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return refuse(Err::ComponentTopologyUnresolved);
  if (*topology != chase_target::type47_chase_topology()) return refuse(Err::UnexpectedComponentTopology);
  const auto drive = present_or(m.propulsion, Err::SubADescriptorUnresolved, Err::SubADescriptorAbsent);
  if (!drive) return std::unexpected(drive.error());
  // Two dereferences: one for the expected, one for the pointer it holds.
  if (**drive != chase_target::TYPE47_SUB_A) {
    return refuse(Err::UnexpectedSubADescriptor, static_cast<std::uint32_t>((*drive)->acceleration_raw),
                  static_cast<std::uint32_t>((*drive)->target_speed_base_raw));
  }
  const auto lift = present_or(m.lift, Err::SubCDescriptorUnresolved, Err::SubCDescriptorAbsent);
  if (!lift) return std::unexpected(lift.error());
  // Compared in byte form, unlike the drive record above, which has its own comparison.
  if (chase_target::sub_c_lift_bytes(**lift) != chase_target::TYPE47_SUB_C_BYTES) return refuse(Err::UnexpectedSubCDescriptor);
  const auto limbs = present_or(m.sub_h_descriptor, Err::SubHDescriptorUnresolved, Err::SubHDescriptorAbsent);
  if (!limbs) return std::unexpected(limbs.error());
  const auto records = chase_target::type47_limb_records();
  // The count has to be checked first, because the three-iterator std::equal below reads as many
  // runtime records as the expected list has.
  if ((*limbs)->records.size() != records.size()) return refuse(Err::UnexpectedSubHDescriptorRecordCount, (*limbs)->records.size());
  if (!std::equal(records.begin(), records.end(), (*limbs)->records.begin())) return refuse(Err::UnexpectedSubHDescriptorRecords);
  // From here on the entity's live components are checked, not the type's descriptors.
  // apply_prepared dereferences both of them, so their presence has to be settled here.
  const auto runtime = present_or(e.propulsion_runtime, Err::SubARuntimeUnresolved, Err::SubARuntimeAbsent);
  if (!runtime) return std::unexpected(runtime.error());
  if ((*runtime)->drive_scale_percent != FULL_DRIVE) {
    return refuse(Err::UnexpectedSubADriveScale, static_cast<std::uint32_t>((*runtime)->drive_scale_percent));
  }
  const auto chain = present_or(e.sub_h_runtime, Err::SubHRuntimeUnresolved, Err::SubHRuntimeAbsent);
  if (!chain) return std::unexpected(chain.error());
  // One live node is required for each limb record.
  if ((*chain)->nodes.size() != records.size()) return refuse(Err::UnexpectedSubHRuntimeRecordCount, (*chain)->nodes.size());
  return {};
}

// The wrapper of the slot's task and its state's family, or the refusal.
std::expected<void, Failure> runnable_task(const Entity& e, ActorTaskSlot slot, ActorTaskRuntimeFamily expected) {
  const auto n = static_cast<std::uint64_t>(slot);
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  if (wrapper == nullptr || !wrapper->state) return refuse(Err::MissingTask, n);
  if (wrapper->state->family() != expected) {
    return refuse(Err::TaskFamilyMismatch, n, static_cast<std::uint64_t>(wrapper->state->family()));
  }
  if (!wrapper->flags.alive || wrapper->flags.in_callback) {
    // The second value packs both flags, alive in bit 0 and in_callback in bit 8. A live task
    // inside its callback gives 257, a dead one outside it gives 0.
    return refuse(Err::TaskWrapperNotRunnable, n, std::uint64_t{wrapper->flags.alive} | std::uint64_t{wrapper->flags.in_callback} << 8);
  }
  return {};
}

// The body the transaction changes: dying bit, sound and health for the
// standard death; then the class-12 behaviour and the dying tasks.
Type47DyingPublished apply_prepared(Entity& e, const Type47PreparedDeath& prepared, world_fx::WorldFx& fx, bool standard) {
  if (standard) {
    e.health_state = decltype(e.health_state)::known(0);
    const std::uint32_t old_mask = e.state_flags.known_mask;
    e.state_flags.known_mask = old_mask | state_bits::DYING;
    // Masking with the old known bits drops stale values of unknown flags before the dying bit is
    // added. With mask 0x8000 and value 0x8001, only 0x8000 survives beside the dying bit.
    e.state_flags.value = (old_mask & e.state_flags.value) | state_bits::DYING;
    fx.queue_networked_positional_sound_raw_at_rate(TYPE47_DEATH_SOUND, e.position_raw(), DEATH_SOUND_RATE);
  }
  // The class-12 context is put in place before the dying tasks are set up.
  s47::publish_selected_context(e, prepared.class12_context);
  const std::uint32_t mode = entity::sub_a_phase_of(e.propulsion_runtime);
  auto* drive_known = e.propulsion_runtime.known_value();
  // The preflight has already found the drive present; this also limits its phase to constructed
  // or unconstructed.
  if (drive_known == nullptr || !*drive_known ||
      (mode != entity::sub_a_phase::CONSTRUCTED && mode != entity::sub_a_phase::UNCONSTRUCTED)) {
    qel_core::fatal_stop("preflight retained exact live Sub-A storage");
  }
  auto* chain_known = e.sub_h_runtime.known_value();
  if (chain_known == nullptr || !*chain_known) qel_core::fatal_stop("preflight retained exact live Sub-H storage");

  // x and z to whole raw units; the dying push sets y.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  common_dying::PreparedCommonDyingPublication publication = common_dying::PreparedCommonDyingPublication::common_dying_task();
  publication.bracket = 1;
  publication.timer_start = 1;
  // The timer's length comes from the dying base speed, so changing that constant changes the
  // timer too.
  publication.timer_duration = TYPE47_DYING_BASE_SPEED;
  // Kept from before the setup so that the number drawn by it can be worked out again at the end.
  const std::uint32_t before = fx.random.state;
  common_dying::LiveGroundDyingEffects effects(**drive_known, **chain_known, velocity, CONSTRUCTOR_STOP);
  common_dying::CommonDyingSetupPlan::ground(e.id).apply(e.actor_tasks, fx, effects, publication);
  // The draw reported below is computed for a single step of the generator, so any other number of
  // draws would make it wrong.
  if (effects.draws() != 1) qel_core::fatal_stop("exact type-47 Sub-A topology consumes one constructor draw");
  (**drive_known).direction_multiplier = 1.0f;
  // The velocity was taken out before the setup and goes back after it, so whatever the setup did
  // to this local copy reaches the entity here.
  entity::set_velocity_raw(e, velocity);

  const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) qel_core::fatal_stop("successful class-12 setup publishes primary last");
  // Repeats one step of the linear congruential generator, wrapping at 32 bits, and keeps the
  // upper half. A state of 1 gives 2745024, and 2745024 >> 16 is 41.
  const std::uint32_t drawn = before * 214013u + 2531011u;
  return {{e.id, prepared.authored_spawn_index, *primary}, effects.speed(), static_cast<std::uint16_t>(drawn >> 16)};
}

}  // namespace

// The enum value is the index into the table, so names must stay in the enum's order. A new error
// needs its name at the matching place and a larger array size.
std::string_view debug_name(Type47CommonDyingPublicationError error) {
  constexpr std::array<std::string_view, 57> NAMES = {
      "NotFreshNewGameFirstWorld", "EntityUnavailable", "EntityInactive", "UnauthenticatedSpawn",
      "UnexpectedEntityType", "UnexpectedEntityModelSlots", "UnexpectedEntityModel", "UnexpectedMetadataModelSlots",
      "UnexpectedMetadataCapabilityFlags", "UnexpectedEntityCapabilityFlags", "UnexpectedMetadataMass",
      "UnexpectedEntityMass", "UnexpectedInitialHealth", "DyingStateUnresolved", "DyingStateNotSet",
      "RemoteOwnerStateUnresolved", "RemoteOwned", "DeferredDestroyStateUnresolved", "DeferredDestroyAlreadyPending",
      "DeferredDestroyAlreadyQueued", "DeathSoundMetadataMismatch", "DeathSoundRuntimeMismatch",
      "ConstructorSoundAttachmentNotExactNull", "MissingInitializer", "UnexpectedInitializerStateFlags",
      "UnexpectedBehaviorChoices", "AlternateBehaviorClassMismatch", "UnexpectedCommonAxisDescriptor",
      "ActorCommonAxisDescriptorMismatch", "ComponentTopologyUnresolved", "UnexpectedComponentTopology",
      "SubADescriptorUnresolved", "SubADescriptorAbsent", "UnexpectedSubADescriptor", "SubCDescriptorUnresolved",
      "SubCDescriptorAbsent", "UnexpectedSubCDescriptor", "SubHDescriptorUnresolved", "SubHDescriptorAbsent",
      "UnexpectedSubHDescriptorRecordCount", "UnexpectedSubHDescriptorRecords", "SubARuntimeUnresolved",
      "SubARuntimeAbsent", "UnexpectedSubADriveScale", "SubHRuntimeUnresolved", "SubHRuntimeAbsent",
      "UnexpectedSubHRuntimeRecordCount", "CurrentBehaviorContextUnresolved", "CurrentBehaviorContextAbsent",
      "CurrentBehaviorChoiceSourceMismatch", "CurrentBehaviorDescriptorStyleMismatch",
      "CurrentBehaviorClassNotAuthoredForType47", "CurrentBehaviorDeathCallbackPolicy", "MissingTask",
      "UnexpectedTask", "TaskFamilyMismatch", "TaskWrapperNotRunnable"};
  return NAMES[static_cast<std::size_t>(error)];
}

// Zero details are left out: (71, 0) prints as Name(71). A non-zero second prints both, even when
// the first is zero, as in Name(0, 3).
std::string debug_text(const Type47CommonDyingPublicationFailure& failure) {
  if (failure.value == 0 && failure.second == 0) return std::string(debug_name(failure.error));
  if (failure.second == 0) return fmt::format("{}({})", debug_name(failure.error), failure.value);
  return fmt::format("{}({}, {})", debug_name(failure.error), failure.value, failure.second);
}

// Compares the gunner and its type record with fixed expectations and stops at the first
// difference, so the order of the checks decides which error is seen. On success it returns the
// spawn index, which the callers copy into the prepared death.
std::expected<std::optional<std::uint64_t>, Failure> authenticate_fresh_level_one_type47_owner(
    const Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  if (e.live != 1) return refuse(Err::EntityInactive);
  // Spawns 11 to 13 pass by index alone; any other index must belong to the intro2 cohort.
  const bool level_one = e.authored_spawn_index >= 11 && e.authored_spawn_index <= 13;
  if (!level_one && !s47::intro2_type47_cohort_runtime_authenticates(e)) {
    return refuse(Err::UnauthenticatedSpawn, e.authored_spawn_index);
  }
  if (e.entity_type != GUNNER_TYPE) return refuse(Err::UnexpectedEntityType, e.entity_type);
  // An empty slot fails this comparison too, and shows up as 0 in the packed value.
  if (!std::ranges::all_of(e.model_slots, [](const auto& s) { return s == s47::TYPE47_MODEL; })) {
    return refuse(Err::UnexpectedEntityModelSlots, packed_models(e.model_slots));
  }
  if (e.active_model != s47::TYPE47_MODEL) return refuse(Err::UnexpectedEntityModel, e.active_model.value_or(0));
  if (!std::ranges::all_of(m.model_slots, [](std::uint16_t s) { return s == s47::TYPE47_MODEL; })) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < 4; ++i) packed |= std::uint64_t{m.model_slots[i]} << (16 * i);
    return refuse(Err::UnexpectedMetadataModelSlots, packed);
  }
  if (m.capability_flags != CLASS12_CAPABILITY) return refuse(Err::UnexpectedMetadataCapabilityFlags, m.capability_flags);
  if (e.capability_flags != CLASS12_CAPABILITY) return refuse(Err::UnexpectedEntityCapabilityFlags, e.capability_flags);
  if (m.mass != s47::TYPE47_MASS) return refuse(Err::UnexpectedMetadataMass, m.mass);
  if (e.mass != s47::TYPE47_MASS) return refuse(Err::UnexpectedEntityMass, e.mass);
  // A record without an initial health is refused as well, with 0 as the reported value.
  if (m.initial_health != TYPE47_HEALTH) return refuse(Err::UnexpectedInitialHealth, m.initial_health.value_or(0));
  const ecs::CommonDyingTypeRecord& dying = m.common_dying;
  // Only an odd tag says that there is a death sound, and 2 means the record has not stated it.
  // Tag 1 with the right sound id passes, while 0 and 2 are refused.
  if (dying.death_sound_tag == 2 || (dying.death_sound_tag & 1) == 0 || dying.death_sound_id != TYPE47_DEATH_SOUND) {
    return refuse(Err::DeathSoundMetadataMismatch, dying.death_sound_id);
  }
  // Here the low bit must be clear, the reverse of the sound tag: 0 passes, 1 and 2 are refused.
  if (dying.death_sound_attachment == 2 || (dying.death_sound_attachment & 1) != 0) {
    return refuse(Err::ConstructorSoundAttachmentNotExactNull);
  }
  return std::optional<std::uint64_t>(e.authored_spawn_index);
}

// A wandering gunner has just its primary task; a guarding one also has the acquisition task in
// the secondary slot. The tertiary slot must be empty in both cases. The caller has to admit the
// class first, because any other class is fatal here.
std::expected<void, Failure> authenticate_type47_task_graph(const Entity& e, std::uint32_t class_id) {
  if (auto primary = runnable_task(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::OrdinaryType9Wander); !primary) {
    return primary;
  }
  if (class_id == eb::behavior_class::WANDER_NEAR_LOCATION) {
    if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return refuse(Err::UnexpectedTask, 1);
  } else if (class_id == eb::behavior_class::GUARD_LOCATION) {
    if (auto guard = runnable_task(e, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::GuardLocationAcquisition); !guard) {
      return guard;
    }
  } else {
    qel_core::fatal_stop("the current class was admitted immediately above");
  }
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return refuse(Err::UnexpectedTask, 2);
  return {};
}

// Reads the entity and builds the class-12 context without changing anything. Mode 2 is the
// alternate form, which demands a known and set dying bit; any other value is treated as standard,
// whose caller has already checked that the bit is clear.
std::expected<Type47PreparedDeath, Failure> preflight_type47_common_dying_publication_after_owner_auth(
    const Entity& e, const ecs::EntityTypeRuntimeMetadata& m, std::uint8_t mode) {
  const bool alternate = mode == 2;
  if (alternate) {
    if (!state_bits::known(e, state_bits::DYING)) return refuse(Err::DyingStateUnresolved);
    if (!state_bits::set(e, state_bits::DYING)) return refuse(Err::DyingStateNotSet);
  }
  // Each flag is first checked for being known, since the value of an unknown bit says nothing.
  if (!state_bits::known(e, state_bits::REMOTE)) return refuse(Err::RemoteOwnerStateUnresolved);
  if (state_bits::set(e, state_bits::REMOTE)) return refuse(Err::RemoteOwned);
  if (!state_bits::known(e, DEFERRED_DESTROY_BIT)) return refuse(Err::DeferredDestroyStateUnresolved);
  if (state_bits::set(e, DEFERRED_DESTROY_BIT)) return refuse(Err::DeferredDestroyAlreadyPending);
  // Only the standard death plays the sound, so only it needs the entity's own death sound to
  // match.
  if (!alternate) {
    const auto* sound = e.checked_hit.death_sound.known_value();
    if (sound == nullptr || *sound != TYPE47_DEATH_SOUND) return refuse(Err::DeathSoundRuntimeMismatch);
  }
  if (auto fits = preflight_metadata(e, m); !fits) return std::unexpected(fits.error());

  const auto* context_known = e.behavior_context.known_value();
  if (context_known == nullptr) return refuse(Err::CurrentBehaviorContextUnresolved);
  if (!*context_known) return refuse(Err::CurrentBehaviorContextAbsent);
  const eb::BehaviorContextRuntime& context = **context_known;
  const auto* source = context.choice_list_source.known_value();
  if (source == nullptr || *source != eb::BehaviorChoiceListSource::type_default()) {
    return refuse(Err::CurrentBehaviorChoiceSourceMismatch);
  }
  const eb::BehaviorProgram* program = context.descriptor.program();
  const eb::BehaviorStyle* style = context.active_style.audited();
  // Style and program must describe the same class. The standard death also insists on variant 0,
  // while the alternate form accepts other variants.
  if (program == nullptr || style == nullptr || style->class_id != program->class_id || (!alternate && style->variant != 0)) {
    return refuse(Err::CurrentBehaviorDescriptorStyleMismatch);
  }
  const std::uint32_t class_id = program->class_id;
  // The alternate form admits guarding only; wandering is allowed for the standard death alone.
  const bool allowed = alternate ? class_id == eb::behavior_class::GUARD_LOCATION
                                 : class_id == eb::behavior_class::GUARD_LOCATION ||
                                       class_id == eb::behavior_class::WANDER_NEAR_LOCATION;
  if (!allowed) return refuse(Err::CurrentBehaviorClassNotAuthoredForType47, class_id);
  if (style->death_callback_address) {
    const std::uint32_t hook = *style->death_callback_address;
    // The refusal carries the policy number first and the address second, so an unlisted hook
    // shows up as policy 3 with its address.
    const std::uint32_t policy = hook == LEVEL_ONE_DEATH_HOOK ? 1 : hook == CAPTURED_DEATH_HOOK ? 2 : 3;
    return refuse(Err::CurrentBehaviorDeathCallbackPolicy, policy, hook);
  }
  // The alternate form skips the task check, so it can go ahead whatever tasks the gunner is
  // running.
  if (!alternate) {
    if (auto graph = authenticate_type47_task_graph(e, class_id); !graph) return std::unexpected(graph.error());
  }
  const eb::BehaviorProgram* dying = eb::audited_behavior_program(ALTERNATE_CLASS);
  if (dying == nullptr) qel_core::fatal_stop("class-12 alternate behavior program is statically audited");
  // Builds the new context from the current one, with the dying program's initial style. It goes
  // into the returned value, and the entity keeps its old context until apply_prepared.
  auto class12 = eb::BehaviorContextRuntime::reselect_audited_type_default(context, *dying,
                                                                           dying->initial_style_table_index_raw,
                                                                           dying->initial_style);
  if (!class12) qel_core::fatal_stop("class-12 variant zero is an exact audited style");
  // The spawn index stays empty here; both callers fill it in from their authentication.
  return Type47PreparedDeath{std::move(*class12), std::nullopt};
}

// Runs the checks from the widest to the narrowest: allocation, world, owner, remote and dying
// flags, queue, then the full preflight. A remote-owned or already dying gunner is a successful
// no-op, not an error.
Type47DeathResult publish_fresh_level_one_type47_standard_death(entity::EntityManager& store, std::uint32_t id,
                                                                const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                world_fx::WorldFx& fx) {
  Entity* e = store.find_entity(id);
  if (e != nullptr && e->native_type47_construction) {
    if (!s47::type47_manager_allocation_authenticates(store, id)) {
      return refuse(Err::UnauthenticatedSpawn, e->authored_spawn_index);
    }
  }
  // Outside a freshly built first level only the intro2 cohort may die this way. A missing entity
  // there is reported as the wrong world; EntityUnavailable appears only in a fresh one.
  if (!store.fresh_level_one_construction &&
      (e == nullptr || !s47::intro2_type47_cohort_runtime_authenticates(*e))) {
    return refuse(Err::NotFreshNewGameFirstWorld);
  }
  const bool queued = queued_for_destroy(store, id);
  if (e == nullptr) return refuse(Err::EntityUnavailable, id);
  auto spawn = authenticate_fresh_level_one_type47_owner(*e, metadata);
  if (!spawn) return std::unexpected(spawn.error());
  if (!state_bits::known(*e, state_bits::REMOTE)) return refuse(Err::RemoteOwnerStateUnresolved);
  if (state_bits::set(*e, state_bits::REMOTE)) return RemoteOwnedNoOp{};
  if (!state_bits::known(*e, state_bits::DYING)) return refuse(Err::DyingStateUnresolved);
  if (state_bits::set(*e, state_bits::DYING)) return AlreadyDyingNoOp{};
  // Checked only after the two no-ops, so a gunner that is queued and already dying gives
  // AlreadyDyingNoOp instead of a refusal.
  if (queued) return refuse(Err::DeferredDestroyAlreadyQueued);
  auto prepared = preflight_type47_common_dying_publication_after_owner_auth(*e, metadata, 0);
  if (!prepared) return std::unexpected(prepared.error());
  prepared->authored_spawn_index = *spawn;
  return apply_prepared(*e, *prepared, fx, true);
}

// Works on the entity alone, with no store, so it checks neither the world nor the destroy queue.
// Health, dying bit and death sound are left as they are.
std::expected<Type47DyingPublished, Failure> publish_type47_c690_alternate_class12(
    Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx) {
  auto spawn = authenticate_fresh_level_one_type47_owner(e, metadata);
  if (!spawn) return std::unexpected(spawn.error());
  auto prepared = preflight_type47_common_dying_publication_after_owner_auth(e, metadata, 2);
  if (!prepared) return std::unexpected(prepared.error());
  prepared->authored_spawn_index = *spawn;
  return apply_prepared(e, *prepared, fx, false);
}

// Fills in only what the type-47 row leaves unstated, so values that were stated before are kept.
// A row with tag 2 and attachment 2 becomes tag 1 with the death sound and attachment 0, the form
// that authentication accepts. A list too short to hold the row is left alone.
void state_type47_type(std::vector<ecs::EntityTypeRuntimeMetadata>& rows) {
  if (rows.size() <= GUNNER_TYPE) return;
  constexpr std::uint16_t UNSTATED = 2;
  ecs::CommonDyingTypeRecord& dying = rows[GUNNER_TYPE].common_dying;
  if (dying.death_sound_tag == UNSTATED) {
    dying.death_sound_tag = 1;  // it sounds
    dying.death_sound_id = TYPE47_DEATH_SOUND;
  }
  if (dying.death_sound_attachment == UNSTATED) dying.death_sound_attachment = 0;
}

// Adapts the standard death to the interface used by the damage code. Both no-ops become text like
// the errors, so the caller gets a publication only when the gunner really started dying in this
// call.
std::variant<Type47DeathPublication, std::string> ShippedType47StandardDeath::publish(
    entity::EntityManager& store, std::uint32_t gunner_id, const ecs::EntityTypeRuntimeMetadata& metadata,
    world_fx::WorldFx& fx) {
  const Type47DeathResult death = publish_fresh_level_one_type47_standard_death(store, gunner_id, metadata, fx);
  if (!death) return debug_text(death.error());
  if (std::holds_alternative<AlreadyDyingNoOp>(*death)) return std::string("AlreadyDyingNoOp");
  if (std::holds_alternative<RemoteOwnedNoOp>(*death)) return std::string("RemoteOwnedNoOp");
  const Type47DyingPublished& published = std::get<Type47DyingPublished>(*death);
  return Type47DeathPublication{published.owner.entity_id, published.owner.visit_task, published.dying_speed};
}

}  // namespace qel_game::ordinary_type47
