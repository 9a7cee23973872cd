#pragma once

// A particle hitting the Main Base: the infecting and curing particles switch
// its model pair, every other hit records its tick for the under-attack
// notice; then the knock-back, the checked damage (whose lethal hit runs the
// base's standard death, and whose new owner the scheduler takes) and the hit
// sound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/main_base_runtime/death.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::main_base_runtime::impact {

inline constexpr std::uint16_t HIT_SOUND = 7;

// The death continuation of the base's checked damage: its standard death.
struct MainBaseDeathContinuation {
  using Publication = death::MainBaseDeathPublished;
  using Block = death::MainBaseDeathBlock;
  static constexpr bool LETHAL_SPLIT = true;
  std::uint32_t target_id = 0;
  std::expected<live_actor_checked_damage::LiveActorDeathResult<Publication>, Block> operator()(
      entity::EntityManager& manager, world_fx::WorldFx& fx, live_actor_checked_damage::LiveActorDamageRequest*,
      const live_actor_checked_damage::LiveActorDeathRequest&) const;
};

using MainBaseDamageOutcome = live_actor_checked_damage::LiveActorDamageOutcome<death::MainBaseDeathPublished>;
using MainBaseDamageError =
    live_actor_checked_damage::LiveActorDamageError<death::MainBaseDeathBlock, death::MainBaseDeathPublished>;

struct MainBaseImpactBlock {
  enum class Kind : std::uint8_t { Runtime, Damage };
  Kind kind = Kind::Runtime;
  std::string_view message;                   // Runtime
  std::optional<MainBaseDamageError> damage;  // Damage
  bool committed = false;                     // the base was changed before the refusal
  // "Runtime(state bits)", "Damage(Death, committed)".
  std::string debug() const;
  friend bool operator==(const MainBaseImpactBlock&, const MainBaseImpactBlock&) = default;
};

struct MainBaseHitHandled {
  MainBaseDamageOutcome checked;
  friend bool operator==(const MainBaseHitHandled&, const MainBaseHitHandled&) = default;
};
struct MainBaseHitNotHandled {
  friend constexpr bool operator==(const MainBaseHitNotHandled&, const MainBaseHitNotHandled&) = default;
};
using MainBaseParticleHit = std::variant<MainBaseHitNotHandled, MainBaseHitHandled, MainBaseImpactBlock>;

// `level_tick`: the frame's 20 ms tick, which the under-attack notice reads.
MainBaseParticleHit apply_main_base_particle_hit(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                 specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                                 const world_fx::ParticleEntityImpact& hit, std::uint32_t level_tick);

}  // namespace qel_game::main_base_runtime::impact
