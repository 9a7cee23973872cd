#pragma once

// The one step through which a running network game touches the world, once
// a gameplay frame after the world effects' traversal: the frame's local
// happenings become records, the bodies this copy owns are kept in step with
// the peers, the scores are kept, the game channel's frame goes out, every
// frame received since the last step is read and what they say is applied.

#include <cstdint>
#include <vector>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::network::game {
class NetworkGame;
}
namespace qel_game::attached_particle_damage {
struct AttachedParticleDamageContext;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
class SpecializedActorTaskFamilyTable;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}

namespace qel_game::network_play {

// The four game-rule values of the player craft that its peers' copies show:
// a float sent as a clamped 16-bit integer, a float sent bit-exact, an
// integer sent as 16 bits and a float sent bit-exact.
struct CraftReadings {
  float first = 0.0f;
  float second = 0.0f;
  std::int32_t third = 0;
  float fourth = 0.0f;
};

struct NetworkWorldFrame {
  entity::EntityManager& entities;
  world_fx::WorldFx& effects;
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& burns;
  std::int32_t shield = 0;  // the player damage state's shield
  CraftReadings craft;
  std::vector<std::uint32_t>& removed_ids;  // removed from the world since the last step; emptied
  std::uint32_t elapsed = 0;                // µs, at most 125,000
  std::uint32_t run_clock = 0;              // ticks of 20 ms
  std::int16_t level = 0;                   // the loaded overlay - 12, 0 without a level
  std::uint8_t damage_option = 0;
  // The roads by which a peer's damage reaches the craft and the actors;
  // without them that damage is held.
  attached_particle_damage::AttachedParticleDamageContext* damage = nullptr;
  // The actors' task owners, which must let go of a body before a peer's
  // craft takes it; without them such a body stays where it is.
  specialized_actor_task_production::SpecializedActorTaskScheduler* scheduler = nullptr;
  // The families whose boundaries the scheduler's owners keep; none: the
  // game's own.
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable* families = nullptr;
  // Where a person set down here raises its one-shot texts; none: it raises
  // none.
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
};

// The result word's bits.
inline constexpr std::uint32_t WINNER_FLASH = 1u << 0;
inline constexpr std::uint32_t LOCAL_PLAYER_KILLED = 1u << 8;
inline constexpr std::uint32_t SESSION_ENDED = 1u << 16;

inline constexpr std::uint32_t PERIODIC_PHASE_US = 100000;

// A world coordinate as the peers see it: raw 8.8, rounded half away from
// zero and saturated, kept to its low 16 bits.
inline std::int16_t raw_word(float v) { return static_cast<std::int16_t>(qel_formats::fixed_math::raw_from_world(v)); }

std::uint32_t advance_network_world(network::game::NetworkGame& game, NetworkWorldFrame& frame);

// The last phase alone: applies the game's events in order and empties the
// list; the result word's bits of the notices among them.
std::uint32_t apply_events(network::game::NetworkGame& game, NetworkWorldFrame& frame);

}  // namespace qel_game::network_play
