#pragma once

// A particle hitting a working factory: the infecting and curing particles
// switch its model pair, every other hit records its tick for the
// under-attack notice; then the knock-back, the checked damage (whose lethal
// hit runs the factory's standard death, and whose new owner the scheduler
// takes) and the hit sound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/intro2_type66/death.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::intro2_type66 {

inline constexpr std::uint16_t FACTORY_HIT_SOUND = 7;

// The death continuation of the factory's checked damage: its standard death.
struct Intro2Type66DeathContinuation {
  using Publication = Intro2Type66Owner;
  using Block = Intro2Type66DeathBlock;
  static constexpr bool LETHAL_SPLIT = true;
  std::uint32_t target_id = 0;
  std::expected<live_actor_checked_damage::LiveActorDeathResult<Publication>, Block> operator()(
      entity::EntityManager& manager, world_fx::WorldFx& fx, live_actor_checked_damage::LiveActorDamageRequest*,
      const live_actor_checked_damage::LiveActorDeathRequest&) const;
};

using Intro2Type66DamageOutcome = live_actor_checked_damage::LiveActorDamageOutcome<Intro2Type66Owner>;
using Intro2Type66DamageError =
    live_actor_checked_damage::LiveActorDamageError<Intro2Type66DeathBlock, Intro2Type66Owner>;

struct Intro2Type66ImpactBlock {
  enum class Kind : std::uint8_t { Runtime, Damage };
  Kind kind = Kind::Runtime;
  std::string_view message{};                       // Runtime
  std::optional<Intro2Type66DamageError> damage{};  // Damage
  bool committed = false;                           // the factory was changed before the refusal
  std::string debug() const;
};

struct Intro2Type66HitHandled {
  std::optional<Intro2Type66DamageOutcome> checked{};  // none: the hit carried no damage
};
struct Intro2Type66HitNotHandled {};
using Intro2Type66ParticleHit = std::variant<Intro2Type66HitNotHandled, Intro2Type66HitHandled, Intro2Type66ImpactBlock>;

// `level_tick`: the frame's 20 ms tick, which the under-attack notice reads.
Intro2Type66ParticleHit apply_intro2_type66_particle_hit(
    entity::EntityManager& manager, world_fx::WorldFx& fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    const world_fx::ParticleEntityImpact& hit, std::uint32_t level_tick);

}  // namespace qel_game::intro2_type66
