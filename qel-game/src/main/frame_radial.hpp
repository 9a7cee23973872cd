#pragma once

// The playing world's explosions that go off outside the particle traversal:
// the terrain ripples' blasts, the static damage actions' and a dying hive's.
// Each one reaches the static objects, the player craft (through the loop's
// record of its hull, read before the blast and written back after it) and
// every actor, and the deaths it causes go to the playing world's death
// publishers, as the traversal's own blasts do.

#include <cstdint>
#include <functional>

#include "qel_game/main/player_camera_setup.hpp"
#include "qel_game/main/world_rules.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/terrain_ripple.hpp"

namespace qel_game::frame_radial {

struct FrameRadialWorld {
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx& fx;
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families;
  // The craft's hull record; none: no craft takes the blast's hit.
  PlayerStatusRecord* status = nullptr;
  player_hit::PlayerScreenState* screen = nullptr;           // given with `status`
  const player_hit::DyingModelSource* dying_models = nullptr;  // given with `status`
  bool network_play = false;
  std::uint32_t tick = 0;
  bool verbose = false;
};

// Runs `blast` with the playing radial context of `world`; its answer is the result.
bool with_playing_radial(const FrameRadialWorld& world,
                         const std::function<bool(const world_rules::PlayingRadialContext&)>& blast);

// The terrain ripples' and the static damage actions' blasts over `world`.
class FrameWorldRadial final : public terrain_ripple::PlayingWorldRadial {
 public:
  explicit FrameWorldRadial(const FrameRadialWorld& world) : world_(world) {}
  void apply_playing_world_radial(const terrain_ripple::RadialDamageWorld& world, std::uint64_t position,
                                  const radial_damage::RadialDamageTemplate& radial) override;

 private:
  FrameRadialWorld world_;
};

}  // namespace qel_game::frame_radial
