/*
 * Builds a gunner's aim-and-fire runtime from its type's emitter descriptor, and later decides
 * whether runtime, construction record and entity still agree. The descriptor's words are unpacked
 * into parameters, which must equal one of two accepted sets. The shape check then repeats that
 * comparison on the live runtime, and both the cohort checks and the stamping rest on it. Only the
 * stamping writes to what it is given, and it does so after all of its checks have passed.
 */
#include "qel_game/families/shared_type47/live.hpp"

#include <array>
#include <string_view>

#include <fmt/core.h>

namespace qel_game::shared_type47 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = OrdinaryType47LiveError::Kind;
namespace ecs = entity_collision_state;

// A bit to be tested in the capability flags, not a value to compare them with.
constexpr std::uint32_t GUNNER_KIND = 8;
constexpr std::uint8_t GUARD_LOCATION_CLASS = 32;
constexpr std::uint8_t WANDER_NEAR_CLASS = 6;

// Indexed by the numeric value of the error kind, so the order must follow the enum exactly. A
// kind added in the middle of the enum needs its name at the same place here, or every later error
// prints under a wrong name.
constexpr std::array<std::string_view, 31> KIND_NAMES = {
    "SourceEntityMissing",
    "SourceInactive",
    "WrongSourceEntityType",
    "UncapturedPursuingSpawn",
    "WrongActiveModel",
    "MissingAimAndFireRuntime",
    "AimAndFireRuntimeContractMismatch",
    "BehaviorContextUnresolved",
    "BehaviorContextContractMismatch",
    "MissingPrimaryChaseTask",
    "SecondaryTaskUnexpectedlyPresent",
    "MissingTertiaryAimTask",
    "TaskLeaseMismatch",
    "TaskWrapperStateMismatch",
    "ChaseTaskContractMismatch",
    "AimTaskContractMismatch",
    "TargetStateUnresolved",
    "TargetAllocationTypeMismatch",
    "ParentAndChildTransactionIdsMustDiffer",
    "MachineStart",
    "MachineProtocol",
    "MachineBlocked",
    "MachineUnexpectedlyAwaiting",
    "ParentActionContractMismatch",
    "GenericActionContractMismatch",
    "RuntimeCommitMismatch",
    "ShotMath",
    "MalformedTransientRequest",
    "DrawEmitterOriginContractMismatch",
    "ImpactSuppressionStateUnresolved",
    "CallbackWrapperDidNotSurvive",
};

// Decides by kind, not by value: a malformed request at index 0 still prints "(0)", while a kind
// outside this list prints its bare name whatever value it holds.
bool carries_value(Kind kind) {
  switch (kind) {
    case Kind::WrongSourceEntityType:
    case Kind::TaskWrapperStateMismatch:
    case Kind::TargetAllocationTypeMismatch:
    case Kind::MachineBlocked:
    case Kind::GenericActionContractMismatch:
    case Kind::ShotMath:
    case Kind::MalformedTransientRequest:
      return true;
    default:
      return false;
  }
}

std::uint16_t model_of(bool variant) { return variant ? TYPE71_MODEL : TYPE47_MODEL; }

// The parameter set of the runtime, when it is one of the two: false type
// 47's, true the variant's.
std::optional<bool> parameter_set(const Type47AimParameters& p) {
  // False is a real answer here, so callers must test for presence before they read the bool.
  if (p == TYPE47_AIM_PARAMETERS) return false;
  if (p == TYPE71_AIM_PARAMETERS) return true;
  return std::nullopt;
}

bool flags_accepted(const std::array<std::uint8_t, 13>& flags) {
  for (std::size_t i = 0; i < flags.size(); ++i) {
    // Compares only zero against non-zero: a 7 where the pattern has 1 passes, a 1 where the
    // pattern has 0 does not.
    if ((flags[i] != 0) != (TYPE47_AIM_FLAGS[i] != 0)) return false;
  }
  return true;
}

std::optional<Type47AimParameters> metadata_parameters(const ecs::EntityTypeRuntimeMetadata& metadata) {
  // Two layers can be empty: the descriptor may be unknown, or known to be absent. Both give no
  // parameters.
  const auto* known = metadata.projectile_emitter.known_value();
  if (known == nullptr || !known->has_value()) return std::nullopt;
  return aim_parameters(**known);
}

// The method and fire sound are stored twice, as words of their own and inside the parameters. The
// shape check compares both copies with the accepted set, so code that changes one copy alone
// makes the runtime refused.
OrdinaryType47AimAndFireRuntime runtime_of(const Type47AimParameters& parameters, std::uint8_t shape,
                                           std::uint8_t cohort) {
  OrdinaryType47AimAndFireRuntime r;
  r.method = parameters.method;
  r.fire_sound = parameters.fire_sound;
  r.parameters = parameters;
  r.flags = TYPE47_AIM_FLAGS;
  r.shape = shape;
  r.cohort = cohort;
  return r;
}

// The context's class and style index, with its auxiliary word known.
std::optional<std::pair<std::uint8_t, std::uint8_t>> context_class_style(const entity::Entity& e) {
  // The auxiliary word must be known, but its value plays no part in the result.
  const auto* c = installed_context(e);
  if (c == nullptr || c->auxiliary_word_at_0x0c.known_value() == nullptr) return std::nullopt;
  const auto* program = c->descriptor.program();
  const auto* style = c->active_style.audited();
  if (program == nullptr || style == nullptr) return std::nullopt;
  return std::pair{program->class_id, style->variant};
}

bool models_are(const entity::Entity& e, std::uint16_t model) {
  // An empty slot differs from every model, so it fails too.
  for (const auto& slot : e.model_slots) {
    if (slot != model) return false;
  }
  return e.active_model == model;
}

}  // namespace

// Folds unknown and known-to-be-absent into null. The pointer leads into the entity itself and
// must not be kept past a change to its context.
const entity_behavior::BehaviorContextRuntime* installed_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

std::string debug_text(const OrdinaryType47LiveError& error) {
  const auto name = KIND_NAMES[static_cast<std::size_t>(error.kind)];
  if (!carries_value(error.kind)) return std::string(name);
  return fmt::format("{}({})", name, error.value);
}

// Words 2 to 5 are split into halves and bytes, low part first: a word 2 of 0x00200064 gives
// spread 0x64 (100) and tolerance 0x20 (32). The two muzzle references straddle words 4 and 5. The
// spare bytes and the reserved word are kept as well, so a descriptor that differs only there
// fails the comparison with the accepted sets.
Type47AimParameters aim_parameters(const qel_formats::collision::ProjectileEmitterDescriptor& d) {
  const auto& w = d.words;
  Type47AimParameters p;
  p.method = w[0];
  p.cadence_interval = w[1];
  p.spread = static_cast<std::uint16_t>(w[2]);
  p.aim_tolerance = static_cast<std::uint16_t>(w[2] >> 16);
  p.launch_word = static_cast<std::uint16_t>(w[3]);
  p.axis_range = static_cast<std::uint16_t>(w[3] >> 16);
  p.fire_sound = static_cast<std::uint16_t>(w[4]);
  p.muzzle_references = {static_cast<std::uint16_t>(w[4] >> 16), static_cast<std::uint16_t>(w[5])};
  p.spare = {static_cast<std::uint8_t>(w[5] >> 16), static_cast<std::uint8_t>(w[5] >> 24)};
  p.reserved = w[6];
  return p;
}

// The inverse of aim_parameters; a change to one layout needs the same change in the other. Each
// upper part is widened to 32 bits unsigned before its shift, since a 16-bit value such as 0x8000
// would otherwise be shifted as a signed int.
qel_formats::collision::ProjectileEmitterDescriptor emitter_descriptor(const Type47AimParameters& p) {
  return {{p.method, p.cadence_interval, p.spread | std::uint32_t{p.aim_tolerance} << 16,
           p.launch_word | std::uint32_t{p.axis_range} << 16,
           p.fire_sound | std::uint32_t{p.muzzle_references[0]} << 16,
           p.muzzle_references[1] | std::uint32_t{p.spare[0]} << 16 | std::uint32_t{p.spare[1]} << 24, p.reserved}};
}

std::optional<OrdinaryType47AimAndFireRuntime> from_authenticated_intro2_metadata(
    const ecs::EntityTypeRuntimeMetadata& metadata, std::uint8_t cohort) {
  const auto parameters = metadata_parameters(metadata);
  // Narrower than the native builder: type 71's set is accepted there and refused here.
  if (!parameters || *parameters != TYPE47_AIM_PARAMETERS) return std::nullopt;
  return runtime_of(*parameters, static_cast<std::uint8_t>(Type47Cohort::Intro2), cohort);
}

std::optional<OrdinaryType47AimAndFireRuntime> from_authenticated_native_metadata(
    const ecs::EntityTypeRuntimeMetadata& metadata, std::uint8_t cohort) {
  const auto parameters = metadata_parameters(metadata);
  if (!parameters || !parameter_set(*parameters)) return std::nullopt;
  // The shape byte records which builder made the runtime. The cohort checks compare it, so a
  // runtime from one builder never passes as the other's.
  return runtime_of(*parameters, static_cast<std::uint8_t>(Type47Cohort::Native), cohort);
}

// The parameters choose the set, and the separate method and sound words must then match that same
// set. A method that belongs to the other set fails here.
bool is_exact_runtime_shape(const OrdinaryType47AimAndFireRuntime& r) {
  const auto variant = parameter_set(r.parameters);
  if (!variant || !flags_accepted(r.flags)) return false;
  const Type47AimParameters& set = *variant ? TYPE71_AIM_PARAMETERS : TYPE47_AIM_PARAMETERS;
  // A slot that holds 0 is still a filled slot; only one without a value passes.
  const bool slots_empty = !r.optional_slots[0] && !r.optional_slots[1] && !r.optional_slots[2];
  return r.method == set.method && r.fire_sound == set.fire_sound && r.reserved == std::array<std::uint32_t, 3>{} &&
         slots_empty;
}

bool authenticates_native_cohort(const OrdinaryType47AimAndFireRuntime& r, std::uint8_t cohort) {
  // An ordinary attachment rules the runtime out of this cohort, as it does for the opening-world
  // one.
  return r.shape == static_cast<std::uint8_t>(Type47Cohort::Native) && r.cohort == cohort && !r.ordinary &&
         is_exact_runtime_shape(r);
}

bool authenticates_intro2_cohort(const OrdinaryType47AimAndFireRuntime& r, std::uint8_t cohort) {
  return r.shape == static_cast<std::uint8_t>(Type47Cohort::Intro2) && r.cohort == cohort && !r.ordinary &&
         is_exact_runtime_shape(r);
}

// Compares record and entity only. The active model, the runtime and the store's lease are left to
// the callers that need them.
bool entity_authenticates(const NativeType47Construction& record, const entity::Entity& e) {
  const std::uint16_t model = model_of(record.variant);
  if (e.live != 1 || e.entity_type != (record.variant ? 71u : 47u) || e.id != record.entity_id ||
      e.authored_spawn_index != record.spawn_index) {
    return false;
  }
  for (std::size_t i = 0; i < record.model_slots.size(); ++i) {
    const auto& mine = record.model_slots[i];
    // Brought to the record's 64-bit optional form, so that an empty slot compares as empty and
    // not as model 0.
    const std::optional<std::uint64_t> theirs =
        e.model_slots[i] ? std::optional<std::uint64_t>(*e.model_slots[i]) : std::nullopt;
    // Agreement between record and entity is not enough: both must also name the model of the
    // record's type. Two slots that are both empty, or both hold another model, are refused.
    if (mine != theirs || mine != std::optional<std::uint64_t>(model)) return false;
  }
  // The mask drops the top 16 bits on both sides, so 0x0001'3000'0100'2800 and 0x3000'0100'2800
  // count as the same anchor.
  return (e.capability_flags & GUNNER_KIND) != 0 && e.type47_anchor && e.type47_anchor->kind == 0 &&
         (e.type47_anchor->raw & RAW_POSITION_48) == (record.anchor_raw & RAW_POSITION_48);
}

bool intro2_type47_cohort_runtime_authenticates(const entity::Entity& e) {
  // Stays empty for a gunner without a record, and the last step uses that to choose which cohort
  // check to run.
  std::optional<std::uint8_t> cohort;
  if (!e.native_type47_construction) {
    const std::uint64_t index = e.authored_spawn_index;
    if (index < 6 || index > 8 || e.live != 1 || e.entity_type != 47 || !models_are(e, TYPE47_MODEL)) return false;
  } else {
    const NativeType47Construction& record = *e.native_type47_construction;
    if (!entity_authenticates(record, e) || e.active_model != model_of(record.variant)) return false;
    cohort = record.cohort;
  }
  if (installed_context(e) == nullptr || !e.sub_d_allocation || !e.type47_aim) return false;
  // Without a record the spawn index doubles as the cohort byte: the gunner of spawn 7 needs a
  // runtime built with cohort 7.
  return cohort ? authenticates_native_cohort(*e.type47_aim, *cohort)
                : authenticates_intro2_cohort(*e.type47_aim, static_cast<std::uint8_t>(e.authored_spawn_index));
}

bool type47_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  // Without a record there is no stamp to compare, so the full cohort check stands in for it. With
  // one, identity and lease decide, and the runtime is not looked at.
  if (!e->native_type47_construction) return intro2_type47_cohort_runtime_authenticates(*e);
  const NativeType47Construction& record = *e->native_type47_construction;
  return entity_authenticates(record, *e) && record.entity_id == id && record.allocation_stamp == store.actor_lease(id);
}

Type47Cohort live_type47_cohort(const entity::Entity& e) {
  if (e.native_type47_construction) {
    // A record settles the matter alone. One that no longer matches gives None and does not fall
    // through to the spawn ranges below.
    return entity_authenticates(*e.native_type47_construction, e) ? Type47Cohort::Native : Type47Cohort::None;
  }
  if (intro2_type47_cohort_runtime_authenticates(e)) return Type47Cohort::Intro2;
  // Type and spawn index are enough here; neither the runtime nor the models are consulted.
  if (e.entity_type == 47 && e.authored_spawn_index >= 11 && e.authored_spawn_index <= 13) return Type47Cohort::Ordinary;
  return Type47Cohort::None;
}

Type47OriginRequest origin_request(std::uint16_t muzzle, std::uint16_t model_reference, std::uint32_t xy,
                                   std::uint16_t z) {
  // Both forms come from the same input and so agree by construction: xy 0x01232800 gives x 0x2800
  // and y 0x0123.
  return {static_cast<std::uint16_t>(xy), xy >> 16, z, muzzle, model_reference, xy, z};
}

std::expected<std::uint64_t, OrdinaryType47LiveError> stamp_draw_emitter_origin(OrdinaryType47AimAndFireRuntime& r,
                                                                                std::uint32_t gunner_id,
                                                                                const Type47OriginRequest& request) {
  const auto refused = [](Kind kind, std::uint32_t value = 0) {
    return std::unexpected(OrdinaryType47LiveError{kind, value});
  };
  if (!is_exact_runtime_shape(r)) return refused(Kind::AimAndFireRuntimeContractMismatch);
  std::uint16_t muzzles = 0;
  // Counts the references in use. With the pair 150 and 0 the count is 1, which leaves muzzle 0 as
  // the only valid index.
  for (const std::uint16_t reference : r.parameters.muzzle_references) muzzles += reference != 0 ? 1 : 0;
  // The separate y and z are 32 bits wide, so they are masked to keep their upper halves from
  // spilling into the neighbouring field.
  const std::uint64_t separate = std::uint64_t{request.x} | std::uint64_t{request.y & 0xFFFF} << 16 |
                                 std::uint64_t{request.z & 0xFFFF} << 32;
  const std::uint64_t packed = std::uint64_t{request.packed_xy} | std::uint64_t{request.packed_z} << 32;
  // The range test must come first: it keeps the muzzle within the two-entry reference array that
  // the later comparison indexes.
  if (request.muzzle > 1 || request.muzzle >= muzzles ||
      request.model_reference != r.parameters.muzzle_references[request.muzzle] || separate != packed) {
    return refused(Kind::DrawEmitterOriginContractMismatch);
  }
  const auto variant = parameter_set(r.parameters);
  if (!variant) return refused(Kind::AimAndFireRuntimeContractMismatch);
  const std::uint16_t speed = *variant ? TYPE71_LAUNCH_SPEED : TYPE47_LAUNCH_SPEED;
  // The whole queue is checked before the first write, so a refusal leaves no shot half-way
  // stamped. The error carries the index of the first shot that does not fit.
  for (std::size_t i = 0; i < r.queued_shots.size(); ++i) {
    const auto& q = r.queued_shots[i].request;
    if (q.source_id != gunner_id || q.owner_id != gunner_id || q.method != r.parameters.method || q.muzzle != 0 ||
        q.kind != 0 || q.speed != speed || (q.combat & 1) != 0) {
      return refused(Kind::MalformedTransientRequest, static_cast<std::uint32_t>(i));
    }
  }
  std::uint64_t stamped = 0;
  for (Type47QueuedShot& shot : r.queued_shots) {
    if (shot.request.muzzle != request.muzzle) continue;
    // An earlier stamp is overwritten, so a shot still queued at the next draw takes the newer
    // position, and it is counted again.
    shot.origin_stamped = 1;
    shot.origin_xy = request.packed_xy;
    shot.origin_z = request.packed_z;
    ++stamped;
  }
  return stamped;
}

ActorTaskRuntimeFamily task_family(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* w = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  // None does not prove that the slot is empty: a wrapper whose state is held elsewhere during a
  // visit reads the same.
  return w != nullptr && w->state ? w->state->family() : ActorTaskRuntimeFamily::None;
}

bool type47_live_graph_is_initial_guard(const entity::Entity& e) {
  const auto cs = context_class_style(e);
  // Class and style are tested before the tasks, and a context that cannot be read matches neither
  // initial graph. The Tertiary slot is not looked at by either test.
  return cs && cs->first == GUARD_LOCATION_CLASS && cs->second == 0 &&
         task_family(e, ActorTaskSlot::Secondary) == ActorTaskRuntimeFamily::GuardLocationAcquisition &&
         task_family(e, ActorTaskSlot::Primary) == ActorTaskRuntimeFamily::OrdinaryType9Wander;
}

bool type47_live_graph_is_initial_wander(const entity::Entity& e) {
  const auto cs = context_class_style(e);
  // The style must be readable but may be any, unlike for the guard, which needs style 0.
  return cs && cs->first == WANDER_NEAR_CLASS &&
         task_family(e, ActorTaskSlot::Secondary) == ActorTaskRuntimeFamily::None &&
         task_family(e, ActorTaskSlot::Primary) == ActorTaskRuntimeFamily::OrdinaryType9Wander;
}

}  // namespace qel_game::shared_type47
