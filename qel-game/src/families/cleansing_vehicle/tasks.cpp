/*
 * Decides whether a cleansing vehicle goes curing or waits, and installs the decision in its
 * entity. A search for a neighbour feeds one weighted draw, and publish_selection then writes the
 * behaviour context, state bits, drive speed and tasks in that order. select_behavior and
 * select_with_candidates only choose, from entities handed in, while reselect searches the store,
 * chooses and publishes for a vehicle that already has a behaviour. All of them draw from the
 * caller's random stream, so the number and order of draws are part of the result.
 */
#include "qel_game/families/cleansing_vehicle/tasks.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::cleansing_vehicle::tasks {

namespace {

namespace gla = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = CleansingVehicleError::Kind;

std::unexpected<CleansingVehicleError> cvt_fail(Kind kind) { return std::unexpected(CleansingVehicleError::of(kind)); }

// Shared by the list search and the store search, so both look for the same kinds within the same
// radius.
constexpr gla::GuardLocationSearchContext CVT_SEARCH{.range = GUARD_RADIUS, .filter = GUARD_KIND_MASK};

// The search result has two layers: an outer failure means the search could not decide and ends
// here without a draw, while an empty inner value simply means that no neighbour was found.
VehicleResult<VehicleSelection> cvt_weighted_choice(const gla::GuardLocationSelection& found,
                                                    qel_formats::world_random::WorldRandom& random) {
  if (!found) return cvt_fail(Kind::NearbyEvidence);
  return choose_with_neighbour(found->has_value(), random);
}

bool cvt_axis_blocked(const Entity& vehicle) { return vehicle.actor_common_axis.is_unresolved(); }

}  // namespace

// The weight of "Stationary" decides with one draw: v = ((r >> 16) × (w + 1)) >> 16.
VehicleResult<VehicleSelection> choose_with_neighbour(bool neighbour, qel_formats::world_random::WorldRandom& random) {
  // With no neighbour the weight is 0, v is always 0 and 0 < 0 is false, so cleansing is certain.
  const std::uint32_t weight = neighbour ? STATIONARY_WEIGHT : 0;
  // The draw is taken even when the weight is 0, so the stream advances equally with or without a
  // neighbour.
  const std::uint64_t r = random.next() >> 16;
  // v runs from 0 to w. With w = 3, r = 32768 gives 2 and picks Stationary, while r = 49152 gives
  // 3 and picks cleansing. The 64-bit product cannot overflow.
  const std::uint64_t v = (r * (weight + 1)) >> 16;
  const std::size_t index = v < weight ? 0 : 1;
  const entity_behavior::BehaviorProgram* program =
      entity_behavior::behavior_program(index == 0 ? STATIONARY_PROGRAM : CLEANSING_PROGRAM);
  if (program == nullptr) return cvt_fail(Kind::Metadata);
  return VehicleSelection{program, index};
}

VehicleResult<VehicleSelection> select_with_candidates(const Entity& vehicle,
                                                       std::span<const gla::GuardLocationEntityRef> candidates,
                                                       qel_formats::world_random::WorldRandom& random) {
  // Tested before the search, so a blocked vehicle costs no random draw.
  if (cvt_axis_blocked(vehicle)) return std::unexpected(CleansingVehicleError::runtime("cleansing common axis"));
  const gla::GuardLocationEntityRef owner = gla::guard_location_entity_ref(vehicle);
  return cvt_weighted_choice(gla::select_guard_location_candidate({&owner, candidates, CVT_SEARCH}), random);
}

VehicleResult<VehicleSelection> select_behavior(const Entity& vehicle, std::span<const Entity> entities,
                                                const entity::EntityTypeRuntimeMetadata& metadata,
                                                qel_formats::world_random::WorldRandom& random) {
  if (auto checked = authenticate_metadata(metadata); !checked) return std::unexpected(checked.error());
  std::vector<gla::GuardLocationEntityRef> candidates;
  candidates.reserve(entities.size());
  for (const Entity& e : entities) {
    // Keeps the list in line with the LiveOnly walk that reselect uses.
    if (e.live == 1) candidates.push_back(gla::guard_location_entity_ref(e));
  }
  return select_with_candidates(vehicle, candidates, random);
}

VehicleResult<void> reselect(entity::EntityManager& manager, std::uint32_t id,
                             qel_formats::world_random::WorldRandom& random) {
  // Must come first: the dereference of find_entity below relies on it.
  if (!allocation_authenticates(manager, id)) return cvt_fail(Kind::Allocation);
  Entity& e = *manager.find_entity(id);
  const entity::RetailStateWord state = e.state_flags;
  // An unknown bit is not read as clear; without knowing whether the vehicle is attached, neither
  // skipping nor choosing would be justified.
  if ((state.known_mask & vehicle_bit::ATTACHED) == 0) {
    return std::unexpected(CleansingVehicleError::runtime("task-result suppression"));
  }
  // An attached vehicle keeps its behaviour and this counts as success. It returns before the
  // dying bit is looked at and before any draw.
  if ((state.value & vehicle_bit::ATTACHED) != 0) return {};
  if ((state.known_mask & vehicle_bit::DYING) == 0) return cvt_fail(Kind::Graph);
  if ((state.value & vehicle_bit::DYING) != 0) return cvt_fail(Kind::UnsupportedDeath);
  const auto* current = e.behavior_context.known_value();
  if (current == nullptr || !*current) return cvt_fail(Kind::Graph);
  const entity::EntityTypeRuntimeMetadata* metadata = vehicle_metadata(manager);
  if (metadata == nullptr) return cvt_fail(Kind::Metadata);
  if (auto checked = authenticate_metadata(*metadata); !checked) return checked;

  // Repeated here because this path searches the store directly and does not pass through
  // select_with_candidates.
  if (cvt_axis_blocked(e)) return std::unexpected(CleansingVehicleError::runtime("cleansing common axis"));
  const gla::GuardLocationEntityRef owner = gla::guard_location_entity_ref(e);
  const VehicleResult<VehicleSelection> chosen = cvt_weighted_choice(
      gla::select_guard_location_candidate_in_store(manager, owner, CVT_SEARCH, gla::GuardLocationStoreWalk::LiveOnly),
      random);
  if (!chosen) return std::unexpected(chosen.error());
  // The new context is derived from the current one; publish_selection accepts it only with style
  // table index 0 and a descriptor for the chosen program.
  const auto context = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
      **current, *chosen->program, 0, chosen->program->initial_style);
  if (!context) return cvt_fail(Kind::Graph);
  return publish_selection(e, *metadata, *chosen->program, *context, random);
}

// The behaviour and state bits are written before the drive and metadata are examined, so after an
// error from those later steps the entity is no longer as it was.
VehicleResult<void> publish_selection(Entity& e, const entity::EntityTypeRuntimeMetadata& metadata,
                                      const entity_behavior::BehaviorProgram& program,
                                      const entity_behavior::BehaviorContextRuntime& context,
                                      qel_formats::world_random::WorldRandom& random) {
  // 1. and 2. The behaviour.
  const bool stationary = program.class_id == STATIONARY_PROGRAM;
  if ((!stationary && program.class_id != CLEANSING_PROGRAM) || context.descriptor.program() == nullptr ||
      *context.descriptor.program() != program || context.style_table_index_raw_at_0x10 != 0) {
    return cvt_fail(Kind::Graph);
  }
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);

  // 3. The program's state policy.
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(program);
  e.state_flags.known_mask |= policy.set | policy.clear;
  // Clearing comes before setting, so a bit in both masks ends up set, and unknown bits read 0.
  // Known 0x1, value 0x1, set 0x4 and clear 0x1 give known 0x5 and value 0x4.
  e.state_flags.value = e.state_flags.known_mask & ((e.state_flags.value & ~policy.clear) | policy.set);

  // 4. The drive must stand built or still to be built.
  const auto* drive = e.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive || (*drive)->phase > entity::sub_a_phase::UNCONSTRUCTED) {
    return std::unexpected(CleansingVehicleError::runtime("cleansing Sub-A allocation"));
  }

  // 5. A waiting vehicle keeps no other task.
  if (stationary) {
    e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  }

  // 6. and 7. The drive speed.
  const auto* topology = metadata.topology.known_value();
  const auto* sub_a = metadata.propulsion.known_value();
  if (topology == nullptr || !topology->sub_a || sub_a == nullptr || !*sub_a) return cvt_fail(Kind::Graph);
  if (topology->sub_h) qel_core::fatal_stop("Type49 has no H");
  const std::uint16_t base = (*sub_a)->target_speed_base_raw;
  // Each call takes one draw and also marks the drive as constructed, which completes one that was
  // still unbuilt.
  const auto set_speed = [&] {
    entity::SubAPropulsionRuntime& runtime = **e.propulsion_runtime.known_value();
    runtime.target_speed_raw =
        entity_collision_state::RetailRuntimeValue<std::int32_t>::known(draw_target_speed(base, random));
    runtime.phase = entity::sub_a_phase::CONSTRUCTED;
    runtime.direction_multiplier = 1.0f;
  };
  set_speed();

  // 8. The tasks.
  if (stationary) {
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>(Class0TimerTaskState{}));
    return {};
  }
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::TerrainCleansing>(DefecateMorbexTerrainTaskState{}));
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  // The second draw replaces the speed set above. A cleansing vehicle thus uses two speed draws
  // and a stationary one uses one; dropping either call would shift every later result of the
  // stream.
  set_speed();
  CleansingMovementTaskState drive_task;
  const entity::RawPosition at = entity::raw_position(e);
  // The first target is the vehicle's own position. x and z are narrowed to signed 16 bits, so a
  // raw 40000 becomes -25536, while y is passed without a cast.
  drive_task.target.target_position_raw = {static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)};
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CleansingLandscape>(drive_task));
  return {};
}

}  // namespace qel_game::cleansing_vehicle::tasks
