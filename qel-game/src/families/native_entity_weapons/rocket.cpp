/*
 * Prepares a launched rocket and works out the forces of one flight frame. The set-up turns two
 * random draws into a flight speed, stores it in the weapon record and installs the fuse, trail
 * and flight tasks. The frame function changes no entity: it takes plain inputs and returns a new
 * height and velocity, passing them through lift, drive and sideways damping in turn.
 */
#include "qel_game/families/native_entity_weapons/rocket.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/families/common/common_mover/propulsion.hpp"

namespace qel_game::native_entity_weapons {

namespace {

namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// With r at most 255, one raise adds just under a tenth of the speed.
constexpr std::int32_t ROCKET_SPEED_SPREAD = 2560;
constexpr std::uint32_t ROCKET_FUSE_STATE = 1;

// f + f × r ÷ 2560, truncating; r is the top byte of the stepped state.
std::int32_t raised(std::int32_t f, std::uint32_t state) {
  // For f = 3000 and a top byte of 0xFF this adds 3000 × 255 ÷ 2560 = 298. The 64-bit product
  // cannot overflow for any 32-bit f, and a negative f grows away from zero.
  const std::int64_t r = state >> 24;
  return fm::wrap_cast<std::int32_t>(std::int64_t{f} + std::int64_t{f} * r / ROCKET_SPEED_SPREAD);
}

}  // namespace

// The generator is stepped exactly twice, and the second raise works on the result of the first.
// World randomness is shared state, so another number of draws would shift what later users of the
// generator get.
RocketSetUp initialize_rocket_class22(entity::Entity& rocket, std::int16_t speed_word,
                                      qel_formats::world_random::WorldRandom& random) {
  if (!rocket.entity_weapon || !rocket.entity_weapon->lifetime) {
    qel_core::fatal_stop("a rocket's weapon record carries its lifetime");
  }
  rocket.entity_weapon->lifetime = ROCKET_SET_UP_LIFETIME;
  if (!rocket.entity_weapon->rocket) qel_core::fatal_stop("a rocket's weapon record carries its rocket part");
  RocketSetUp set_up;
  const std::uint32_t first = random.next();
  std::int32_t f = raised(speed_word, first);
  const std::uint32_t second = random.next();
  f = raised(f, second);
  // The upper byte of each stored draw is the r its raise used.
  set_up.draws = {static_cast<std::uint16_t>(first >> 16), static_cast<std::uint16_t>(second >> 16)};
  set_up.speed_raw = f;
  rocket.entity_weapon->rocket->speed_raw = f;

  entity::ActorTasks& tasks = rocket.actor_tasks;
  // The installation order is kept on purpose: the tasks' entries rise from Secondary through
  // Tertiary to Primary, and the set-up test checks it.
  tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
                                             GuardLocationAcquisitionTaskState{ROCKET_FUSE_STATE}));
  tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::RocketTrail>());
  tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                         ActorTaskRuntime::make<ActorTaskRuntimeFamily::RocketFlight>());
  return set_up;
}

// Each stage reads the velocity the one before it left, so the order matters. The frame time is
// handed on uncut; the limit on long frames comes from the called functions.
RocketFlightForces apply_rocket_flight_forces_raw(const RocketFlightInputs& in) {
  RocketFlightForces out{in.y, in.velocity};
  common_mover::sub_c::apply_sub_c_lift_raw(in.lift, out.y, out.velocity, in.elapsed_micros, in.surface_word,
                                            in.basis.up);
  // The drive of the common mover: toward thrust × gain along the nose, at
  // the throttle's rate (its braking half when faster than that).
  if (in.thrust_raw != 0) {
    // With zero thrust the whole drive is skipped, braking half included, so a coasting rocket is
    // not slowed along its nose by it.
    common_mover::drive_sub_a_raw(in.throttle.acceleration_raw, in.throttle.overspeed_correction_raw, in.thrust_raw,
                                  in.gain, in.rate_percent, in.basis.forward, out.velocity, in.elapsed_micros);
  }
  common_mover::apply_sub_b_lateral_raw(in.lateral.projection_threshold_rate_raw, in.lateral.correction_rate_raw,
                                        in.basis.lateral, out.velocity, in.elapsed_micros);
  return out;
}

}  // namespace qel_game::native_entity_weapons
