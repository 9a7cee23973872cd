/*
 * Gates, starts and advances a type-17 actor's pursuit of beacons. Validation comes first: the
 * shared checks cover the actor and its type's metadata, and the owner checks add the behaviour
 * context, the axis and the task slots. Publishing installs the variant 0 context and two tasks,
 * and returns an owner holding their ids. Each acquisition frame rechecks that owner, scores
 * beacons and, on a win, replaces context and tasks with the variant 1 set. The pose commit then
 * writes one frame's motion into the entity. Random draws kept as evidence are read ahead on a
 * copy of the generator, so the caller's generator is advanced by the calls that do the work.
 */
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/follow_beacons.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/population/environment.hpp"

namespace qel_game::type17_follow_beacons_live {

namespace {

// Leaves `planned` at 0 and `axis` empty; refusals that need either one build the error
// themselves.
std::unexpected<Type17FollowValidationError> refused(Type17FollowValidationError::Kind kind, std::uint64_t actual = 0) {
  return std::unexpected(Type17FollowValidationError{.kind = kind, .actual = actual});
}

// The axis the actor holds while acquiring: its radius, and the type's kinds,
// the beacons' (from the first scan on) or the people's.
bool acquiring_axis(const entity_collision_state::CommonAxisDescriptor& axis) {
  // The word is compared whole, not as a mask, so 0x100 passes and 0x103 does not. Accepting the
  // beacons' kinds matters because an acquisition frame that finds no winner leaves the axis at
  // 0x100, and the next frame must still pass this check.
  const std::uint16_t k = axis.raw_word_at_0x04;
  return axis.strict_axis_limit_raw == TYPE17_AXIS_RADIUS &&
         (k == TYPE17_AXIS_KINDS || k == BEACON_KINDS || k == PEOPLE_KINDS);
}
bool following_axis(const entity_collision_state::CommonAxisDescriptor& axis) {
  return axis.strict_axis_limit_raw == TYPE17_AXIS_RADIUS && axis.raw_word_at_0x04 == BEACON_KINDS;
}

// The actor's axis: clear of its retained flag, then as `holds` wants it.
template <class Holds>
FollowCheck check_axis(const entity::Entity& e, Holds&& holds) {
  using K = Type17FollowValidationError::Kind;
  const auto* axis = e.actor_common_axis.known_value();
  // An unresolved axis gets its own kind, while a resolved but wrong one is returned inside the
  // error so the caller can see what was held.
  if (axis == nullptr) return refused(K::ActorCommonAxisDescriptorUnresolved);
  if (!holds(*axis))
    return std::unexpected(Type17FollowValidationError{.kind = K::UnexpectedActorCommonAxisDescriptor, .axis = *axis});
  return {};
}

// The entity's behaviour context, resolved and present.
std::expected<const entity_behavior::BehaviorContextRuntime*, Type17FollowValidationError> context_of(
    const entity::Entity& e) {
  using K = Type17FollowValidationError::Kind;
  // Two layers are unwrapped here: a null pointer means the value is not known, and an empty
  // optional behind it means it is known to be missing. Each has its own error kind. The returned
  // pointer looks into the entity, so it must not be used after the context is reassigned.
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr) return refused(K::BehaviorContextUnresolved);
  if (!*known) return refused(K::BehaviorContextAbsent);
  return &**known;
}

// The state in `slot` when the slot holds task `id` with a state of `F`.
template <actor_task_dispatcher::ActorTaskRuntimeFamily F>
const auto* slot_state(const entity::Entity& e, actor_task_owner::ActorTaskSlot slot,
                       actor_task_owner::ActorTaskId id) {
  // An empty slot compares unequal to every id, including 0. A task of the right family under
  // another id is refused too, which is how a replaced task is noticed.
  const auto held = e.actor_tasks.task_in_slot(slot);
  const auto* state = held == id ? e.actor_task_state(slot) : nullptr;
  return state != nullptr ? state->get_if<F>() : nullptr;
}

// Tests whether a task is present, not its id, so a task whose id is 0 still counts as holding the
// slot.
bool slot_empty(const entity::Entity& e, actor_task_owner::ActorTaskSlot slot) {
  return !e.actor_tasks.task_in_slot(slot);
}

}  // namespace

// The first failing check decides the reported kind, so reordering changes what callers see.
// Several checks also guard later dereferences: the initializer must exist before its axis words
// are read, and the drive and chain must be present before callers unwrap them without testing
// again.
FollowCheck validate_shared_type17_follow_state(const entity::Entity& e, const EntityTypeRuntimeMetadata& m) {
  using K = Type17FollowValidationError::Kind;
  if (e.live != 1) return refused(K::EntityInactive);
  if (e.entity_type != TYPE17) return refused(K::UnexpectedEntityType, e.entity_type);
  if (!m.initializer || m.initializer->behavior_choices.empty()) return refused(K::MissingInitializer);
  // This is the type's own axis, which stays (2560, 3) as a requirement even after the actor's
  // live axis has turned to beacons.
  if (m.initializer->raw_dword_at_0xc8 != static_cast<std::uint32_t>(TYPE17_AXIS_RADIUS) ||
      m.initializer->raw_dword_at_0xcc != TYPE17_AXIS_KINDS) {
    return refused(K::UnexpectedMetadataCommonAxisDescriptor);
  }
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return refused(K::ComponentTopologyUnresolved);
  if (*topology != intro2_type17::native::type17_topology()) return refused(K::UnexpectedComponentTopology);
  const auto* drive = m.propulsion.known_value();
  if (drive == nullptr) return refused(K::SubADescriptorUnresolved);
  if (!*drive) return refused(K::SubADescriptorAbsent);
  if ((*drive)->target_speed_base_raw != TYPE17_SPEED_BASE) {
    // The reported value keeps the low 16 bits, so a base of -1 would show as 65535.
    return refused(K::UnexpectedSubATargetSpeedBase, static_cast<std::uint16_t>((*drive)->target_speed_base_raw));
  }
  const auto* limbs = m.sub_h_descriptor.known_value();
  if (limbs == nullptr) return refused(K::SubHDescriptorUnresolved);
  if (!*limbs) return refused(K::SubHDescriptorAbsent);
  if ((*limbs)->records.size() != TYPE17_LIMB_NODES)
    return refused(K::UnexpectedSubHDescriptorRecordCount, (*limbs)->records.size());
  const auto* running = e.propulsion_runtime.known_value();
  if (running == nullptr) return refused(K::SubARuntimeUnresolved);
  if (!*running) return refused(K::SubARuntimeAbsent);
  const auto* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr) return refused(K::SubHRuntimeUnresolved);
  if (!*chain) return refused(K::SubHRuntimeAbsent);
  if ((*chain)->nodes.size() != TYPE17_LIMB_NODES)
    return refused(K::UnexpectedSubHRuntimeRecordCount, (*chain)->nodes.size());
  // Only resolution is tested here. The accepted values differ between acquiring and following, so
  // each caller applies its own axis rule afterwards.
  if (e.actor_common_axis.is_unresolved()) return refused(K::ActorCommonAxisDescriptorUnresolved);
  return {};
}

FollowCheck validate_named_follow_context(const entity_behavior::BehaviorContextRuntime& context, std::uint32_t variant,
                                          std::optional<std::uint32_t> target) {
  // Any of the three lookups may come back null; the chain below tests them before dereferencing,
  // so a context without a program, or a class or style missing from the catalogue, ends as a
  // refusal.
  const auto* program = context.descriptor.program();
  const auto* audited = entity_behavior::audited_behavior_program(FOLLOW_BEACONS_CLASS);
  const auto* style = entity_behavior::audited_behavior_style(FOLLOW_BEACONS_CLASS, static_cast<std::uint8_t>(variant));
  // A context names the catalogue's own program as a rule: the same record
  // needs no comparison field by field.
  const bool named = program != nullptr && audited != nullptr && style != nullptr &&
                     (program == audited || *program == *audited) &&
                     context.style_table_index_raw_at_0x10 == variant && context.active_style.audited() != nullptr &&
                     *context.active_style.audited() == *style;
  // Without a target the handle is not looked at. With one, the context must hold that same handle
  // as a known value; an unresolved handle does not match.
  const bool targeted =
      !target || context.target_handle_at_0x08 ==
                     entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(*target);
  if (!named || !targeted) return refused(Type17FollowValidationError::Kind::UnexpectedBehaviorContext);
  return {};
}

FollowCheck validate_acquiring_owner(const Type17FollowBeaconsAcquiringOwner& owner, const entity::Entity& e,
                                     const EntityTypeRuntimeMetadata& m) {
  using K = Type17FollowValidationError::Kind;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  // Identity is tested first, so an owner paired with another actor is reported as a mismatch
  // rather than as whatever state that actor happens to be in.
  if (owner.entity_id != e.id) {
    return std::unexpected(
        Type17FollowValidationError{.kind = K::OwnerRuntimeMismatch, .planned = owner.entity_id, .actual = e.id});
  }
  if (auto shared = validate_shared_type17_follow_state(e, m); !shared) return shared;
  const auto context = context_of(e);
  if (!context) return std::unexpected(context.error());
  // No target is passed, so a handle left in the acquiring context neither helps nor hurts.
  if (auto named = validate_named_follow_context(**context, ACQUIRING_VARIANT, std::nullopt); !named) return named;
  if (auto axis = check_axis(e, acquiring_axis); !axis) return axis;
  // Both tasks must match by slot, id and family. All three slot failures share one kind, so the
  // error does not tell which slot changed.
  if (slot_state<ActorTaskRuntimeFamily::SharedRetarget>(e, ActorTaskSlot::Primary, owner.primary_task_id) == nullptr ||
      slot_state<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(e, ActorTaskSlot::Secondary,
                                                                  owner.secondary_task_id) == nullptr ||
      !slot_empty(e, ActorTaskSlot::Tertiary)) {
    return refused(K::TaskLeaseChanged);
  }
  return {};
}

FollowCheck validate_following_owner(const Type17FollowBeaconsFollowingOwner& owner, const entity::Entity& e,
                                     const EntityTypeRuntimeMetadata& m) {
  using K = Type17FollowValidationError::Kind;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  if (auto shared = validate_shared_type17_follow_state(e, m); !shared) return shared;
  const auto context = context_of(e);
  if (!context) return std::unexpected(context.error());
  if (auto named = validate_named_follow_context(**context, FOLLOWING_VARIANT, owner.target_handle); !named)
    return named;
  if (auto axis = check_axis(e, following_axis); !axis) return axis;
  const auto* following =
      slot_state<ActorTaskRuntimeFamily::FollowBeaconsFollowing>(e, ActorTaskSlot::Primary, owner.primary_task_id);
  // The beacon is recorded twice, in the context and in the task's private state, and both must
  // equal the owner's handle. Code that retargets the actor has to update the two together with
  // the owner.
  if (following == nullptr || following->private_state.tracked_entity_handle != owner.target_handle ||
      !slot_empty(e, ActorTaskSlot::Secondary) || !slot_empty(e, ActorTaskSlot::Tertiary)) {
    return refused(K::TaskLeaseChanged);
  }
  return {};
}

// The checks run on the `context` argument, not on the one the actor holds, so an actor whose own
// context is absent or unresolved can still be published.
std::expected<Type17FollowAcquiringPublication, Type17FollowValidationError> publish_type17_follow_beacons_acquiring(
    entity::Entity& e, const entity_behavior::BehaviorContextRuntime& context, const EntityTypeRuntimeMetadata& m,
    qel_formats::world_random::WorldRandom& random) {
  using actor_task_owner::ActorTaskSlot;
  // 1. Everything is checked before the first write.
  if (auto shared = validate_shared_type17_follow_state(e, m); !shared) return std::unexpected(shared.error());
  if (auto axis = check_axis(e, acquiring_axis); !axis) return std::unexpected(axis.error());
  if (auto named = validate_named_follow_context(context, ACQUIRING_VARIANT, std::nullopt); !named) {
    return std::unexpected(named.error());
  }
  // 2. The context, and only known state bits.
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  e.state_flags.value &= e.state_flags.known_mask;
  // 3. to 6. The two tasks, a speed drawn before each.
  auto* drive = &**e.propulsion_runtime.known_value();
  // The shared check above proved both layers present for the drive and the chain. The pointers
  // refer to the actor's own runtimes, not to copies.
  auto* chain = &**e.sub_h_runtime.known_value();
  const std::int32_t base = task_setup::sub_a_base_speed(m);
  // Reads the coming draws on a copy, leaving `random` for the setup to advance. The evidence
  // matches the speeds really drawn only while the setup makes these two draws first and in this
  // order; a draw added before or between them would break the record.
  qel_formats::world_random::WorldRandom ahead = random;
  std::array<Type17FollowGenericConstructorEvidence, 2> draws{};
  for (auto& draw : draws) {
    const std::uint32_t state = ahead.next();
    // The speed uses the full draw, while the evidence keeps its upper half: 0x12345678 is stored
    // as 0x1234.
    draw = {static_cast<std::uint32_t>(task_setup::wandering_speed(base, state)), state >> 16};
  }
  const follow_beacons::FollowBeaconsSetupFacts facts{
      .position_raw = wander_near_location::unpack_position_words(e.position_raw()),
      .metadata = m,
      .sub_a_runtime = drive,
      .sub_h_chain = chain};
  // The context and state word are already written, so a failure here can no longer be returned as
  // a refusal that changed nothing; it stops the program instead.
  if (!follow_beacons::apply_follow_beacons_acquiring_task_setup(e.actor_tasks, facts, random)) {
    qel_core::fatal_stop("authenticated type-17 Follow metadata must prepare variant zero");
  }
  // 7. and 8. Both slots hold their new tasks.
  const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) qel_core::fatal_stop("successful variant-zero setup published Primary");
  const auto secondary = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!secondary) qel_core::fatal_stop("successful variant-zero setup published Secondary");
  return Type17FollowAcquiringPublication{{*primary, *secondary, e.id}, draws};
}

Type17FollowAcquisition acquire_and_handoff(const Type17FollowBeaconsAcquiringOwner& owner,
                                            entity::EntityManager& store, const EntityTypeRuntimeMetadata& m,
                                            qel_formats::world_random::WorldRandom& random) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  using Failure = std::unexpected<Type17FollowAcquisitionError>;
  entity::Entity* actor = store.find_entity(owner.entity_id);
  if (actor == nullptr) {
    // No entity was found, so `actual` stays 0 while `planned` names the id that was sought.
    return Failure(Type17FollowValidationError{.kind = Type17FollowValidationError::Kind::OwnerRuntimeMismatch,
                                               .planned = owner.entity_id});
  }
  // 1. The owner still fits its actor; nothing is written before.
  if (auto valid = validate_acquiring_owner(owner, *actor, m); !valid) return Failure(valid.error());
  // 3. and 4. The axis and the acquisition's filter turn to beacons.
  actor->actor_common_axis =
      entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
          {TYPE17_AXIS_RADIUS, BEACON_KINDS});
  // Looks the task up by id, where the owner check went by slot. The scan must see the new filter,
  // so it is set before the pick.
  auto* acquisition = actor->actor_tasks.state_mut(owner.secondary_task_id);
  auto* scan = acquisition != nullptr ? acquisition->get_if<ActorTaskRuntimeFamily::FollowBeaconAcquisition>() : nullptr;
  if (scan == nullptr) return Failure(Type17FollowValidationError{.kind = Type17FollowValidationError::Kind::TaskLeaseChanged});
  scan->filter_raw = BEACON_KINDS;
  const std::uint32_t range = scan->route_range;
  // 5. and 6. The best beacon in range; none while no score above 0 was met.
  auto picked = follow_beacons::live_acquisition::pick_follow_beacon(store, *actor, range, random);
  if (!picked) return Failure(picked.error());
  // This is a success with nothing handed over: context and tasks stay for the next frame, while
  // the axis and filter remain turned to beacons. A score of exactly 0 does not win.
  if (picked->score <= 0) return std::optional<Type17FollowHandedOff>{};
  if (!picked->id) qel_core::fatal_stop("a positive best score always writes its target");
  const std::uint32_t beacon = *picked->id;
  // 7. The following context, style 1, naming the beacon.
  const auto* program = entity_behavior::audited_behavior_program(FOLLOW_BEACONS_CLASS);
  const auto* style = entity_behavior::audited_behavior_style(FOLLOW_BEACONS_CLASS, FOLLOWING_VARIANT);
  // This refers into the context about to be replaced, so the new one is built completely before
  // the assignment. The choice list source and auxiliary word carry over from it unchanged.
  const auto& current = **actor->behavior_context.known_value();
  const std::optional<entity_behavior::BehaviorContextRuntime> following =
      program == nullptr || style == nullptr
          ? std::nullopt
          : entity_behavior::BehaviorContextRuntime::named_audited(
                *program, FOLLOWING_VARIANT, current.choice_list_source,
                entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(beacon),
                current.auxiliary_word_at_0x0c, *style);
  // Reached when the catalogue lacks the class or style, or when the context could not be built
  // from them.
  if (!following) qel_core::fatal_stop("canonical Follow Beacons variant-one context");
  actor->behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*following);
  // 8. and 9. One draw, the following speed, and the following task.
  qel_formats::world_random::WorldRandom ahead = random;
  // Read on a copy again, before the installation below moves `random` on.
  const std::uint32_t draw = ahead.next();
  const std::int32_t base = task_setup::sub_a_base_speed(m);
  // A true result means failure here, the reverse of the acquiring setup's return value.
  if (follow_beacons::live_acquisition::install_following(*actor, m, *following, beacon, random)) {
    qel_core::fatal_stop("authenticated type-17 Follow metadata must prepare variant one");
  }
  const auto primary = actor->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!primary) qel_core::fatal_stop("successful variant-one setup published Primary");
  // Read after the installation, so it reports the speed now in force rather than the walking
  // speed computed from the draw. An unresolved speed is reported as 0.
  const entity::SubAPropulsionRuntime& drive = **actor->propulsion_runtime.known_value();
  const auto* speed = drive.target_speed_raw.known_value();
  return std::optional<Type17FollowHandedOff>{Type17FollowHandedOff{
      .generic = {static_cast<std::uint32_t>(task_setup::wandering_speed(base, draw)), draw >> 16},
      .final_sub_a_target_speed_raw = speed != nullptr ? static_cast<std::uint32_t>(*speed) : 0,
      .target_id = beacon,
      .primary_task_id = *primary,
      .entity_id = actor->id,
  }};
}

void commit_type17_follow_pose(entity::Entity& e, std::uint64_t position_raw, hover::RawVelocity velocity_raw,
                               std::int32_t heading_word,
                               const std::optional<entity::SubAPropulsionRuntime>& sub_a_update,
                               std::uint32_t elapsed_micros) {
  namespace fm = qel_formats::fixed_math;
  e.heading = native_ground_actor::world::stored_heading(heading_word);
  // Attitude packs two words: 0x00020001 gives pitch 1 and roll 2.
  const auto pitch = static_cast<std::uint16_t>(e.attitude);
  const auto roll = static_cast<std::uint16_t>(e.attitude >> 16);
  // The basis takes the low 16 bits of the heading word, so 65541 and 5 give the same orientation.
  e.body_basis = hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(heading_word), pitch, roll);
  e.physical_body_matrix = 0;
  e.set_position_raw(position_raw);
  // A 200,000 µs frame counts as 125,000 for gravity and damping, which limits how much one long
  // frame can change the velocity.
  const std::int64_t t = std::min(elapsed_micros, POSE_FRAME_CAP_MICROS);
  // A mass of 0 counts as 1, which keeps the damping division below from dividing by zero.
  const std::int64_t mass = e.mass == 0 ? 1 : e.mass;
  // Gravity acts on component 1 alone and before damping, so the damping also covers the speed
  // just gained. At the cap it takes off 125000 * 3 / 2048 = 183; the integer division gives 0 for
  // frames shorter than 683 µs.
  velocity_raw[1] = fm::wrap_cast<std::int16_t>(std::int64_t{velocity_raw[1]} - t * 3 / 2048);
  // The damping factor is in 1/32768 units and shrinks as mass grows. With mass 10 at the cap it
  // is 375000 / 80 = 4687, about a seventh of the velocity.
  const std::int64_t k = t * 3 / (mass * 8);
  // The product is floored, so signs are not treated alike: with a factor of 4687, 1000 loses 143
  // and becomes 857, while -1000 becomes -856. A velocity of -1 decays to 0, but 1 stays at 1.
  for (std::int16_t& v : velocity_raw) v = fm::wrap_cast<std::int16_t>(v - fm::floor_shr(std::int64_t{v} * k, 15));
  entity::set_velocity_raw(e, velocity_raw);
  // Without an update the drive already stored in the entity stays as it is.
  if (sub_a_update) {
    e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(*sub_a_update);
  }
  // Runs last, once the new pose, velocity and drive are stored, and receives the whole elapsed
  // time rather than the capped one.
  entity::commit_known_common_master_motion(e, elapsed_micros);
}
}  // namespace qel_game::type17_follow_beacons_live
