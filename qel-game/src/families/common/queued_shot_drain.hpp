#pragma once

// The drain of an aiming family's queued shots while the world is drawn:
// the refusals every such drain names, the check of each request in turn
// (a request of the wrong form, or one the shot math cannot launch, is
// dropped and named under --verbose, never blocking those behind it), and
// the emission of the planned shots once the whole queue is checked.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::queued_shot_drain {

enum class ShotDrainCode : std::uint8_t {
  EntityUnavailable = 0,
  RuntimeUnavailable = 1,
  RuntimeContractMismatch = 2,
  MalformedTransientRequest = 3,
  ShotMath = 4,
  ImpactSuppressionStateUnresolved = 5,
};
struct ShotDrainError {
  ShotDrainCode code = ShotDrainCode::EntityUnavailable;
  std::uint32_t value = 0;  // the request's index, or the shot math's code
  friend constexpr bool operator==(const ShotDrainError&, const ShotDrainError&) = default;
};
std::string debug_text(const ShotDrainError& error);

// The shooter's impact-suppression bit (31) is known, as a drain needs
// before it makes anything.
bool suppression_state_known(const entity::Entity& shooter);

// A checked request: where its shot starts and how it moves, and the class
// of particle it becomes.
struct PlannedShot {
  ordinary_type47_shot_math::Type47TransientDrainSolution at;
  std::uint8_t particle_class = 0;
};

// A request's plan, or the reason it is dropped.
using ShotPlan = std::expected<PlannedShot, ShotDrainError>;

// Each request of the queue, in turn, through `plan_one(index, request)`;
// the dropped ones are named in the drain's context.
template <class PlanOne>
std::vector<PlannedShot> plan_queued_shots(std::span<const shot_request::GenericEmitterAppendRequest> queue,
                                           const intro2_projectiles::DrainContext& context, std::uint32_t entity_id,
                                           PlanOne&& plan_one) {
  std::vector<PlannedShot> plan;
  plan.reserve(queue.size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const ShotPlan planned = plan_one(i, queue[i]);
    if (!planned) {
      intro2_projectiles::report_dropped_request(context, entity_id, i, debug_text(planned.error()));
      continue;
    }
    plan.push_back(*planned);
  }
  return plan;
}

// The dropped form of the request at `index`.
ShotDrainError malformed(std::size_t index);

// Solves a targeted request from the shooter's muzzle by its method row's
// mode and speed; the shot math's refusal drops it.
ShotPlan solve_targeted_shot(const entity::Entity& shooter, const shot_request::GenericEmitterAppendRequest& request,
                             std::uint32_t row_mode, std::uint32_t row_speed, std::uint8_t particle_class);

// The planned shots leave the shooter: those of `combat_class` as combat
// projectiles, the others as the world's descriptor particles.
void emit_planned_shots(const entity::Entity& shooter, world_fx::WorldFx& fx,
                        const intro2_projectiles::DrainContext& context, std::span<const PlannedShot> plan,
                        std::uint8_t combat_class);

}  // namespace qel_game::queued_shot_drain
