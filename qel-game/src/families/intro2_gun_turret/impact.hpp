#pragma once

// A particle hitting a gun turret: the hit and the turret are checked, an
// infecting or curing particle switches the turret's model (and makes a
// turret running its program choose its behaviour again), any other hit
// records its tick; then the knock-back, the checked damage (whose lethal
// hit runs the turret's exploding death), the accepted-hit sound and the
// primary-hit effect. A refusal once the hit has begun to change the turret
// parks the turret's scheduler owner, so that it runs no more until it is
// adopted again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"

namespace qel_game::intro2_gun_turret {

using TurretDamageOutcome =
    live_actor_checked_damage::LiveActorDamageOutcome<death_continuations::PublishedDeath>;
using TurretDamageError = live_actor_checked_damage::LiveActorDamageError<death_continuations::DeathContinuationBlock,
                                                                          death_continuations::PublishedDeath>;

struct Intro2GunTurretImpactBlock {
  enum class Kind : std::uint8_t { Runtime, Damage };
  Kind kind = Kind::Runtime;
  std::string_view message;                 // Runtime
  std::optional<TurretDamageError> damage;  // Damage
  // `Runtime("state bits")`, `Damage(Death)`.
  std::string debug() const;
  friend bool operator==(const Intro2GunTurretImpactBlock&, const Intro2GunTurretImpactBlock&) = default;
};

struct Intro2GunTurretImpactOutcome {
  enum class Kind : std::uint8_t { NotGunTurret, Applied, Rejected };
  Kind kind = Kind::NotGunTurret;
  // Applied: checked damage's outcome, none when the hit carried no damage.
  std::optional<TurretDamageOutcome> checked;
  std::optional<Intro2GunTurretImpactBlock> block;  // Rejected
  bool parked = false;                              // Rejected: the turret's owner was parked
  friend bool operator==(const Intro2GunTurretImpactOutcome&, const Intro2GunTurretImpactOutcome&) = default;
};

// The refusal of the falling projectiles, whose hits on a turret are not handled.
inline constexpr std::string_view UNSUPPORTED_TURRET_TARGET = "unsupported411180 turret target";

// `context.stamp` is the frame's tick: a hit that switches no model records it.
Intro2GunTurretImpactOutcome apply_intro2_gun_turret_particle_hit(const shared_actor_impact::PlayingActorHitContext& context,
                                                                  const world_fx::ParticleEntityImpact& hit);

// The routing's view of the outcome.
shared_actor_impact::FamilyHitOutcome turret_hit_family_outcome(const Intro2GunTurretImpactOutcome& outcome);

}  // namespace qel_game::intro2_gun_turret
