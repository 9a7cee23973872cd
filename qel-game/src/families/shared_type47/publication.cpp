/*
 * Turns an authored spawn record into a running gunner of entity type 47 or its variant 71.
 * publish_type47_spawn copies the body, lets prepare_type47_construction fill in the defaults, and
 * hands the copy to publish_authored_type47, which checks metadata, body and terrain before it
 * commits state, drive, limb chain, aim and position. A weighted choice then leads to the guard or
 * the wander publication, which installs the actor tasks. Randomness comes from one WorldRandom
 * passed through, so the number and order of draws are part of the result. The validators towards
 * the end only read the entity.
 */
#include "qel_game/families/shared_type47/publication.hpp"

#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/families/shared_type47/aim.hpp"

namespace qel_game::shared_type47 {

namespace {

namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Err = Intro2Type47PublicationError;
using SurfaceKind = Type47SurfaceError::Kind;

// STATE_BASE shares no bit with the secondary flag, the two authored bits or the shifted terrain
// bit (0x2000), so the commit can OR them together and each stays readable on its own.
constexpr std::uint32_t STATE_BASE = 0x06078801;
constexpr std::uint32_t SECONDARY_FLAG_BIT = 0x01000000;
constexpr std::uint32_t AUTHORED_FLAG_BITS = 0x00600000;
constexpr std::uint8_t TERRAIN_ATTRIBUTE_BIT = 0x10;
constexpr std::uint32_t PUBLISHED_MASK_BIT = 4;
constexpr std::size_t LIMB_RECORDS = 6;
// The commit's first speed draw uses this constant, while the guard and wander draws take their
// base from the metadata. validate_common_publication_surface_identity requires the metadata's
// target_speed_base_raw to equal it.
constexpr std::int32_t DRIVE_SCALE = 300;
constexpr std::uint32_t FULL_DRIVE = 100;

// Guarding carries weight 9 of a total of 10, wandering 1. The type's own table must match this
// one entry for entry, order included, or authentication refuses it.
constexpr std::array<eb::BehaviorChoice, 2> TYPE47_CHOICES = {{
    {eb::WEIGHT_RULE_ALWAYS, 9, eb::behavior_class::GUARD_LOCATION},
    {eb::WEIGHT_RULE_ALWAYS, 1, eb::behavior_class::WANDER_NEAR_LOCATION},
}};

std::unexpected<Err> refuse(Err e) { return std::unexpected(e); }

std::unexpected<Type47SurfaceError> surface(SurfaceKind kind, std::uint32_t value = 0) {
  return std::unexpected(Type47SurfaceError{kind, value});
}

bool choices_are_type47(const ecs::EntityInitializerSpec& init) {
  // The size is compared first because this form of std::equal takes the second range's length on
  // trust; a longer list would otherwise read past TYPE47_CHOICES.
  return init.behavior_choices.size() == TYPE47_CHOICES.size() &&
         std::equal(init.behavior_choices.begin(), init.behavior_choices.end(), TYPE47_CHOICES.begin());
}

bool models_hold(const std::array<std::optional<std::uint16_t>, 4>& slots, std::uint16_t model) {
  for (const auto& slot : slots) {
    // An empty slot compares unequal to any model, so a body with a missing slot fails as well as
    // one with a wrong model.
    if (slot != model) return false;
  }
  return true;
}

// The drive the publication arms: one draw, mode 0, active, at full drive.
std::pair<std::int32_t, std::uint16_t> arm_drive(entity::Entity& e, std::int32_t base,
                                                 qel_formats::world_random::WorldRandom& random) {
  // One draw serves twice: the whole word feeds the speed, and its upper half is returned as the
  // draw's record. A draw of 0x12345678 is reported as 0x1234.
  const std::uint32_t state = random.next();
  const std::int32_t speed = task_setup::wandering_speed(base, state);
  auto* known = e.propulsion_runtime.known_value();
  if (known == nullptr || !*known) qel_core::fatal_stop("live preflight retained exact Sub-A storage");
  // The drive is changed in place, so the storage must already exist. Callers run require_sub_h
  // and drive_base first; a missing drive here is a broken precondition and stops the program
  // instead of returning an error.
  entity::SubAPropulsionRuntime& drive = **known;
  drive.target_speed_raw = ecs::RetailRuntimeValue<std::int32_t>::known(speed);
  drive.direction_multiplier = 1.0f;
  drive.drive_scale_percent = static_cast<std::int32_t>(FULL_DRIVE);
  drive.phase = entity::sub_a_phase::CONSTRUCTED;
  return {speed, static_cast<std::uint16_t>(state >> 16)};
}

// Guards the steps that follow in both publications: the limb chain must be present, and the drive
// must be in one of the two phases that arm_drive can start from. It changes nothing.
void require_sub_h(const entity::Entity& e) {
  const auto* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr || !*chain) qel_core::fatal_stop("live preflight retained exact Sub-H storage");
  const std::uint32_t mode = entity::sub_a_phase_of(e.propulsion_runtime);
  if (mode != entity::sub_a_phase::CONSTRUCTED && mode != entity::sub_a_phase::UNCONSTRUCTED) {
    qel_core::fatal_stop("live preflight retained exact Sub-A storage");
  }
}

// The drive scale the speed draws start from, after the topology's check.
std::int32_t drive_base(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata) {
  // The three stops share one text and differ in the number at the end, which tells a missing
  // topology (0) from a topology without both parts (1) and from missing propulsion metadata (2).
  const auto* topology = metadata.topology.known_value();
  const auto* drive = metadata.propulsion.known_value();
  if (topology == nullptr) qel_core::fatal_stop("authenticated type-47 topology is Sub-H then Sub-A (0)");
  if (!topology->sub_h || !topology->sub_a) qel_core::fatal_stop("authenticated type-47 topology is Sub-H then Sub-A (1)");
  if (drive == nullptr || !*drive) qel_core::fatal_stop("authenticated type-47 topology is Sub-H then Sub-A (2)");
  (void)e;
  return task_setup::sub_a_base_speed(metadata);
}

// The limb chain starts over with the drive: its nodes cleared, its storage kept.
void refresh_chain(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata) {
  const auto* topology = metadata.topology.known_value();
  auto* chain = e.sub_h_runtime.known_value();
  // Without a chain, or with a topology that has no sub_h, this does nothing. The hard check for a
  // chain is require_sub_h, which both publications call earlier.
  if (topology != nullptr && topology->sub_h && chain != nullptr && *chain) task_setup::mark_sub_h_chain_fresh(**chain);
}

wander_near_location::WanderNearPrivateState wander_here(const entity::Entity& e) {
  wander_near_location::WanderNearPrivateState state;
  // The wander target is the place where the body stands now, so the final position must be
  // written before the task is made. publish_authored_type47 sets it during its commit, ahead of
  // either publication.
  state.target_position_raw = wander_near_location::unpack_position_words(e.position_raw());
  state.tracked_entity_handle = 0;
  state.direction = 1;
  state.reversal_timer_ms = 0;
  return state;
}

void publish_wander(entity::Entity& e) {
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{wander_here(e)}));
}

// A slot counts as fresh when it names no task, when the named task has no wrapper, or when its
// wrapper holds no state. An id alone does not make the slot occupied.
bool slot_is_fresh(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  if (!id) return true;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  return wrapper == nullptr || !wrapper->state;
}

// Tells whether a publication has already touched this body. prepare_type47_construction leaves a
// type47_sub_d record behind, so the mere presence of one is accepted as long as its family is
// still TYPE47_SUB_D_EMPTY.
bool freshly_constructed(const entity::Entity& e) {
  const auto* initial = e.initial_behavior.known_value();
  if (e.native_type47_construction || e.type47_aim || (e.type47_sub_d && e.type47_sub_d->family != TYPE47_SUB_D_EMPTY)) {
    return false;
  }
  // An initial behaviour that is known to be empty still passes, but a behaviour context fails as
  // soon as it is known at all, with or without a value.
  if (initial != nullptr && initial->has_value()) return false;
  if (e.behavior_context.known_value() != nullptr) return false;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (!slot_is_fresh(e, slot)) return false;
  }
  return true;
}

std::uint16_t heading_word(const entity::Entity& e) { return hover::saturating_heading_word_from_radians(e.heading); }

}  // namespace

// The enumerator's number indexes the table, with no range check. The names must keep the enum's
// order, and a new enumerator needs its name added at the matching position.
std::string_view debug_name(Intro2Type47PublicationError error) {
  constexpr std::array<std::string_view, 8> NAMES = {
      "EntityIdentityMismatch", "UnexpectedModel", "MetadataMismatch", "BehaviorContextUnavailable",
      "SubARuntimeUnavailable", "SubHRuntimeUnavailable", "Setup", "AlreadyPublished"};
  return NAMES[static_cast<std::size_t>(error)];
}

// Type 47's numbers are the struct's own defaults, and only type 71's are spelled out here.
// Preparation, authentication and validation all read this form, so a change reaches the values
// written and the values checked together.
Type47Form type47_form(bool variant) {
  if (!variant) return {};
  return {71, TYPE71_MODEL, 10000, 3072, 3, 0x39, 63};
}

// Checks the type's record without looking at a body. The chase preflight is asked about type 47
// even for the variant, and a result from it means refusal. After that come the behaviour table,
// the initializer words of the chosen form, and the aim parameters, which differ between 47 and
// 71.
std::expected<void, Intro2Type47PublicationError> authenticate_gunner_metadata(
    bool variant, const ecs::EntityTypeRuntimeMetadata& m) {
  const Type47Form form = type47_form(variant);
  // The mover's records are the gunner's whichever form: the chase's check of them.
  if (chase_target::preflight_ordinary_type47_chase(47, &m, 0)) return refuse(Err::MetadataMismatch);
  if (!m.initializer || !choices_are_type47(*m.initializer)) return refuse(Err::MetadataMismatch);
  const ecs::EntityInitializerSpec& init = *m.initializer;
  if (init.state_policy != form.behavior_flags || init.raw_dword_at_0xc8 != static_cast<std::uint32_t>(form.guard_radius) ||
      init.raw_dword_at_0xcc != form.word_b || init.raw_dword_at_0x11c != 1 || init.raw_dword_at_0x124 != form.fourth_word) {
    return refuse(Err::MetadataMismatch);
  }
  const auto* emitter = m.projectile_emitter.known_value();
  if (emitter == nullptr || !*emitter || aim_parameters(**emitter) != (variant ? TYPE71_AIM_PARAMETERS : TYPE47_AIM_PARAMETERS)) {
    return refuse(Err::MetadataMismatch);
  }
  return {};
}

// Installs the context and merges its program's policy into the state flags already there. The
// commit must therefore have written state_flags beforehand, since a later plain assignment would
// wipe out the merged bits.
void publish_selected_context(entity::Entity& e, const eb::BehaviorContextRuntime& context) {
  const eb::BehaviorProgram* program = context.descriptor.program();
  if (program == nullptr) qel_core::fatal_stop("fresh type-47 publication starts from a named program");
  e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(context);
  native_ground_actor::publication::merge_state_policy(e.state_flags, *program);
}

// Leaves the wander task in the primary slot, the acquisition task in the secondary slot and the
// tertiary slot empty. The drive is armed twice, once before each task is installed.
Type47InitialPublication publish_type47_guard_location(entity::Entity& e, const eb::BehaviorContextRuntime& context,
                                                       const ecs::EntityTypeRuntimeMetadata& metadata,
                                                       qel_formats::world_random::WorldRandom& random) {
  publish_selected_context(e, context);
  auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) qel_core::fatal_stop("preflight retained exact actor-local common-axis storage");
  if (!metadata.initializer) qel_core::fatal_stop("preflight authenticated the type initializer");
  // Keeps the low 16 bits of the initializer word. For an authenticated type this equals the
  // form's word_b, which the surface validation later expects to find here.
  axis->raw_word_at_0x04 = static_cast<std::uint16_t>(metadata.initializer->raw_dword_at_0xcc);
  require_sub_h(e);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const std::int32_t base = drive_base(e, metadata);
  refresh_chain(e, metadata);
  const auto [first, first_draw] = arm_drive(e, base, random);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(GuardLocationAcquisitionTaskState{0}));
  refresh_chain(e, metadata);
  // The second draw overwrites the speed set by the first, which survives only in the returned
  // record. The first draw still matters: dropping it would hand this speed a different random
  // word and shift the draws that come after.
  const auto [second, second_draw] = arm_drive(e, base, random);
  publish_wander(e);
  return {GUARD_PUBLISHED_KIND, first, first_draw, second, second_draw};
}

// The shorter sibling of the guard publication: both other slots are cleared, the drive is armed
// once, and the second speed and draw are returned empty. A wandering gunner thus takes one random
// word here where a guarding one takes two.
Type47InitialPublication publish_type47_wander_near(entity::Entity& e, const eb::BehaviorContextRuntime& context,
                                                    const ecs::EntityTypeRuntimeMetadata& metadata,
                                                    qel_formats::world_random::WorldRandom& random) {
  publish_selected_context(e, context);
  require_sub_h(e);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  const std::int32_t base = drive_base(e, metadata);
  refresh_chain(e, metadata);
  const auto [speed, draw] = arm_drive(e, base, random);
  publish_wander(e);
  return {WANDER_PUBLISHED_KIND, speed, draw, std::nullopt, std::nullopt};
}

// Writes the defaults that step 6 of publish_authored_type47 compares against, so it has to run
// first. It draws no random numbers and makes no behaviour choice. Where the metadata has no
// initial health the body's value is left alone, and the publication refuses such a type.
void prepare_type47_construction(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  const bool variant = e.entity_type == 71;
  const Type47Form form = type47_form(variant);
  if (m.initial_health) e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(*m.initial_health);
  if (m.initializer) e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(m.initializer->state_policy);
  // The body sounds the death its type names, or none where its type is silent.
  if (m.common_dying.death_sound_tag != 2) {
    // Tag 2 leaves the body's death sound as it was. Otherwise the low bit decides: tag 1 stores
    // the id, and tag 0 stores a known absence of sound, which is different from an unknown one.
    e.checked_hit.death_sound = ecs::RetailOptional<std::uint16_t>::known(
        (m.common_dying.death_sound_tag & 1) != 0 ? std::optional<std::uint16_t>(m.common_dying.death_sound_id) : std::nullopt);
  }
  e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({form.guard_radius, form.word_b});
  e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  entity::SubAPropulsionRuntime drive;
  drive.target_speed_raw = ecs::RetailRuntimeValue<std::int32_t>::known(0);
  drive.direction_multiplier = 1.0f;
  drive.drive_scale_percent = static_cast<std::int32_t>(FULL_DRIVE);
  // The phase stays UNCONSTRUCTED on purpose of the later check: step 6 refuses any other phase,
  // and the commit then moves it to CONSTRUCTED.
  drive.phase = entity::sub_a_phase::UNCONSTRUCTED;
  e.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(drive);
  if (!e.type47_sub_d) e.type47_sub_d = Type47SubDRecords{};
  // The type's attachment row, empty, as every constructor builds it: a
  // gunner's dying checks it before the body falls.
  if (e.sub_j_runtime.is_unresolved()) e.sub_j_runtime = entity::sub_j_attachment_runtime_from_constructor(m.sub_j);
}

std::expected<std::pair<std::uint64_t, std::uint8_t>, Intro2Type47PublicationError> publish_authored_type47(
    const Type47PublicationInput& in, qel_formats::world_random::WorldRandom& random) {
  // The input holds a reference, so writes through e land in the caller's entity. Up to the commit
  // the function only reads, and a refusal there leaves both the entity and the random stream
  // unchanged.
  entity::Entity& e = in.entity;
  const AuthoredType47Record& r = in.record;
  // 1-3: the record's type and the type's record.
  if (r.entity_type != 47 && r.entity_type != 71) return refuse(Err::EntityIdentityMismatch);
  const bool variant = r.entity_type == 71;
  const Type47Form form = type47_form(variant);
  if (auto checked = authenticate_gunner_metadata(variant, in.metadata); !checked) return std::unexpected(checked.error());
  const ecs::EntityTypeRuntimeMetadata& m = in.metadata;
  // The four type slots must all name the form's model. The initial health is optional, and an
  // empty one compares unequal to the form's health and is refused here.
  if (m.model_slots != std::array<std::uint16_t, 4>{form.model, form.model, form.model, form.model} ||
      m.mass != TYPE47_MASS || (m.capability_flags & TYPE47_GUNNER_KIND) == 0 || m.initial_health != form.health) {
    return refuse(Err::MetadataMismatch);
  }
  // 4: the body is the record's.
  const std::uint64_t orientation = std::uint64_t{heading_word(e)} | std::uint64_t{e.attitude} << 16;
  // The orientation compares three 16-bit words packed from the low end: heading, then the low and
  // high halves of the attitude. Heading 0x4000 with attitude 0x00020001 packs to 0x200014000,
  // which matches a record posed as 0x4000, 1, 2.
  if (e.live != 1 || e.entity_type != r.entity_type || e.id != in.entity_id || e.authored_spawn_index != r.spawn_index ||
      (e.capability_flags & TYPE47_GUNNER_KIND) == 0 || !models_hold(e.model_slots, form.model) ||
      orientation != (r.orientation & RAW_POSITION_48)) {
    return refuse(Err::EntityIdentityMismatch);
  }
  // 5: nothing published yet.
  if (!freshly_constructed(e)) return refuse(Err::AlreadyPublished);
  // 6: the defaults the construction gave it.
  const auto* axis = e.actor_common_axis.known_value();
  const auto* drive = e.propulsion_runtime.known_value();
  const auto* health = e.health_state.known_value();
  if (axis == nullptr || axis->strict_axis_limit_raw != form.guard_radius || axis->raw_word_at_0x04 != form.word_b ||
      drive == nullptr || !*drive || (*drive)->phase != entity::sub_a_phase::UNCONSTRUCTED ||
      (*drive)->drive_scale_percent != static_cast<std::int32_t>(FULL_DRIVE) || health == nullptr ||
      *health != form.health) {
    return refuse(Err::MetadataMismatch);
  }
  // The caller's steering must equal the type's, the extras must be zero and both cohort entries
  // must agree; from here on cohort[0] stands for the pair.
  const auto* steering = m.steering.known_value();
  if (steering == nullptr || !*steering || **steering != in.steering || in.steering_extras != std::array<std::uint32_t, 2>{} ||
      in.cohort[0] != in.cohort[1]) {
    return refuse(Err::MetadataMismatch);
  }
  // 7: the runtimes it will hold.
  auto aim = from_authenticated_native_metadata(m, in.cohort[0]);
  if (!aim) return refuse(Err::MetadataMismatch);
  // The aim and the limb chain can fail to build, so both are made as locals before anything is
  // written and moved into the entity during the commit.
  auto chain = sub_h_external_frame::SubHRuntimeState::create(LIMB_RECORDS);
  if (!chain) return refuse(Err::SubHRuntimeUnavailable);
  // 8: the place it stands.
  if ((r.flags & ~AUTHORED_FLAG_BITS) != 0) return refuse(Err::MetadataMismatch);
  if (in.terrain == nullptr) return refuse(Err::Setup);
  // Missing terrain is an ordinary refusal, but a cell beyond the table stops the program, because
  // the commit indexes cells with it unchecked.
  if (r.cell >= in.terrain->cells.size()) qel_core::fatal_stop("type-47 terrain cell lies inside the attribute table");
  const terrain_queries::GridTerrain ground(*in.terrain);
  const std::optional<entity::RawPosition> placed = entity::type47_d4a0_immutable_anchor_raw(m, r.position_raw, &ground);
  if (!placed) return refuse(Err::MetadataMismatch);
  if (!m.initializer) qel_core::fatal_stop("authenticated initializer");

  // 9: the commit.
  std::uint32_t state = std::uint32_t{static_cast<std::uint8_t>(in.terrain->cells[r.cell][2] & TERRAIN_ATTRIBUTE_BIT)} << 9;
  // With the terrain bit set, no secondary flags and authored flags 0x00200000, the state becomes
  // 0x2000 | 0x00200000 | 0x06078801 = 0x0627A801. A nonzero secondary word of any value adds the
  // single bit 0x01000000, giving 0x0727A801.
  if (r.secondary_flags != 0) state |= SECONDARY_FLAG_BIT;
  state |= r.flags | STATE_BASE;
  const eb::StatePolicyBits policy = eb::translate_state_policy(m.initializer->state_policy);
  // The policy comes last so that it can clear bits of the base. Clearing precedes setting, so a
  // bit named in both ends up set.
  state = (state & ~policy.clear) | policy.set;
  e.state_flags = {state, 0xFFFFFFFFu};
  e.active_model = form.model;
  {
    const std::uint32_t drawn = random.next();
    // The drive is copied out before the assignment below, because the pointer leads into the very
    // field being replaced.
    entity::SubAPropulsionRuntime armed = **drive;
    armed.phase = entity::sub_a_phase::CONSTRUCTED;
    armed.target_speed_raw =
        ecs::RetailRuntimeValue<std::int32_t>::known(task_setup::wandering_speed(DRIVE_SCALE, drawn));
    armed.direction_multiplier = 1.0f;
    armed.drive_scale_percent = static_cast<std::int32_t>(FULL_DRIVE);
    e.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(armed);
  }
  e.sub_h_runtime = ecs::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::move(*chain));
  Type47SubDRecords sub_d;
  sub_d.cohort = in.cohort[0];
  sub_d.family = TYPE47_SUB_D_PUBLISHED;
  sub_d.owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  sub_d.runtime_set = true;
  e.type47_sub_d = sub_d;
  e.type47_aim = std::move(*aim);
  // One 48-bit value goes to the position, the immutable anchor and the construction record, so
  // the three agree at birth. It is the placed anchor, not the record's raw position.
  const std::uint64_t raw = placed->packed() & RAW_POSITION_48;
  e.set_position_raw(raw);
  e.type47_anchor = Type47ImmutableAnchor{0, raw};
  NativeType47Construction record;
  for (std::size_t i = 0; i < record.model_slots.size(); ++i) record.model_slots[i] = e.model_slots.value()[i];
  record.allocation_stamp = in.allocation_stamp;
  record.entity_id = in.entity_id;
  record.spawn_index = r.spawn_index;
  record.anchor_raw = raw;
  record.variant = variant;
  record.cohort = in.cohort[0];
  e.native_type47_construction = record;

  // 10-11: the first behaviour.
  const auto drawn = eb::select_initial_behavior(m.initializer->behavior_choices, eb::BehaviorRuleContext{},
                                                 eb::world_draw(random));
  // The body has been written and random words drawn by now. A refusal from here on does not undo
  // that, so a caller that needs the old body must pass in a copy, as publish_type47_spawn does.
  if (!drawn) return refuse(Err::Setup);
  if (!drawn->selection) return refuse(Err::BehaviorContextUnavailable);
  const eb::BehaviorProgram& program = *drawn->selection->program;
  auto context = eb::BehaviorContextRuntime::from_fresh_weighted_selection(program);
  if (!context) return refuse(Err::BehaviorContextUnavailable);
  // Both publications return their speeds and draws, which are not kept here. What counts is the
  // effect on the entity and the number of words taken from the random stream.
  if (program.class_id == eb::behavior_class::WANDER_NEAR_LOCATION) {
    publish_type47_wander_near(e, *context, m, random);
  } else if (program.class_id == eb::behavior_class::GUARD_LOCATION) {
    publish_type47_guard_location(e, *context, m, random);
  } else {
    return refuse(Err::Setup);
  }
  // 12: the choice recorded, the basis from the angle words, the published bit.
  e.initial_behavior = ecs::RetailOptional<eb::BehaviorSelection>::known(*drawn->selection);
  e.body_basis = hover::HoverBasis::from_angle_words(heading_word(e), static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  const std::uint32_t mask = e.state_flags.known_mask;
  // The published bit is added after the publication has merged its policy, so the merge cannot
  // clear it. Bits not covered by the known mask are stored as zero, and bit 4 is marked known
  // along with its value.
  e.state_flags = {(mask & e.state_flags.value) | PUBLISHED_MASK_BIT, mask | PUBLISHED_MASK_BIT};
  return std::pair{r.spawn_index, in.cohort[0]};
}

std::expected<void, std::string> publish_type47_spawn(const Type47SpawnBirth& b,
                                                      qel_formats::world_random::WorldRandom& random) {
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(b.spawn);
  // Everything happens on this copy, which replaces the body only after success. The random stream
  // is not copied: words drawn before a late refusal stay consumed.
  entity::Entity gunner = b.entity;
  prepare_type47_construction(gunner, b.metadata);
  const auto* steering = b.metadata.steering.known_value();
  // The cell index joins the high bytes of x and z: x 0x1234 and z 0x5678 give 0x1256. The
  // steering falls back to an empty descriptor when the type has none, and the publication then
  // refuses on the type's missing steering.
  const Type47PublicationInput input{
      .entity = gunner,
      .entity_id = b.entity_id,
      .record = {.entity_type = f.entity_type,
                 .spawn_index = f.spawn_index,
                 .flags = b.surface_bits,
                 .secondary_flags = f.initializer_word,
                 .orientation = std::uint64_t{f.pose[0]} | std::uint64_t{f.pose[1]} << 16 | std::uint64_t{f.pose[2]} << 32,
                 .position_raw = f.packed_position(),
                 .cell = static_cast<std::uint16_t>((f.x >> 8) << 8 | (f.z >> 8))},
      .terrain = b.terrain,
      .metadata = b.metadata,
      .allocation_stamp = b.allocation_stamp,
      .cohort = {b.sub_d_slot, b.sub_d_slot},
      .steering = steering != nullptr && *steering ? **steering : ecs::SubDSteeringDescriptor{},
      .steering_extras = {},
  };
  // A refused gunner leaves the body as it was.
  if (auto published = publish_authored_type47(input, random); !published) {
    return std::unexpected("Type47(" + std::string(debug_name(published.error())) + ")");
  }
  b.entity = std::move(gunner);
  return {};
}

// Checks a body against its type without regard to its task slots. The mode decides how identity
// is proved: modes 0 and 1 by a fixed range of spawn indexes, mode 2 by the construction record
// that the publication left. The first failed check decides the error kind, so reordering them
// changes what is reported.
std::expected<void, Type47SurfaceError> validate_common_publication_surface_identity(
    const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m, std::uint8_t mode) {
  if (e.live != 1) return surface(SurfaceKind::EntityUnavailable);
  const std::uint64_t index = e.authored_spawn_index;
  if (mode == 0 && (index < 11 || index > 13)) return surface(SurfaceKind::WrongSpawnIndex, static_cast<std::uint32_t>(index));
  if (mode == 1 && (index < 6 || index > 8)) return surface(SurfaceKind::WrongSpawnIndex, static_cast<std::uint32_t>(index));
  if (mode == 2 && (!e.native_type47_construction || !entity_authenticates(*e.native_type47_construction, e))) {
    return surface(SurfaceKind::ConstructionUnauthenticated);
  }
  // Type 71 is admitted in mode 2 alone; under the other modes it is reported as a wrong entity
  // type, with the type as the value.
  const bool variant = mode == 2 && e.entity_type == 71;
  if (e.entity_type != 47 && !variant) return surface(SurfaceKind::WrongEntityType, e.entity_type);
  const Type47Form form = type47_form(variant);
  // Mode 2 skips the model checks, having already matched the entity against its construction
  // record.
  if (mode != 2) {
    if (!models_hold(e.model_slots, TYPE47_MODEL)) return surface(SurfaceKind::WrongModelSlots);
    if (e.active_model != TYPE47_MODEL) return surface(SurfaceKind::WrongActiveModel);
  }
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr || axis->strict_axis_limit_raw != form.guard_radius || axis->raw_word_at_0x04 != form.word_b) {
    return surface(SurfaceKind::CommonAxisMismatch);
  }
  const auto* topology = m.topology.known_value();
  if (topology == nullptr || *topology != chase_target::type47_chase_topology()) return surface(SurfaceKind::TopologyMismatch);
  if (!m.initializer || m.initializer->raw_dword_at_0xc8 != static_cast<std::uint32_t>(form.guard_radius) ||
      m.initializer->raw_dword_at_0xcc != form.word_b || !choices_are_type47(*m.initializer)) {
    return surface(SurfaceKind::InitializerMismatch);
  }
  const auto* drive = m.propulsion.known_value();
  if (drive == nullptr || !*drive) return surface(SurfaceKind::DriveScaleMismatch);
  // A missing drive and a wrong base speed share one kind; the second also carries the speed that
  // was found.
  if ((*drive)->target_speed_base_raw != DRIVE_SCALE) {
    return surface(SurfaceKind::DriveScaleMismatch, (*drive)->target_speed_base_raw);
  }
  const std::uint32_t phase = entity::sub_a_phase_of(e.propulsion_runtime);
  if (phase == entity::sub_a_phase::ABSENT || phase == entity::sub_a_phase::UNSUPPORTED) {
    return surface(SurfaceKind::SubARuntimeUnresolved);
  }
  const auto* limbs = m.sub_h_descriptor.known_value();
  // The type's descriptor and the live chain must both have six entries, the count with which the
  // publication creates the chain.
  if (limbs == nullptr || !*limbs || (*limbs)->records.size() != LIMB_RECORDS) return surface(SurfaceKind::SubHDescriptorMismatch);
  const auto* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr || !*chain || (*chain)->nodes.size() != LIMB_RECORDS) return surface(SurfaceKind::SubHRuntimeMismatch);
  return {};
}

std::expected<void, Type47SurfaceError> validate_common_publication_surface(const entity::Entity& e,
                                                                           const ecs::EntityTypeRuntimeMetadata& m,
                                                                           std::uint8_t mode) {
  // Adds to the identity check that no task is installed yet. A fully published gunner fails here,
  // since its primary slot holds the wander task, and the error names the first occupied slot.
  if (auto checked = validate_common_publication_surface_identity(e, m, mode); !checked) return checked;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (!slot_is_fresh(e, slot)) return surface(SurfaceKind::TaskSlotOccupied, static_cast<std::uint32_t>(slot));
  }
  return {};
}

// Answers whether a gunner is in the aiming state reached from guarding: a live cohort, an
// AimAndFire task in the tertiary slot whose owner authenticates, and a context with style variant
// 1. Without a construction record, only type 47 with its own active model qualifies.
bool type47_guard_pursuing_graph_contract_authenticates(const entity::Entity& e) {
  const Type47Cohort cohort = live_type47_cohort(e);
  if (cohort == Type47Cohort::None) return false;
  if (!e.native_type47_construction && (e.entity_type != 47 || e.active_model != TYPE47_MODEL)) return false;
  const auto aim = e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!aim || task_family(e, ActorTaskSlot::Tertiary) != ActorTaskRuntimeFamily::AimAndFire) return false;
  if (!authenticate_live_owner(e, *aim, ActorTaskSlot::Tertiary, cohort, false)) return false;
  const eb::BehaviorContextRuntime* context = installed_context(e);
  const auto* style = context != nullptr ? context->active_style.audited() : nullptr;
  const auto* aux = context != nullptr ? context->auxiliary_word_at_0x0c.known_value() : nullptr;
  // The auxiliary word must be known and zero; an unknown word fails just as a nonzero one does.
  return style != nullptr && style->variant == 1 && aux != nullptr && *aux == 0;
}

bool type47_body_unpublished(const entity::Entity& body) { return freshly_constructed(body); }

}  // namespace qel_game::shared_type47
