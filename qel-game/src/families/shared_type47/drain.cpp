/*
 * Turns the shots queued on a gunner's aim-and-fire runtime into world particles in three steps:
 * the gunner is checked as a whole, each queued shot is planned, then the queue is emptied and the
 * plan emitted. A refusal in the first step leaves the queue as it was, while a bad shot in the
 * second costs only itself. The family object at the end offers the same drain through the
 * EmitterFamilyDrain interface and flattens its typed errors to text.
 */
#include "qel_game/families/shared_type47/drain.hpp"

#include <vector>

#include "qel_game/families/common/queued_shot_drain.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_type47 {

namespace {

namespace drain = queued_shot_drain;
namespace math = ordinary_type47_shot_math;
using shot_request::GenericEmitterAppendRequest;
using Kind = OrdinaryType47LiveError::Kind;

// Particle classes are below 96: no shot of the family is a combat projectile.
constexpr std::uint8_t NO_COMBAT_CLASS = 0xFF;

// Where a queued shot leaves from: its own stamped origin, else its muzzle.
std::uint64_t shot_origin(const entity::Entity& e, const Type47QueuedShot& shot) {
  // Only bit 0 of the stamp counts. The result packs x, y and z from the low end: xy 0x02008000
  // with z 0x8000 gives 0x8000'0200'8000.
  if ((shot.origin_stamped & 1) != 0) return std::uint64_t{shot.origin_xy} | std::uint64_t{shot.origin_z} << 32;
  return intro2_projectiles::muzzle_origin(e, shot.request.muzzle);
}

class Type47EmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const entity::Entity& e) const override {
    return e.type47_aim && !e.type47_aim->queued_shots.empty();
  }
  void gather(const entity::Entity& e, std::vector<GenericEmitterAppendRequest>& out) const override {
    if (!e.type47_aim) return;
    for (const auto& shot : e.type47_aim->queued_shots) out.push_back(shot.request);
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override {
    const auto drained = drain_type47_shots(entities, fx, context, entity_id);
    if (!drained) {
      // The kind survives only as text from here on, such as "Ant(SourceEntityMissing)".
      return std::unexpected(intro2_projectiles::Intro2ShotDrainError{"Ant(" + debug_text(drained.error()) + ")"});
    }
    return *drained;
  }
};

}  // namespace

std::expected<std::uint64_t, OrdinaryType47LiveError> drain_type47_shots(entity::EntityManager& entities,
                                                                         world_fx::WorldFx& fx,
                                                                         const intro2_projectiles::DrainContext& context,
                                                                         std::uint32_t entity_id) {
  const entity::Entity* e = entities.find_entity(entity_id);
  // A missing entity passes over this block and is refused just below; a gunner without a
  // construction record is judged by its type and runtime alone.
  if (e != nullptr && e->native_type47_construction) {
    const NativeType47Construction& record = *e->native_type47_construction;
    if (!entity_authenticates(record, *e) || record.entity_id != entity_id ||
        record.allocation_stamp != entities.actor_lease(entity_id)) {
      return live_error(Kind::UncapturedPursuingSpawn);
    }
  }
  if (e == nullptr) return live_error(Kind::SourceEntityMissing);
  if (e->entity_type != 47 && e->entity_type != 71) return live_error(Kind::WrongSourceEntityType, e->entity_type);
  if (!e->type47_aim) return live_error(Kind::MissingAimAndFireRuntime);
  const OrdinaryType47AimAndFireRuntime& runtime = *e->type47_aim;
  const bool variant = e->entity_type == 71;
  const Type47AimParameters& set = variant ? TYPE71_AIM_PARAMETERS : TYPE47_AIM_PARAMETERS;
  if (!is_exact_runtime_shape(runtime) || runtime.parameters != set) return live_error(Kind::AimAndFireRuntimeContractMismatch);
  // An empty queue ends here, so an unknown suppression state is an error only when there is
  // something to emit.
  if (runtime.queued_shots.empty()) return 0;
  if (!drain::suppression_state_known(*e)) return live_error(Kind::ImpactSuppressionStateUnresolved);

  const std::uint16_t speed = variant ? TYPE71_LAUNCH_SPEED : TYPE47_LAUNCH_SPEED;
  const math::ShotMethodRow& row = math::SHOT_METHOD_ROWS[set.method];
  std::vector<drain::PlannedShot> plan;
  plan.reserve(runtime.queued_shots.size());
  for (std::size_t i = 0; i < runtime.queued_shots.size(); ++i) {
    const Type47QueuedShot& shot = runtime.queued_shots[i];
    const GenericEmitterAppendRequest& r = shot.request;
    const bool valid = r.source_id == entity_id && r.owner_id == entity_id && r.method == set.method && r.muzzle == 0 &&
                       r.kind == 0 && r.speed == speed && (r.combat & 1) == 0;
    // Starts as the error for a malformed request at this index and is replaced by the solver's
    // code when the form was right but the launch could not be solved.
    OrdinaryType47LiveError dropped{Kind::MalformedTransientRequest, static_cast<std::uint32_t>(i)};
    if (valid) {
      const auto solved = math::drain_transient_with_method_row(r, shot_origin(*e, shot), e->velocity_raw(), row.mode,
                                                                row.default_speed);
      if (solved) {
        plan.push_back({*solved, row.particle_class});
        continue;
      }
      dropped = {Kind::ShotMath, solved.error()};
    }
    intro2_projectiles::report_dropped_request(context, entity_id, i, debug_text(dropped));
  }
  // The first lookup gave a read-only view. The plan holds its own solved values by now, so
  // clearing the queue cannot disturb it, but no reference to a queued shot may be used past the
  // clear.
  entity::Entity* taken = entities.find_entity(entity_id);
  if (taken == nullptr) return live_error(Kind::SourceEntityMissing);
  if (!taken->type47_aim) return live_error(Kind::MissingAimAndFireRuntime);
  // Counted before the clear and including dropped requests: three queued shots with one malformed
  // return 3 and plan two.
  const std::uint64_t count = taken->type47_aim->queued_shots.size();
  taken->type47_aim->queued_shots.clear();
  drain::emit_planned_shots(*taken, fx, context, plan, NO_COMBAT_CLASS);
  return count;
}

const intro2_projectiles::EmitterFamilyDrain& type47_emitter_family() {
  // Built on the first call and shared by every caller; it has no data members, so there is no
  // state to keep in step.
  static const Type47EmitterFamily family;
  return family;
}

}  // namespace qel_game::shared_type47
