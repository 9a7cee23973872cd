#pragma once

// The mouths of the live hives (type 67): once a gameplay frame every body
// that comes close under an open mouth is swallowed. A living body dies
// there; a dying body, or one marked as ejectable, is thrown out again
// through one of the hive's ejection slots. One event a swallowed body.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qel_game/families/main_base_abort/generic_death.hpp"

namespace qel_game::hive_mouth {

// Whether a body at `body` (raw x, y, z) is within the mouth at `mouth`: well
// below it (more than 32 raw units), within 7,999 by the first release's
// distance and within 384 horizontally (dx² + dz² ≤ 147,455, computed wide).
bool within_mouth(const std::array<std::uint16_t, 3>& mouth, const std::array<std::uint16_t, 3>& body);

enum class LiveHiveMouthBlock : std::uint8_t {
  StateUnresolved,
  PlayerDeath,
  Death,
  NoEjectionSlots,
  Ejection,
  HiveDiedInWalk,
  LiveListLost,
};
std::string_view name(LiveHiveMouthBlock block);

struct LiveHiveMouthEvent {
  enum class Kind : std::uint8_t { Killed, Ejected, Blocked };
  Kind kind = Kind::Killed;
  std::uint32_t hive = 0;
  std::uint32_t body = 0;
  LiveHiveMouthBlock block = LiveHiveMouthBlock::StateUnresolved;  // Blocked
  std::string detail{};                                            // the block's own words
  std::string debug() const;
  friend bool operator==(const LiveHiveMouthEvent&, const LiveHiveMouthEvent&) = default;
};

struct LiveHiveMouthContext {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  std::uint32_t tick = 0;
};

struct LiveHiveMouths {
  std::vector<LiveHiveMouthEvent> events;
  bool changed = false;  // a generic death changed the world
};

LiveHiveMouths apply_live_hive_mouths(const LiveHiveMouthContext& context);

}  // namespace qel_game::hive_mouth
