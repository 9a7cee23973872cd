#pragma once

// A four-choice person's frame as the scheduler runs it: the tick, which
// proves the owner still describes its person and takes a fresh owner from
// it, and the world frame: the checks of the person and its surroundings,
// the scheduler prefix, the task step, the detailed sound, the body basis,
// the wind, the ground, the surface pass and the motion commit.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/scheduler/capture_services.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::specialized_actor_task_production {
class PassLevel;
}

namespace qel_game::native_type86 {

// What every tick of a frame shares.
struct Type86TickContext {
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* world_fx = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's
  std::uint32_t prefix_micros = 0;  // the frame's elapsed time, for the scheduler prefix
  std::uint32_t task_micros = 0;    // the same, for the task step
  std::uint32_t tick = 0;           // 20-ms game ticks
  // The deaths and releases the surface pass may ask for (none: the shipped ones).
  const specialized_actor_task_production::CaptureServices* capture = nullptr;
  // What the pass worked out of the level (none: looked up each frame).
  const specialized_actor_task_production::PassLevel* level = nullptr;
};

// What a frame that ran leaves: deferred (Waiting) or stepped (Advanced).
struct Type86FrameResult {
  bool advanced = false;
  bool detailed = false;
  std::uint32_t callback_elapsed_micros = 0;
  bool terminal = false;  // the person was queued for removal
  friend constexpr bool operator==(const Type86FrameResult&, const Type86FrameResult&) = default;
};

// What a tick tells the scheduler. Blocked shares its codes with the block's
// kinds (0 to 25).
struct Type86Outcome {
  enum class Kind : std::uint8_t { Blocked = 0, Waiting = 26, Advanced = 27, Pending = 29, Dropped = 30 };
  Kind kind = Kind::Dropped;
  std::uint32_t entity_id = 0;
  std::optional<Type86Block> reason;  // Blocked
  bool prefix_committed = false;      // Blocked
  Type86FrameResult frame{};          // Advanced

  std::uint32_t code() const;
  friend bool operator==(const Type86Outcome&, const Type86Outcome&) = default;
};

// What a tick of either person family hands back.
template <class Owner>
struct PersonTick {
  std::optional<Owner> owner;  // none: the scheduler drops it
  Type86Outcome outcome;
};
using Type86Tick = PersonTick<Type86Owner>;

Type86Tick tick_type86(entity::EntityManager& store, const Type86Owner& owner, const Type86TickContext& context);

// What a tick of either person family on the owner where its holder keeps it
// hands back: whether that owner goes on (as the frame left it) and the outcome.
struct PersonStep {
  bool kept = false;  // false: the scheduler drops it
  Type86Outcome outcome;
};
PersonStep tick_type86_in_place(entity::EntityManager& store, Type86Owner& held, const Type86TickContext& context);

// The world frame. `prefix_committed` turns true once the scheduler prefix
// has been planned and stored; the owner may be replaced by the task step or
// the surface pass.
std::expected<Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store, Type86Owner& owner,
                                                        const Type86TickContext& context, bool& prefix_committed);

// The debug form of a block: its text, or the kind of mover or surface block.
std::string debug_text(const Type86Block& block);

}  // namespace qel_game::native_type86
