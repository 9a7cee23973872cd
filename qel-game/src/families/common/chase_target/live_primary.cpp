/*
 * Reads the live world for a chase step and writes the actor's drive after it. A step first asks
 * for a usable target, which separates a target that is no longer there to chase from one whose
 * state word is too little known to judge. After a completed in-range frame the controller picks a
 * band from the x and z distances and sets the target speed, and in the near band the reversed
 * direction as well. Entities are looked up by id on each call, and no pointer to them is kept
 * between calls.
 */
#include "qel_game/families/common/chase_target/live_primary.hpp"

#include <fmt/format.h>

#include <utility>

namespace qel_game::chase_target::live_primary {

namespace {

constexpr std::uint32_t CHASE_DYING_BIT = 0x4000;
constexpr std::uint32_t CHASE_FAR_RAW = 1024;
constexpr std::uint32_t CHASE_CLOSING_RAW = 896;

// The first entity with `id` in store order (the first live one when
// `live_only`), through the store's id index: the index names the first with
// the id, and only a duplicate id behind a dead one needs the scan on.
const entity::Entity* first_with_id(const entity::EntityManager& manager, std::uint32_t id, bool live_only) {
  const entity::Entity* first = manager.find_entity(id);
  // With live_only off the first match is returned even when its live field is 0; actor lookups
  // rely on this, while target_snapshot insists on a live one.
  if (first == nullptr || !live_only || first->live != 0) return first;
  const std::span<const entity::Entity> entities = manager.entities();
  // The scan starts just behind the dead match, since the index already names the earliest entity
  // with this id.
  for (auto at = static_cast<std::size_t>(first - entities.data()) + 1; at < entities.size(); ++at) {
    if (entities[at].id == id && entities[at].live != 0) return &entities[at];
  }
  return nullptr;
}
entity::Entity* first_with_id(entity::EntityManager& manager, std::uint32_t id, bool live_only) {
  return const_cast<entity::Entity*>(first_with_id(std::as_const(manager), id, live_only));
}

// The Sub-A runtime state as the frame machine reads it: 0 resolved, 1 the
// speed unresolved, 2 none, 3 unreadable.
std::int32_t chase_sub_a_state(const entity::Entity& e) {
  const std::uint32_t phase = entity::sub_a_phase_of(e.propulsion_runtime);
  // Absent and unsupported runtimes must leave here, because the dereference below needs a known
  // and present value.
  if (phase == entity::sub_a_phase::ABSENT) return 2;
  if (phase == entity::sub_a_phase::UNSUPPORTED) return 3;
  const entity::SubAPropulsionRuntime& r = **e.propulsion_runtime.known_value();
  // Zero needs both a constructed phase and a known speed; any other remaining combination gives
  // 1.
  return phase == entity::sub_a_phase::CONSTRUCTED && r.target_speed_raw.is_known() ? 0 : 1;
}

}  // namespace

namespace detail {

entity::Entity* chase_actor(entity::EntityManager& manager, std::uint32_t actor_id) {
  return first_with_id(manager, actor_id, false);
}

std::string dropped_stop_line(std::uint32_t actor_id, std::string_view stop) {
  return fmt::format("chase of actor {}: the actor or its task went during the step, and the stop with it: {}",
                     actor_id, stop);
}

std::optional<ChaseTargetTransitionRequest> live_chase_transition(actor_task_owner::ActorTaskId task_id,
                                                                  std::uint32_t elapsed_ms,
                                                                  const ChaseTargetCallbackResult& result) {
  // The limit itself still counts as within the lifetime: 5000 ms asks for nothing, 5001 ms does.
  const bool expired = elapsed_ms > CHASE_TARGET_LIFETIME_MS;
  if (!result.tagged && !expired) return std::nullopt;
  // A tag and an expiry can fall in the same visit, and the request then carries both. On expiry
  // alone the tag stays empty.
  return ChaseTargetTransitionRequest{
      task_id,
      {result.tagged},
      {expired ? ActorTaskLifetimeStatus::OwnerTransitionDue : ActorTaskLifetimeStatus::WithinLifetime},
      actor_task_owner::ActorTaskSlot::Primary};
}

}  // namespace detail

std::expected<ChaseTargetSnapshot, ChaseUnresolved> target_snapshot(const entity::EntityManager& manager,
                                                                    std::uint32_t target_id) {
  const entity::Entity* target = first_with_id(manager, target_id, true);
  ChaseTargetSnapshot snapshot;
  // The default snapshot already says GONE and not present, so a missing target is an ordinary
  // answer and not an error.
  if (target == nullptr) return snapshot;
  const RetailStateWord word = target->state_flags;
  // The dying bit has to be known before the value is used, as a 0 there could otherwise just mean
  // unknown.
  if ((word.known_mask & CHASE_DYING_BIT) == 0) return std::unexpected(ChaseUnresolved{CHASE_TARGET_DYING_BIT});
  const RawPositionWords position = wander_near_location::unpack_position_words(target->position_raw());
  if ((word.value & CHASE_DYING_BIT) != 0) {
    snapshot.target_position = tagged_target_position(target_tag::DYING);
  } else if (word.value != 0) {
    // One set bit is enough to prove the word nonzero, so unknown bits elsewhere do not matter.
    snapshot.target_position = tagged_target_position(target_tag::USABLE, position);
  } else if (word.known_mask == 0xFFFFFFFFu) {
    // Zero counts as stateless only when all 32 bits are known. With a mask of 0x4000 and a value
    // of 0 the target is known not to be dying, yet another bit might be set, so the state is
    // reported as unresolved.
    snapshot.target_position = tagged_target_position(target_tag::STATELESS);
  } else {
    return std::unexpected(ChaseUnresolved{CHASE_TARGET_STATE});
  }
  // Dying and stateless targets are also present; callers must go by the tag to decide whether to
  // chase.
  snapshot.present = true;
  snapshot.state_word = word;
  snapshot.position_raw = position;
  snapshot.velocity_raw = entity::raw_velocity(*target);
  return snapshot;
}

std::expected<std::optional<ChaseTargetSnapshot>, ChaseUnresolved> usable_target(const entity::EntityManager& manager,
                                                                                   std::uint32_t target_id) {
  // Id 0 means no target, and it is answered before the store is searched.
  if (target_id == 0 || manager.entities().empty()) return std::nullopt;
  auto seen = target_snapshot(manager, target_id);
  if (!seen) return std::unexpected(seen.error());
  if (target_position_tag(seen->target_position) != target_tag::USABLE) return std::nullopt;
  return std::optional(std::move(*seen));
}

ChaseProximityBand chase_proximity_band(std::uint32_t dx, std::uint32_t dz) {
  // Either axis alone can push the result outward, and height plays no part. Distances of 1000 and
  // 100 give Closing, 1024 and 0 give Far, 895 and 895 give Near.
  if (dx >= CHASE_FAR_RAW || dz >= CHASE_FAR_RAW) return ChaseProximityBand::Far;
  if (dx >= CHASE_CLOSING_RAW || dz >= CHASE_CLOSING_RAW) return ChaseProximityBand::Closing;
  return ChaseProximityBand::Near;
}

// Every fault is returned before the first write, so a failed call leaves both the actor's runtime
// and the private state untouched.
std::expected<ChaseTargetCallbackResult, ChaseLiveFault> apply_post_mover_controller(entity::EntityManager& manager,
                                                                                     std::uint32_t actor_id,
                                                                                     std::uint32_t entity_type,
                                                                                     std::uint32_t target_id,
                                                                                     WanderNearPrivateState& state) {
  const entity::Entity* actor = first_with_id(manager, actor_id, false);
  if (actor == nullptr) return std::unexpected(ChaseLiveFault{ChaseActorMissing{}});
  const auto& rows = manager.type_metadata;
  // The bounds test must stay first, since it guards the indexing by entity type.
  if (entity_type >= rows.size() || rows[entity_type].topology.is_unresolved()) {
    return std::unexpected(ChaseLiveFault{ChaseUnresolved{CHASE_COMPONENT_TOPOLOGY}});
  }
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata = rows[entity_type];
  const auto& topology = *metadata.topology.known_value();
  // Types without Sub-H leave before the target is looked up, so a vanished target is a fault only
  // for types that have it.
  if (!topology.sub_h) return ChaseTargetCallbackResult::go_on();
  const RawPositionWords own = wander_near_location::unpack_position_words(actor->position_raw());
  // Takes the first entity with the id, live or not, so a target that died during the frame can
  // still set the band.
  const entity::Entity* target = first_with_id(manager, target_id, false);
  if (target == nullptr) return std::unexpected(ChaseLiveFault{ChaseUnresolved{CHASE_POST_MOVER_TARGET}});
  if (!topology.sub_a) return ChaseTargetCallbackResult::go_on();
  const RawPositionWords other = wander_near_location::unpack_position_words(target->position_raw());
  const ChaseProximityBand band = chase_proximity_band(
      task_callback::wrapped_axis_distance(static_cast<std::uint16_t>(own[0]), static_cast<std::uint16_t>(other[0])),
      task_callback::wrapped_axis_distance(static_cast<std::uint16_t>(own[2]), static_cast<std::uint16_t>(other[2])));
  // Closing keeps this speed of 1 and needs no propulsion descriptor; Far and Near take the type's
  // base speed and fail without one.
  std::int32_t speed = 1;
  if (band != ChaseProximityBand::Closing) {
    const auto* propulsion = metadata.propulsion.known_value();
    if (propulsion == nullptr || !*propulsion) {
      return std::unexpected(ChaseLiveFault{ChaseUnresolved{CHASE_SUB_A_DESCRIPTOR}});
    }
    // The base is taken as a signed 16-bit number before widening, so the bits FFFF give -1.
    speed = static_cast<std::int16_t>((*propulsion)->target_speed_base_raw);
  }
  entity::Entity* writable = first_with_id(manager, actor_id, false);
  if (writable == nullptr) return std::unexpected(ChaseLiveFault{ChaseActorMissing{}});
  const std::int32_t sub_a_state = chase_sub_a_state(*writable);
  if (sub_a_state != 0 && sub_a_state != 1)
    return std::unexpected(ChaseLiveFault{ChaseUnresolved{CHASE_SUB_A_RUNTIME}});
  entity::SubAPropulsionRuntime& runtime = **writable->propulsion_runtime.known_value();
  // Setting the phase along with a known speed makes chase_sub_a_state return 0 from now on, also
  // for an actor that came in with 1.
  runtime.phase = entity::sub_a_phase::CONSTRUCTED;
  runtime.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed);
  // Far and Closing change only the speed; the direction and its multiplier keep their earlier
  // values.
  if (band != ChaseProximityBand::Near)
    return ChaseTargetCallbackResult::go_on(ChaseTargetControllerWrite{speed, std::nullopt});
  // The direction is stored twice: here in the step's working state, which the tick writes back to
  // the task, and below in the actor's runtime.
  state.direction = -1;
  runtime.direction_multiplier = -1.0f;
  return ChaseTargetCallbackResult::go_on(ChaseTargetControllerWrite{speed, -1});
}

}  // namespace qel_game::chase_target::live_primary
