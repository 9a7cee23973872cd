#pragma once

// The last stage of a walking actor's full frame (types 16/128, 58 and 94):
// its detailed sound now and then, its body tilted to the terrain under it,
// gravity and drag, the surface passes (which may begin its death), a held
// captive kept on its carrying slot, and the commit of the frame's motion.
// One body for the three families; a row says where they differ. And the
// effective flags a full frame runs under, and the type-128 drowning.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/intro2_common_dying/surface.hpp"
#include "qel_game/families/intro2_type16/frame_block.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/intro2_common_dying_owner.hpp"

namespace qel_game::intro2_type16 {

// The dying owner a frame's surface pass published, when it did.
using WalkerDyingSlot = std::optional<std::optional<Intro2CommonDyingOwner>>;
using WalkerResult = std::expected<void, WalkerFrameBlock>;
using WalkerTickContext = specialized_actor_task_production::FamilyTickContext;

namespace world {

// The frame state bits the world step is handed (the state word's value masked).
inline constexpr std::uint32_t FRAME_STATE_BITS = 0x8A8E5000;

// Where the families' world steps differ.
struct WalkerWorldRow {
  std::uint32_t type_record = 0;  // the global entity-type record read for the sound
  enum class Surface : std::uint8_t { Captor, Living } surface = Surface::Living;
  bool carried_pose = false;
  // The Sub-C surface mode the type's record states (type 94 walks on the
  // wave surface: 1; the others 0).
  std::uint8_t surface_mode = 0;
  // The effective flags: the profile word the actor must hold, and the
  // callback identities of the styles it may run.
  std::uint32_t profile_word = 0;
  std::span<const std::uint32_t> styles{};
};
const WalkerWorldRow& type16_world_row();
const WalkerWorldRow& type58_world_row();
const WalkerWorldRow& type94_world_row();

// The effective flags of a full frame: the profile word, once the actor
// holds it and runs one of the row's styles.
std::expected<std::uint32_t, WalkerFrameBlock> walker_effective_flags(const WalkerWorldRow& row,
                                                                      const entity::Entity& actor);
std::expected<std::uint32_t, WalkerFrameBlock> effective_flags(const entity::Entity& actor);

// The world step of the actor `id` after its tasks ran. `frame_bits`: the
// state word's value masked with FRAME_STATE_BITS. A death the surface pass
// publishes goes into `dying` and the step goes on.
WalkerResult finish_walker(const WalkerWorldRow& row, entity::EntityManager& manager, std::uint32_t id,
                           const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                           WalkerTickContext& context, std::uint32_t elapsed_micros, std::uint32_t frame_bits,
                           std::uint32_t flags, WalkerDyingSlot& dying);
WalkerResult finish(entity::EntityManager& manager, std::uint32_t id,
                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, WalkerTickContext& context,
                    std::uint32_t elapsed_micros, std::uint32_t frame_bits, std::uint32_t flags,
                    WalkerDyingSlot& dying);

// The steps of the end-of-frame world step that the walkers share with the
// type-17 actor.

// The detailed sound of an actor in view, now and then by its health; the
// text of the runtime block when its health or sound bit is unknown.
std::optional<std::string_view> play_detailed_sound(const entity::Entity& actor,
                                                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                    std::uint32_t elapsed_micros, world_fx::WorldFx& fx);

// How an actor stands on the terrain this frame.
struct TerrainStance {
  std::uint16_t model_extent = 0;  // the active model's extent, raw height units
  std::uint32_t probe_flags = 0;   // the frame's state bits
  std::uint32_t clamp_flags = 0;   // the effective flags
  std::uint32_t tick = 0;          // the game clock, the waves' parameter
  std::uint32_t elapsed_micros = 0;
  bool wave = false;  // the level's waves move its sea
};

// The body tilted to the terrain under it and its basis rebuilt from the
// new angles (the basis bit set and known), then gravity and drag.
void settle_on_terrain(const entity::EntityManager& manager, entity::Entity& actor,
                       const qel_formats::terrain::TerrainGrid& terrain, const TerrainStance& stance);

// What the surface passes see of that stance.
intro2_common_dying::surface::ActorSurfaceContext surface_context(
    const qel_formats::terrain::TerrainGrid& terrain, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    const TerrainStance& stance);

// A type-128 actor whose surface life is over drowns: the standard exploding
// death, in the world the scheduler lent the tick ("Type128 drowning without
// the lent world" in a tick that was lent none).
WalkerResult class63_drowning(entity::EntityManager& manager, std::uint32_t id, WalkerTickContext& context);

}  // namespace world

}  // namespace qel_game::intro2_type16
