#pragma once

// The type-43/35 frame: the owner checked against its actor, the scheduler's
// prefix, then either motion alone or the full frame (Primary, reselection,
// acquisition, aim, world step and motion), and the owner handed back.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/native_type43/native.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::native_type43 {

// What the scheduler lends one frame.
struct Type43TickContext {
  std::uint32_t elapsed_micros = 0;
  world_fx::WorldFx& world_fx;
  const resource_cache::ResourceCache& resource_cache;
  std::uint32_t wave_phase = 0;  // the game tick, the terrain's wave clock
  // Lines the frame prints under --verbose (a stop the chase dropped).
  std::vector<std::string>* verbose_lines = nullptr;
};

struct Type43FrameOutcome {
  enum class Kind : std::uint8_t { Waiting, Advanced, Blocked, Pending, Dropped };
  Kind kind = Kind::Dropped;
  std::uint32_t entity_id = 0;
  bool callback_enabled = false;             // Advanced: the full frame ran
  std::uint32_t callback_elapsed_micros = 0;  // Advanced
  std::optional<Type43Block> reason;          // Blocked
  bool prefix_committed = false;              // Blocked
};

struct Type43Tick {
  std::optional<Type43Owner> owner;
  Type43FrameOutcome outcome;
};

namespace live {

Type43Tick tick_type43(EntityManager& manager, const Type43Owner& owner, const Type43TickContext& context);

// The frame's motion committed.
std::expected<void, Type43Block> commit_motion(Entity& e, std::uint32_t elapsed_micros);

// The retarget step of an acquiring actor's Primary task: whether to reselect.
std::expected<bool, Type43Block> tick_retarget_primary(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                                       std::uint32_t elapsed_micros, bool low_rate,
                                                       qel_formats::world_random::WorldRandom& random);

// Back into the acquiring pair; nothing done while state bit 12 is set.
std::expected<void, Type43Block> reselect(std::span<Entity> entities, std::uint32_t id,
                                          const EntityTypeRuntimeMetadata& metadata,
                                          qel_formats::world_random::WorldRandom& random);

// One frame of the common mover on `route`: true when it ran to its commit,
// false when it stopped at the prelude.
std::expected<bool, Type43MoverBlock> mover_frame(Entity& e, std::uint32_t elapsed_micros,
                                                  wander_near_location::WanderNearPrivateState& route,
                                                  std::optional<std::uint32_t> tracked_target,
                                                  const EntityManager* manager,
                                                  qel_formats::world_random::WorldRandom& random);

}  // namespace live

}  // namespace qel_game::native_type43
