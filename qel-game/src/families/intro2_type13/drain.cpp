/*
 * Turns the shot requests waiting in a gunner's aim runtime into projectiles. The whole queue is
 * planned first, against the gunner as it stands; then the queue is emptied and the planned shots
 * are emitted. The family object is how the common emitter code asks whether shots wait, copies
 * them out or drains them; it holds no state, so one instance serves all gunners. A drain that
 * fails its checks leaves the queue as it was.
 */
#include "qel_game/families/intro2_type13/drain.hpp"

#include <utility>
#include <vector>

#include "qel_game/families/intro2_type13/aim.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type13 {

namespace {

namespace drain = queued_shot_drain;
using shot_request::GenericEmitterAppendRequest;
using enum queued_shot_drain::ShotDrainCode;

constexpr std::uint32_t DRAIN_SHOT_METHOD = 10;
constexpr std::uint16_t DRAIN_SHOT_SPEED = 2400;
constexpr std::uint32_t ROW_MODE = 1;
constexpr std::uint8_t SHOT_CLASS = 38;

class Type13EmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const entity::Entity& e) const override {
    return e.intro2_type13 && e.intro2_type13->aim && !e.intro2_type13->aim->shot_requests.empty();
  }
  // Appends copies to `out` and leaves the queue in place; only the drain empties it.
  void gather(const entity::Entity& e, std::vector<GenericEmitterAppendRequest>& out) const override {
    if (!e.intro2_type13 || !e.intro2_type13->aim) return;
    for (const auto& r : e.intro2_type13->aim->shot_requests) out.push_back(r);
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override {
    const auto drained = drain_type13_shots(entities, fx, context, entity_id);
    if (!drained) {
      return std::unexpected(intro2_projectiles::Intro2ShotDrainError{"Ptersect(" + debug_text(drained.error()) + ")"});
    }
    return *drained;
  }
};

}  // namespace

std::expected<std::uint64_t, Type13ShotDrainError> drain_type13_shots(entity::EntityManager& entities,
                                                                       world_fx::WorldFx& fx,
                                                                       const intro2_projectiles::DrainContext& context,
                                                                       std::uint32_t entity_id) {
  const entity::Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(Type13ShotDrainError{EntityUnavailable});
  // Must stay ahead of the next line, which dereferences intro2_type13 without a test of its own.
  if (!type13_manager_allocation_authenticates(entities, entity_id)) return std::unexpected(Type13ShotDrainError{RuntimeContractMismatch});
  if (!e->intro2_type13->aim) return std::unexpected(Type13ShotDrainError{RuntimeUnavailable});
  const Type13AimRuntime& runtime = *e->intro2_type13->aim;
  if (!is_exact_runtime_shape(runtime)) return std::unexpected(Type13ShotDrainError{RuntimeContractMismatch});
  // An empty queue is a success of 0 shots, so an unknown suppression state is an error only when
  // shots wait.
  if (runtime.shot_requests.empty()) return 0;
  if (!drain::suppression_state_known(*e)) return std::unexpected(Type13ShotDrainError{ImpactSuppressionStateUnresolved});
  const std::vector<drain::PlannedShot> plan = drain::plan_queued_shots(
      runtime.shot_requests, context, entity_id,
      [&](std::size_t i, const GenericEmitterAppendRequest& r) -> drain::ShotPlan {
        // Only the low bit of `combat` is tested: 2 passes, 3 is refused.
        const bool valid = r.source_id == entity_id && r.owner_id == entity_id && r.method == DRAIN_SHOT_METHOD &&
                           r.muzzle == 0 && r.kind == 0 && r.speed == DRAIN_SHOT_SPEED && (r.combat & 1) == 0;
        if (!valid) return std::unexpected(drain::malformed(i));
        return drain::solve_targeted_shot(*e, r, ROW_MODE, DRAIN_SHOT_SPEED, SHOT_CLASS);
      });
  entity::Entity* taken = entities.find_entity(entity_id);
  if (taken == nullptr) return std::unexpected(Type13ShotDrainError{EntityUnavailable});
  if (!taken->intro2_type13 || !taken->intro2_type13->aim) return std::unexpected(Type13ShotDrainError{RuntimeUnavailable});
  // Cleared only after planning, which reads this same vector through `runtime`. Refused requests
  // go with the rest, so a malformed one is not tried again at the next drain.
  taken->intro2_type13->aim->shot_requests.clear();
  // Every type-13 shot is a combat projectile.
  drain::emit_planned_shots(*taken, fx, context, plan, SHOT_CLASS);
  // Counts planned shots, not requests: three queued with one refused give 2.
  return plan.size();
}

const intro2_projectiles::EmitterFamilyDrain& type13_emitter_family() {
  static const Type13EmitterFamily family;
  return family;
}

}  // namespace qel_game::intro2_type13
