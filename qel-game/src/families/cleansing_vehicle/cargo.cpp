/*
 * Takes a cleansing vehicle through attachment to a carrier and release from it. Each direction
 * has a plan that reads the entity and a commit that changes it. The relation check comes first:
 * its snapshot feeds the release plan, and the release plan carries the drop point, guard result
 * and terrain basis to the commit. Planning a release reports a bad relation as an error value,
 * while a commit stops the program on a broken graph, with no rollback of what it has already
 * written. Both commits take the world's random generator, so their order affects later draws.
 */
#include "qel_game/families/cleansing_vehicle/cargo.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/cleansing_vehicle/tasks.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/world_fx/raw_units.hpp"
#include "qel_game/world_fx/terrain_crater.hpp"

namespace qel_game::cleansing_vehicle::cargo {

namespace {

namespace gla = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = CleansingVehicleError::Kind;

constexpr std::string_view CVC_CARRYING_GRAPH = "preflighted Type49 carrying graph";
// The state bits a released vehicle will carry: the mask gains these, the
// word keeps what this mask lets through and gains the attached bit and 0x80000.
constexpr std::uint32_t CVC_RELEASE_MASK = 0x20091800;
// The exact complement of CVC_RELEASE_MASK: the five bits the release decides are dropped from the
// old word and the rest pass. Change the two constants together.
constexpr std::uint32_t CVC_RELEASE_KEEP = 0xdff6e7ff;
// Its 0x800 lets that bit survive the AND with the known mask even when the vehicle's word did not
// know it.
constexpr std::uint32_t CVC_RELEASE_ADD = 0x20001800;

// The unexpected value converts to any VehicleResult, so functions with different result types
// share this helper.
std::unexpected<CleansingVehicleError> cvc_fail(Kind kind) { return std::unexpected(CleansingVehicleError::of(kind)); }

}  // namespace

// Checks run from the vehicle to the carrier, then the behaviour, then the type, and the first
// failure decides the error. Nothing is written to the store.
VehicleResult<BehaviorSnapshot> relation_owner(const entity::EntityManager& manager, std::uint32_t vehicle_id,
                                               std::uint32_t carrier_id) {
  // Must come first: the next line dereferences the lookup without a null check.
  if (!allocation_authenticates(manager, vehicle_id)) return cvc_fail(Kind::Allocation);
  const Entity& vehicle = *manager.find_entity(vehicle_id);
  const Entity* carrier = manager.find_entity(carrier_id);
  // An unknown bit counts as a failure: each LOCAL_LIVING bit has to be known and clear.
  const bool local_living = (vehicle.state_flags.known_mask & vehicle_bit::LOCAL_LIVING) == vehicle_bit::LOCAL_LIVING &&
                            (vehicle.state_flags.value & vehicle_bit::LOCAL_LIVING) == 0;
  const bool local_carrier = carrier != nullptr && carrier->live == 1 &&
                             (carrier->state_flags.known_mask & vehicle_bit::REMOTE) != 0 &&
                             (carrier->state_flags.value & vehicle_bit::REMOTE) == 0;
  if (!local_living || !local_carrier) {
    return std::unexpected(CleansingVehicleError::runtime("local living cleansing relation"));
  }
  BehaviorSnapshot snapshot;
  // Fills in the mode as well as returning the program.
  snapshot.program = running_program(vehicle, &snapshot.mode);
  if (snapshot.program == nullptr) return cvc_fail(Kind::Graph);
  const entity::EntityTypeRuntimeMetadata* metadata = vehicle_metadata(manager);
  if (metadata == nullptr) return cvc_fail(Kind::Metadata);
  if (auto checked = authenticate_metadata(*metadata); !checked) return std::unexpected(checked.error());
  // Dereferences twice with no check of its own, so it has to stay behind the program check above.
  snapshot.context = **vehicle.behavior_context.known_value();
  return snapshot;
}

// Never fails: an unknown or empty context, or a style that is not audited, gives `apply` false,
// and the commit then does nothing.
AttachPlan attach_plan(const Entity& vehicle, std::uint32_t carrier_id, const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto* known = vehicle.behavior_context.known_value();
  const entity_behavior::BehaviorStyle* style = known != nullptr && *known ? (*known)->active_style.audited() : nullptr;
  return {vehicle.id, carrier_id, metadata, style != nullptr && style->frame_address == CLEANSING_STYLE};
}

// Writes neither the carrier id nor the attached bit; the caller sets those. With `apply` false it
// returns before touching the entity or taking a random draw.
void commit_attach(Entity& e, AttachPlan plan, qel_formats::world_random::WorldRandom& random) {
  if (!plan.apply) return;
  // 1. to 3. The carried mode of "Cleansing Landscape".
  const auto* current = e.behavior_context.known_value();
  if (current == nullptr || !*current) qel_core::fatal_stop(CVC_CARRYING_GRAPH);
  const std::uint32_t mask = e.state_flags.known_mask;
  e.state_flags.known_mask = mask | vehicle_bit::CARGO_CLEARED;
  // ANDing with the old mask also zeroes value bits that were never known: mask 0x3 and value 0x7
  // leave at most 0x3. The cargo bit ends up known and clear.
  e.state_flags.value = e.state_flags.value & mask & ~vehicle_bit::CARGO_CLEARED;
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(CLEANSING_PROGRAM);
  const entity_behavior::BehaviorStyle* carried = entity_behavior::audited_behavior_style(CLEANSING_PROGRAM, 1);
  if (program == nullptr || carried == nullptr) qel_core::fatal_stop(CVC_CARRYING_GRAPH);
  // The new context is derived from the old one, so the field is overwritten only after this has
  // succeeded.
  const auto context = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(**current, *program, 1, *carried);
  if (!context) qel_core::fatal_stop(CVC_CARRYING_GRAPH);
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);

  // 4. The terrain cleaning ends.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);

  // 5. and 6. The drive, redrawn.
  const auto* topology = plan.metadata.topology.known_value();
  const auto* sub_a = plan.metadata.propulsion.known_value();
  const auto* drive = e.propulsion_runtime.known_value();
  // The type must declare Sub-A and have its data, and the entity must hold a drive no further on
  // than UNCONSTRUCTED. The speed draw below dereferences both without checking again.
  if (topology == nullptr || !topology->sub_a || sub_a == nullptr || !*sub_a || drive == nullptr || !*drive ||
      (*drive)->phase > entity::sub_a_phase::UNCONSTRUCTED) {
    qel_core::fatal_stop(CVC_CARRYING_GRAPH);
  }
  if (topology->sub_h) qel_core::fatal_stop("Type49 has no H");
  entity::SubAPropulsionRuntime& runtime = **e.propulsion_runtime.known_value();
  runtime.target_speed_raw =
      entity_collision_state::RetailRuntimeValue<std::int32_t>::known(draw_target_speed((*sub_a)->target_speed_base_raw, random));
  runtime.phase = entity::sub_a_phase::CONSTRUCTED;
  runtime.direction_multiplier = 1.0f;

  // 7. Carried, it neither moves by itself nor cleans.
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime{});
}

// Works on a const store, so a refused release leaves the vehicle attached and unchanged.
VehicleResult<ReleasePlan> prepare_release(const entity::EntityManager& manager, std::uint32_t vehicle_id,
                                           std::uint32_t carrier_id, std::optional<std::array<std::uint16_t, 3>> drop,
                                           const qel_formats::terrain::TerrainGrid& terrain) {
  // 1. and 2. The relation, and the vehicle attached to this carrier.
  VehicleResult<BehaviorSnapshot> relation = relation_owner(manager, vehicle_id, carrier_id);
  if (!relation) return std::unexpected(relation.error());
  const Entity& e = *manager.find_entity(vehicle_id);
  const entity::RetailStateWord s = e.state_flags;
  // An empty carrier id compares unequal to any id, so a vehicle that was never attached is
  // refused here too.
  if (e.carrier_id != carrier_id || (s.known_mask & vehicle_bit::ATTACHED) == 0 || (s.value & vehicle_bit::ATTACHED) == 0) {
    return std::unexpected(CleansingVehicleError::runtime("cleansing release relation"));
  }

  // 3. and 4. The type and the drop point.
  const entity::EntityTypeRuntimeMetadata* metadata = vehicle_metadata(manager);
  // Stops instead of returning an error because the relation check has already found this metadata
  // in the same store.
  if (metadata == nullptr) qel_core::fatal_stop("cleansing release metadata");
  ReleasePlan plan;
  plan.metadata = *metadata;
  plan.behavior = *relation;
  plan.vehicle_id = vehicle_id;
  const std::uint64_t here = e.position_raw();
  // The packed position holds x in the low 16 bits, then y, then z: 0x000300020001 gives {1, 2,
  // 3}.
  plan.drop_raw = drop.value_or(std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(here),
                                                             static_cast<std::uint16_t>(here >> 16),
                                                             static_cast<std::uint16_t>(here >> 32)});

  // 5. and 6. The guard search at the drop point, with the bits the vehicle will have there.
  if (e.actor_common_axis.is_unresolved()) return cvc_fail(Kind::Graph);
  // The search gets a description of the vehicle whose flags and position are replaced below, so
  // it sees the vehicle as already set down while the entity stays as it is.
  gla::GuardLocationEntityRef owner = gla::guard_location_entity_ref(e);
  const std::uint32_t mask = s.known_mask | CVC_RELEASE_MASK;
  // With only 0x1000 known and set, the old word contributes nothing, 0x800 and 0x80000 are added,
  // and the result is 0x80800 under mask 0x20091800.
  const std::uint32_t word = (((s.known_mask | CVC_RELEASE_ADD) & ((s.value & CVC_RELEASE_KEEP) | 0x800)) | 0x80000) & mask;
  owner.state_flags_raw = {word, mask};
  owner.position_raw = plan.drop_raw;
  const gla::GuardLocationSelection found = gla::select_guard_location_candidate_in_store(
      manager, owner, {.range = GUARD_RADIUS, .filter = tasks::GUARD_KIND_MASK}, gla::GuardLocationStoreWalk::LiveOnly);
  // A search that could not decide is an error; one that found nobody is a success with an empty
  // result, giving `candidate` false.
  if (!found) return cvc_fail(Kind::NearbyEvidence);
  plan.candidate = found->has_value();

  // 7. A style that lands on the terrain lies on it at the drop point.
  const entity_behavior::BehaviorStyle* style = plan.behavior.context.active_style.audited();
  // The style comes from the relation snapshot, so it is the one the vehicle has while carried,
  // not the one it will choose after landing.
  if (style != nullptr && style->release_callback_address == TERRAIN_ALIGNMENT_ROUTINE) {
    plan.aligned = true;
    // Only x and z are packed; the bits where y would sit stay zero.
    plan.aligned_basis = terrain_crater::terrain_aligned_actor_basis(
        terrain, std::uint64_t{plan.drop_raw[0]} | std::uint64_t{plan.drop_raw[2]} << 32);
  }
  return plan;
}

// `placed` governs only the position and the MOTION_ONLY bit; everything after that block runs
// either way.
void commit_release(Entity& e, const ReleasePlan& plan, bool placed, qel_formats::world_random::WorldRandom& random) {
  constexpr std::string_view RELEASE_GRAPH = "prepared release graph";
  // 1. The drop point; the vehicle's steering record goes with it.
  if (placed) {
    if (!e.cleansing_vehicle) qel_core::fatal_stop("prepared cleansing mover record");
    // The height is signed with 256 steps to the unit: 0x0180 becomes 1.5 and 0xFF80 becomes -0.5.
    e.position = {world_fx::placed_world_axis(plan.drop_raw[0]),
                  static_cast<float>(static_cast<std::int16_t>(plan.drop_raw[1])) / 256.0f,
                  world_fx::placed_world_axis(plan.drop_raw[2])};
    e.state_flags.commit(vehicle_bit::MOTION_ONLY, vehicle_bit::MOTION_ONLY);
  }

  // 2. No longer attached, in its own environment; lying on the terrain or
  // waiting for its basis.
  constexpr std::uint32_t SET = 0x800 | 0x80000;
  constexpr std::uint32_t CLEARED = vehicle_bit::ATTACHED | 0x10000 | 0x20000000;
  // 0x800 and 0x80000 go on, 0x10000 and 0x20000000 go off, matching the word the guard search was
  // given. Keep both places in step, or the search judges a different state from the one
  // published.
  e.state_flags.commit(SET | CLEARED, SET);
  e.effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(VEHICLE_STATE_POLICY);
  // From here a second prepare_release for the same carrier fails its relation check.
  e.carrier_id.reset();
  if (plan.aligned) {
    constexpr std::uint32_t LYING = 0x8 | 0x20;
    e.physical_body_matrix = 0;
    e.body_basis =
        hover::HoverBasis{.lateral = plan.aligned_basis[0], .up = plan.aligned_basis[1], .forward = plan.aligned_basis[2]};
    e.state_flags.commit(LYING, LYING);
  } else {
    // Sets the bit that commit_attach cleared.
    e.state_flags.commit(vehicle_bit::CARGO_CLEARED, vehicle_bit::CARGO_CLEARED);
  }

  // 3. and 4. The choice, as at publication, with what the guard search at
  // the drop point found.
  const VehicleResult<tasks::VehicleSelection> chosen = tasks::choose_with_neighbour(plan.candidate, random);
  if (!chosen) qel_core::fatal_stop("authenticated Type49 selector");
  const auto* current = e.behavior_context.known_value();
  if (current == nullptr || !*current) qel_core::fatal_stop(RELEASE_GRAPH);
  // Mode 0 with the chosen program's initial style replaces the carried mode 1 that the attach
  // installed.
  const auto context = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
      **current, *chosen->program, 0, chosen->program->initial_style);
  if (!context) qel_core::fatal_stop(RELEASE_GRAPH);

  // 5. to 8. The behaviour, its state policy, the drive and the tasks.
  if (!tasks::publish_selection(e, plan.metadata, *chosen->program, *context, random)) qel_core::fatal_stop(RELEASE_GRAPH);
}

}  // namespace qel_game::cleansing_vehicle::cargo
