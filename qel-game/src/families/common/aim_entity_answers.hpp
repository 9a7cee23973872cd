#pragma once

// The answers an aim callback gives the shared generic emitter about the
// entities it asks for: their packed positions, their lookups tagged with the
// transaction's handle, the shooter's refresh, and the aim tests from the
// shooter's body basis.

#include <cstdint>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/generic_projectile_emitter.hpp"
#include "qel_game/families/common/intro2_flyer_aim.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"

namespace qel_game::aim_entity_answers {

namespace ge = generic_projectile_emitter;

inline ge::GenericEmitterRawPosition raw_position(std::uint64_t packed) {
  return {static_cast<std::uint32_t>(packed), static_cast<std::uint16_t>(packed >> 32)};
}
inline std::uint64_t packed(const ge::GenericEmitterRawPosition& p) {
  return std::uint64_t{p.xy} | std::uint64_t{p.z} << 32;
}

// The entity as a lookup finds it, under `handle`.
inline ge::receipt::Lookup lookup(const entity::Entity& e, std::uint64_t handle) {
  return {.found = true,
          .handle = e.id,
          .allocation_identity = handle,
          .position = raw_position(e.position_raw()),
          .velocity_raw = e.velocity_raw(),
          .state_word = e.state_flags.value};
}

// The shooter read again for the emitter.
inline ge::receipt::SourceRefresh refreshed_source(const entity::Entity& shooter, std::uint64_t handle) {
  ge::receipt::SourceRefresh fresh{.available = true, .handle = shooter.id, .fields = {}};
  fresh.fields.allocation_identity = handle;
  fresh.fields.position = raw_position(shooter.position_raw());
  fresh.fields.flags = shooter.state_flags.value;
  fresh.fields.rest = shooter.velocity_raw();
  return fresh;
}

// The aim error (lateral and forward rows of the basis) or the forward
// half-space test (its forward row) toward `target`.
inline ge::GenericEmitterReceipt evaluate_target(const entity::Entity& shooter, const hover::HoverBasis& basis,
                                                 ge::GenericEmitterPhase phase, const ge::GenericEmitterRawPosition& target) {
  namespace math = ordinary_type47_shot_math;
  if (phase == ge::GenericEmitterPhase::EvaluateAim) {
    return {phase, ge::receipt::Aim{math::evaluate_type47_aim_error(shooter.position_raw(), basis.lateral, basis.forward,
                                                                    packed(target))}};
  }
  return {phase, ge::receipt::HalfSpace{math::evaluate_type47_forward_half_space(shooter.position_raw(), basis.forward,
                                                                                 packed(target))}};
}

// The launch toward the emitter's target from the shooter (under `handle`),
// leading the target where the emitter found its velocity: `launch_speed`
// is the request's speed word, `default_speed` its method row's. Answers
// the solved launch, whose outcome the caller checks.
inline ordinary_type47_shot_math::BallisticLaunch solve_target_launch(const entity::Entity& shooter, std::uint64_t handle,
                                                                      const ge::action::ResolveTargetLaunch& a,
                                                                      std::int16_t launch_speed,
                                                                      std::int16_t default_speed) {
  namespace math = ordinary_type47_shot_math;
  math::TargetLaunchRequest request;
  if (a.lead.found) {
    math::AimEntitySnapshot lead{};
    lead.velocity = math::unpack_raw(a.lead.velocity_raw);
    request.lead = lead;
  }
  request.source = intro2_flyer_aim::entity_snapshot(shooter, handle);
  request.method = a.method;
  request.target = {static_cast<std::int16_t>(a.target.x()), static_cast<std::int16_t>(a.target.y()),
                    static_cast<std::int16_t>(a.target.z)};
  request.launch_speed = launch_speed;
  return math::resolve_ballistic_target_launch(request, default_speed);
}

// The emitter's receipt of a solved launch: its speed and aim point.
inline ge::GenericEmitterReceipt target_launch_receipt(ge::GenericEmitterPhase phase,
                                                       const ordinary_type47_shot_math::BallisticLaunch& solved) {
  const ge::GenericEmitterRawPosition aim{
      std::uint32_t{solved.aim_point[0]} | std::uint32_t{solved.aim_point[1]} << 16, solved.aim_point[2]};
  return {phase, ge::receipt::TargetLaunch{{solved.launch_speed, solved.launch_speed}, aim}};
}

}  // namespace qel_game::aim_entity_answers
