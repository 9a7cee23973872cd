/*
 * Moves a radar into and out of a carrier's hold in two stages. A prepare function reads a const
 * store, reports a refusal as an error and returns a plan; the matching commit adopts the radar
 * again, compares it with the plan's owner and stops the program on a difference, since it has no
 * way to report one. The radar must therefore not be reselected between the two. Both commits end
 * with a fresh radar task and, for a radar that had one, a timer at 0. The carrier's cargo list is
 * read here but not changed, so the caller has to keep it in step.
 */
#include "qel_game/families/portable_radar/cargo.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/raw_units.hpp"
#include "qel_game/world_fx/terrain_crater.hpp"

namespace qel_game::portable_radar::cargo {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = PortableRadarError::Kind;

// One message for every broken precondition of an attach commit; the refusals a caller can handle
// are given out earlier, by prepare_attach.
constexpr std::string_view PREFLIGHTED_ATTACH = "preflighted synchronous radar attach";

[[noreturn]] void prc_stop() { qel_core::fatal_stop(PREFLIGHTED_ATTACH); }

// The REMOTE bit must be known as well as clear: an entity whose bit is unknown does not count as
// local.
bool prc_local(const Entity& e) {
  return e.live == 1 && (e.state_flags.known_mask & radar_bit::REMOTE) != 0 && (e.state_flags.value & radar_bit::REMOTE) == 0;
}

// The family of the radar's live Primary task; none for an empty slot.
std::optional<ActorTaskRuntimeFamily> prc_primary_family(const Entity& e) {
  const auto task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = task ? e.actor_tasks.wrappers().find(*task) : nullptr;
  if (wrapper == nullptr || !wrapper->flags.alive) return std::nullopt;
  // A live task without a state yields the zero family and not none, so the slot still counts as
  // occupied.
  return wrapper->state ? wrapper->state->family() : ActorTaskRuntimeFamily{};
}

bool prc_deployed(const Entity& e) {
  // An empty optional equals no family, so a radar without a live task is not deployed whatever
  // its timer says. A timer of 65534 is still charging; only 65535 means that the disc is on the
  // raster.
  return prc_primary_family(e) == ActorTaskRuntimeFamily::PortableRadar && e.portable_radar &&
         e.portable_radar->deployment_word == COVERAGE_APPLIED;
}

// Step 1 of both commits: the plan's owner is still the radar's.
Entity& prc_planned_radar(entity::EntityManager& manager, const PortableRadarAttachPlan& plan) {
  // Adoption also fails while a tick holds the radar's prefix, so a commit cannot run on a radar
  // left half changed by a failed tick.
  const RadarResult<PortableRadarOwner> fresh = adopt(manager, plan.radar_id);
  if (!fresh || *fresh != plan.owner) prc_stop();
  return *manager.find_entity(plan.radar_id);
}

}  // namespace

RadarResult<RadarRelation> relation_owner(const entity::EntityManager& manager, std::uint32_t radar_id,
                                          std::uint32_t carrier_id) {
  RadarResult<PortableRadarOwner> owner = adopt(manager, radar_id);
  if (!owner) return std::unexpected(owner.error());
  // The table needs at least 84 entries before type 83 may be indexed.
  if (manager.type_metadata.size() <= RADAR_TYPE) return std::unexpected(PortableRadarError::of(Kind::Metadata));
  RadarRelation relation{std::move(*owner), manager.type_metadata[RADAR_TYPE]};
  if (auto checked = authenticate_metadata(relation.metadata); !checked) return std::unexpected(checked.error());
  const Entity& radar = *manager.find_entity(radar_id);
  const Entity* carrier = manager.find_entity(carrier_id);
  // Both ends must be local and live, and the carrier must keep a cargo list. An empty list
  // passes: whether the radar is in it is left to prepare_release.
  if (!prc_local(radar) || carrier == nullptr || !prc_local(*carrier) || attached_ids(*carrier) == nullptr) {
    return std::unexpected(PortableRadarError::runtime("local radar relation"));
  }
  return relation;
}

RadarResult<PortableRadarAttachPlan> prepare_attach(const entity::EntityManager& manager, std::uint32_t radar_id,
                                                    std::uint32_t carrier_id,
                                                    const resource_cache::DetachedRadarCoverage& radar) {
  RadarResult<RadarRelation> relation = relation_owner(manager, radar_id, carrier_id);
  if (!relation) return std::unexpected(relation.error());
  const bool resident = radar.raster_resident();
  const Entity& e = *manager.find_entity(radar_id);
  const entity::RetailStateWord s = e.state_flags;
  // The radar must be free by both signs, no carrier_id and ATTACHED known to be clear, so the
  // attach is prepared before either is set.
  if (e.carrier_id || (s.known_mask & radar_bit::ATTACHED) == 0 || (s.value & radar_bit::ATTACHED) != 0) {
    return std::unexpected(PortableRadarError::runtime("radar attach relation"));
  }
  // Without the terrain radar at hand a marked coverage could not be taken
  // off: the pick-up is refused before anything changes.
  if (!resident && e.portable_radar && e.portable_radar->deployment_word == COVERAGE_APPLIED) {
    return std::unexpected(PortableRadarError::runtime("deployed radar attach without its raster"));
  }
  return PortableRadarAttachPlan{radar_id, carrier_id, std::move(relation->owner), std::move(relation->metadata), resident};
}

void commit_attach(entity::EntityManager& manager, const PortableRadarAttachPlan& plan,
                   resource_cache::DetachedRadarCoverage& radar, qel_formats::world_random::WorldRandom& random) {
  // 1. and 2. The radar as planned, and everything the commit needs.
  Entity& e = prc_planned_radar(manager, plan);
  if (!authenticate_metadata(plan.metadata) || !allocation_authenticates(e)) prc_stop();
  if ((e.state_flags.known_mask & radar_bit::DYING) == 0 || (e.state_flags.value & radar_bit::DYING) != 0) prc_stop();
  const auto* known = e.behavior_context.known_value();
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(RADAR_PROGRAM);
  // Two different absences are caught: the context is not known at all, or it is known to be none.
  // The reselection below starts from the old context and needs a real one.
  if (known == nullptr || !*known || program == nullptr) prc_stop();
  // Built ahead of the first change because it can fail; it is moved into the entity only after
  // all the checks.
  std::optional<entity_behavior::BehaviorContextRuntime> next =
      entity_behavior::BehaviorContextRuntime::reselect_named_type_default(**known, *program, 0, program->initial_style);
  if (!next) prc_stop();
  const std::optional<ActorTaskRuntimeFamily> primary = prc_primary_family(e);
  // An empty Primary slot is accepted, but a live task of another family is not, since the last
  // step would replace it.
  if (primary && *primary != ActorTaskRuntimeFamily::PortableRadar) prc_stop();
  // Read now, because the timer that tells a marked radar from a charging one is cleared further
  // down.
  const bool deployed = prc_deployed(e);
  std::optional<RadarCellInputs> inputs;
  if (deployed) {
    // The removal needs the raster, a positive radius and the cache's terrain. They are checked
    // here so that the removal does not fail after the context has been replaced.
    if (!radar.radar || radar.cache == nullptr || radar.radar->coverage_radius <= 0) prc_stop();
    auto found = radar_cell_inputs(*radar.cache);
    if (!found) prc_stop();
    inputs = *found;
  }

  // 3. The new context.
  random.next();
  // The number drawn just before is not used, but the draw moves the shared stream on by one;
  // without it every later draw would come out different.
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*next));
  // Clears the value of each bit that is not known, so that no stale bit is left under the mask.
  e.state_flags.value &= e.state_flags.known_mask;
  c560_prefix(e);

  // 4. and 5. A marked coverage comes off the terrain radar; the radar charges afresh.
  if (deployed) {
    // The removal subtracts around the radar's present position and cancels the mark only if that
    // is still the marked cell. The commit has to run before the body is moved to its carrier.
    const entity::RawPosition at = entity::raw_position(e);
    if (!mark_radar_disc(*radar.radar, *inputs, at.x, at.z, -1, random)) prc_stop();
  }
  // With an empty Primary slot the timer is left as it stands.
  if (primary) e.portable_radar->deployment_word = 0;

  // 6. A fresh radar task.
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::PortableRadar>());
}

void commit_attach(entity::EntityManager& manager, const PortableRadarAttachPlan& plan,
                   qel_formats::world_random::WorldRandom& random) {
  Entity& e = prc_planned_radar(manager, plan);
  // This overload has no raster and goes through reselect, which refuses a marked coverage. It
  // relies on prepare_attach having turned such a radar away.
  if (!reselect(e, plan.metadata, random)) prc_stop();
}

RadarResult<PortableRadarReleasePlan> prepare_release(const entity::EntityManager& manager, std::uint32_t radar_id,
                                                      std::uint32_t carrier_id,
                                                      std::optional<std::array<std::uint16_t, 3>> position,
                                                      const qel_formats::terrain::TerrainGrid& terrain) {
  // 1. and 2. The relation, and the radar attached to this carrier.
  RadarResult<RadarRelation> relation = relation_owner(manager, radar_id, carrier_id);
  if (!relation) return std::unexpected(relation.error());
  const Entity& e = *manager.find_entity(radar_id);
  const std::vector<std::uint32_t>* held = attached_ids(*manager.find_entity(carrier_id));
  const entity::RetailStateWord s = e.state_flags;
  // The relation is checked from both ends: the radar names this carrier and is attached, and the
  // carrier's list holds the radar.
  if (e.carrier_id != carrier_id || (s.known_mask & radar_bit::ATTACHED) == 0 || (s.value & radar_bit::ATTACHED) == 0 ||
      std::ranges::find(*held, radar_id) == held->end()) {
    return std::unexpected(PortableRadarError::runtime("radar release relation"));
  }
  // 3. A carried radar never keeps its mark.
  if (!e.portable_radar) qel_core::fatal_stop("a carried radar keeps its native record");
  // Setting the radar down starts its charge over, which would lose track of a disc still marked,
  // so such a radar is refused here.
  if (e.portable_radar->deployment_word == COVERAGE_APPLIED) {
    return std::unexpected(PortableRadarError::runtime("carried radar deployed"));
  }
  // 4. and 5. The release point and the body lying on the terrain there.
  PortableRadarReleasePlan plan;
  plan.radar_id = radar_id;
  plan.carrier_id = carrier_id;
  plan.relation = std::move(*relation);
  const entity::RawPosition here = entity::raw_position(e);
  // Without a given point the radar is released where it is. The height is kept as 16 unsigned
  // bits: -256 is stored as 65280.
  plan.release_raw = position.value_or(std::array<std::uint16_t, 3>{here.x, static_cast<std::uint16_t>(here.y), here.z});
  // Only x and z go into the packed position, z from bit 32 up: x 0x180 and z 0x400 give
  // 0x40000000180. The height plays no part in the slope.
  plan.basis = terrain_crater::terrain_aligned_actor_basis(
      terrain, std::uint64_t{plan.release_raw[0]} | std::uint64_t{plan.release_raw[2]} << 32);
  return plan;
}

void commit_release(entity::EntityManager& manager, const PortableRadarReleasePlan& plan, bool placed,
                    qel_formats::world_random::WorldRandom& random) {
  const RadarResult<PortableRadarOwner> fresh = adopt(manager, plan.radar_id);
  if (!fresh || *fresh != plan.relation.owner) qel_core::fatal_stop("planned radar release owner");
  Entity* found = manager.find_entity(plan.radar_id);
  if (found == nullptr) qel_core::fatal_stop("prepared radar release graph");
  Entity& e = *found;
  // When not placed, the body keeps its position but still gets the basis worked out for the
  // release point.
  if (placed) {
    // The height goes back through a signed 16-bit value before the division: 65280 becomes -256
    // and then -1.0. Without that cast a radar below zero would land 256 units too high.
    e.position = {world_fx::placed_world_axis(plan.release_raw[0]),
                  static_cast<float>(static_cast<std::int16_t>(plan.release_raw[1])) / 256.0f,
                  world_fx::placed_world_axis(plan.release_raw[2])};
  }
  // Lying still on the ground, no longer attached, in its own environment.
  constexpr std::uint32_t SET = 0x8 | 0x20 | 0x800 | 0x8000000;
  constexpr std::uint32_t CLEARED = 0x1000 | 0x10000 | 0x40000 | 0x20000000;
  // The first argument names the bits that are written and the second their values, so the CLEARED
  // bits become 0 and bits outside both sets keep their state.
  e.state_flags.commit(SET | CLEARED, SET);
  // The radar's tick refuses other environment flags, so whatever the radar had while carried is
  // replaced.
  e.effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(RADAR_ENVIRONMENT);
  e.carrier_id.reset();
  e.physical_body_matrix = 0;
  e.body_basis = hover::HoverBasis{.lateral = plan.basis[0], .up = plan.basis[1], .forward = plan.basis[2]};
  // Runs after the attachment is undone, and its fresh task starts the charge from 0, so the
  // second of charging counts from the release.
  if (!reselect(e, plan.relation.metadata, random)) qel_core::fatal_stop("preflighted synchronous radar release");
}

}  // namespace qel_game::portable_radar::cargo
