/*
 * Turns an aiming family's queued shots into projectiles in two stages. A request is first solved
 * into a PlannedShot or a ShotDrainError, with no particle made at that point. The accepted plan
 * is then walked in order, and each shot's particle class decides which call materializes it.
 */
#include "qel_game/families/common/queued_shot_drain.hpp"

#include <fmt/format.h>

#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::queued_shot_drain {

namespace {

constexpr std::uint32_t SUPPRESSION_BIT = 1u << 31;

}  // namespace

std::string debug_text(const ShotDrainError& e) {
  // Indexed by the enumerator's number, so the order must follow ShotDrainCode; a code past the
  // end prints as Unknown.
  static constexpr const char* NAMES[] = {"EntityUnavailable",         "RuntimeUnavailable", "RuntimeContractMismatch",
                                          "MalformedTransientRequest", "ShotMath",
                                          "ImpactSuppressionStateUnresolved"};
  const auto code = static_cast<std::size_t>(e.code);
  const char* name = code < std::size(NAMES) ? NAMES[code] : "Unknown";
  // These two codes print their value too: malformed(3) gives "MalformedTransientRequest(3)".
  if (e.code == ShotDrainCode::MalformedTransientRequest || e.code == ShotDrainCode::ShotMath) {
    return fmt::format("{}({})", name, e.value);
  }
  return name;
}

bool suppression_state_known(const entity::Entity& shooter) {
  // Tests the known mask, not the value: a bit known to be clear passes as well.
  return (shooter.state_flags.known_mask & SUPPRESSION_BIT) != 0;
}

ShotDrainError malformed(std::size_t index) {
  return {ShotDrainCode::MalformedTransientRequest, static_cast<std::uint32_t>(index)};
}

ShotPlan solve_targeted_shot(const entity::Entity& shooter, const shot_request::GenericEmitterAppendRequest& request,
                             std::uint32_t row_mode, std::uint32_t row_speed, std::uint8_t particle_class) {
  const std::uint64_t origin = intro2_projectiles::muzzle_origin(shooter, request.muzzle);
  const auto solved = ordinary_type47_shot_math::drain_transient_with_method_row(request, origin, shooter.velocity_raw(),
                                                                                 row_mode, row_speed);
  // The solver's own error code travels in value, where a malformed request carries its queue
  // index.
  if (!solved) return std::unexpected(ShotDrainError{ShotDrainCode::ShotMath, solved.error()});
  return PlannedShot{*solved, particle_class};
}

void emit_planned_shots(const entity::Entity& shooter, world_fx::WorldFx& fx,
                        const intro2_projectiles::DrainContext& context, std::span<const PlannedShot> plan,
                        std::uint8_t combat_class) {
  for (const PlannedShot& shot : plan) {
    const auto request = intro2_projectiles::descriptor_request(shooter, shot.particle_class, shot.at.position,
                                                                shot.at.velocity);
    // Both branches take the same request, surface and time; the class alone picks the route.
    if (shot.particle_class == combat_class) {
      world_fx::materialize_combat_projectile_410b0(fx, request, context.surface, context.anim_time);
    } else {
      fx.materialize_descriptor_particle_request(request, context.surface, context.anim_time);
    }
  }
}

}  // namespace qel_game::queued_shot_drain
