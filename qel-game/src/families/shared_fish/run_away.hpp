#pragma once

// Run Away for fish and sharks: the fish's flee step (one frame of the fish
// mover toward the threat or away from it, with the fish's record lent to it
// for the frame) and the fish's instance of the shared flee tick.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/shared_fish/mover.hpp"
#include "qel_game/families/shared_fish/records.hpp"

namespace qel_game::shared_fish::run_away {

// What the fish tick holds for its fish's frames.
struct SharedFishTickContext {
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t second_word = 0;  // handed to the fish mover as they are
  std::uint16_t third_word = 0;
  bool mover_mode = false;  // bit 25 of the fish's state is clear
  mover::SharedFishServices& services;
};

using mover::FISH_PHYSICAL_BASIS;

using FishFleeResult = std::expected<bool, SharedFishBlock>;

// One frame of the flee: the type check, the descriptors the mover needs, a
// usable body basis, then the fish mover with the fish's record (`record`,
// left empty while the mover runs and always given back, with whatever the
// mover made of it). The checks change nothing; a fish without a record
// fails with `Allocation`. The threat is the mover's controlled target only
// in a direct frame.
FishFleeResult run_flee_step(entity::Entity& fish, SharedFishBox& record,
                             native_ground_actor::run_away::RunAwayWorldCell& cell,
                             const SharedFishTickContext& context, wander_near_location::WanderNearPrivateState& route,
                             const native_ground_actor::run_away::RunAwayThreatRecord& threat, bool direct);

using FishTickResult = std::expected<bool, native_ground_actor::run_away::NativeRunAwayBlock<SharedFishBlock>>;

// One frame of the fish's Run Away task (tag 22); `record` is the fish's
// record. True when its behaviour is to be chosen again.
FishTickResult tick_primary(entity::EntityManager& manager, std::uint32_t fish_id, const SharedFishTickContext& context,
                            SharedFishBox& record, world_fx::WorldFx& world);

}  // namespace qel_game::shared_fish::run_away
