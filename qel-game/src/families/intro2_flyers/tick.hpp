#pragma once

// The flyer's tick, once per frame from the scheduler's walk: it proves that
// its owner still matches a live flyer, runs the flyer's frame timer, hands
// an active flyer's tasks to the task machine, and ends the frame with the
// world step (detailed sound, body basis, wind and gravity, surface timer,
// master motion). The world checks it runs before and after the tasks are
// here too.

#include <cstdint>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/tasks.hpp"

namespace qel_game::intro2_flyers {

// The world check's codes; 12 is a pass.
enum class FlyerWorldBlock : std::uint8_t {
  SchedulerStateUnavailable = 0,
  RemoteOwnerUnsupported = 1,
  UnsupportedRelation = 2,
  UnsupportedSoundAttachment = 3,
  UnsupportedMetadata = 4,
  UnsupportedEffectiveFlags = 5,
  UnsupportedWindMode = 6,
  AnimationOffsetUnavailable = 7,
  SurfaceStateUnavailable = 8,
  SurfaceTimerUnavailable = 9,
  MasterMotionStateUnavailable = 10,
  DetailedSoundUnavailable = 11,
  Pass = 12,
};

struct FlyerWorldCheck {
  FlyerWorldBlock code = FlyerWorldBlock::Pass;
  std::uint32_t detail = 0;
  bool passed() const { return code == FlyerWorldBlock::Pass; }
  Intro2FlyerRuntimeBlock block() const {
    return {Intro2FlyerRuntimeBlock::Kind::World, static_cast<std::uint8_t>(code), detail, 0};
  }
  friend constexpr bool operator==(const FlyerWorldCheck&, const FlyerWorldCheck&) = default;
};

namespace world {
// The flyer and its type may take the world step: its mover metadata, no
// relation, the craft's components, its environment flags, a known wind
// mode (0 to 2), its surface state and its master-motion bits.
FlyerWorldCheck preflight_suffix(const entity::Entity& flyer, const FlyerBody& body,
                                 const entity_collision_state::EntityTypeRuntimeMetadata& metadata, std::uint32_t wind_mode);
// The same check after the mover metadata's, for a row that has passed it.
FlyerWorldCheck preflight_suffix_past_metadata(const entity::Entity& flyer, const FlyerBody& body,
                                               const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                               std::uint32_t wind_mode);
// The effective-flags word holds bit 3 and only the further bits the
// flyer's current behaviour style allows.
bool effective_flags(const entity::Entity& flyer);
// The player craft carries its lift and attachment components; no other flyer does.
bool craft_c_and_j_admitted(const entity::Entity& flyer, const entity_collision_state::EntityTypeRuntimeMetadata& metadata);
}  // namespace world

// What the scheduler's pass hands the tick.
struct FlyerTickInputs {
  const resource_cache::ResourceCache* resources = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's
  std::uint32_t frame_micros = 0;
  std::uint32_t current_tick = 0;
  world_fx::WorldFx* effects = nullptr;
};

FlyerTickResult tick_intro2_flyer_scheduler_owner_with_random(entity::EntityManager& store,
                                                              const Intro2FlyerSchedulerOwner& owner,
                                                              const FlyerTickInputs& inputs, WorldRandom& random);

}  // namespace qel_game::intro2_flyers
