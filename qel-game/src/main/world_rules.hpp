#pragma once

// The world rules the gameplay step applies to the playing world: one
// explosion (the static objects on the terrain object grid around it, then
// the player craft and every actor through the scheduler's playing radial
// damage), and an ordinary hive's death (its burst effects, then its blast).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_game/flow/world_complete_results.hpp"
#include "qel_game/hits/radial_damage.hpp"
#include "qel_game/scheduler/playing_radial.hpp"
#include "qel_game/world_fx/terrain_ripple.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}

namespace qel_game::world_rules {

namespace pr = specialized_actor_task_production::playing_radial;

// What one blast of the playing world reaches, borrowed for the call.
struct PlayingRadialContext {
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  world_fx::WorldFx& fx;
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  pr::PlayingRadialServices& services;
  std::uint32_t tick = 0;
  bool verbose = false;
};

// A hive's death as the traversal's callbacks recorded it.
struct PendingOrdinaryHiveDeath {
  std::uint16_t dying_model = 0;
  std::uint32_t hive_id = 0;
  std::uint64_t position_raw = 0;
};

// The blast of a dying hive: channels 1 and 4 with 10,000 and 8,000, the
// hive (type 67) as its source, impulse 200, radii 512 and 1024.
radial_damage::RadialDamageTemplate hive_death_template(std::uint32_t hive_id);

// True unless the playing radial damage reported a block.
bool apply_playing_world_radial(const PlayingRadialContext& context, std::uint64_t origin_raw,
                                const radial_damage::RadialDamageTemplate& blast);
bool apply_ordinary_hive_death_burst_and_radial(const PlayingRadialContext& context,
                                                const PendingOrdinaryHiveDeath& death);

// A hint that hitting a hive early does no good: given once, when the
// projectile outcome (`kind`, `reason`) names a free hive and the first free
// feedback target of the store is a living player kill.
void queue_premature_hive_hit_hint(std::span<const entity::Entity> entities, std::uint32_t outcome_kind,
                                   std::uint8_t outcome_reason, std::uint32_t hit_entity_id, std::int32_t tick,
                                   gameplay_notifications::GameplayNotifications& notifications);

// The world-complete infection figure: 100 − 0x6400000 ÷ (0x100000 + 99 n).

// The level's time trophy and whether its completion is frozen.
struct LevelCompletionState {
  static constexpr std::uint8_t TROPHY_RUNNING = 1;
  static constexpr std::uint8_t TROPHY_CLOSED = 6;  // no campaign transaction may run
  std::uint8_t time_trophy_state = 0;
  bool completion_frozen = false;
};

// What the campaign keeps of the worlds: the current one (0 to 36), each
// world's flags (bit 0 completed, bit 3 its trophy counted), the trophies
// and the extra lives.
struct CampaignControlSlot {
  std::uint32_t current_world = 0;
  std::array<std::uint32_t, 37> world_flags{};
  std::uint8_t trophy_count = 0;
  std::uint8_t extra_lives = 0;
};

// The level's completion: when it was completed (below 1: not yet), the two
// counts it started with and the three figures of the results.
struct LevelCompletionRecord {
  std::int32_t tick = 0;
  std::int32_t start_count_p = 0;
  std::int32_t start_count_q = 0;
  std::array<std::int32_t, 3> figures{};
};

struct WorldCompleteInputs {
  gameplay_notifications::GameplayNotifications& notifications;
  world_complete_results::WorldCompleteResultsRuntime& results;
  LevelCompletionState& completion;
  CampaignControlSlot* campaign = nullptr;  // none: the transaction fails
  const entity::EntityManager& store;
  LevelCompletionRecord& record;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's; none: no infection
  std::int32_t tick = 0;
  world_fx::WorldFx& fx;
};

// The last hive died: the world is complete. The hint, the campaign's record
// of the world (its trophy, every fifth trophy an extra life), and the
// results' figures.
void record_world_complete_after_hive_death(const WorldCompleteInputs& in);

// The playing world's explosions as the particle traversal, the terrain
// ripples and the static damage actions set them off.
class PlayingWorldRadialRule final : public terrain_ripple::PlayingWorldRadial {
 public:
  explicit PlayingWorldRadialRule(const PlayingRadialContext& context) : context_(context) {}
  void apply_playing_world_radial(const terrain_ripple::RadialDamageWorld& world, std::uint64_t position,
                                  const radial_damage::RadialDamageTemplate& radial) override;

 private:
  PlayingRadialContext context_;
};

}  // namespace qel_game::world_rules
