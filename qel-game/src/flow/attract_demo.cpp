/*
 * Chooses what the attract camera films and for how long, and packs a row's player start position
 * into one word. A visit counts the hold time down and, once it runs out, picks either the craft
 * or a body from the entity list. All choices draw from the world effects' random stream, so the
 * order and number of draws affect what that stream yields next.
 */
#include "qel_game/flow/attract_demo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::attract_demo {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t IGNORED_BY_CAMERA = 0x4000;  // in the active flag word
constexpr std::uint8_t FILMABLE = 0x08;              // in the state byte
constexpr std::uint32_t CRAFT_DRAW_BIT = 0x10000;
constexpr std::uint32_t ACTOR_DRAW_BITS = 0x70000;
constexpr std::int32_t CRAFT_HOLD_MS = 4000;
constexpr std::int32_t ACTOR_HOLD_MS = 2000;
constexpr std::int32_t START_CLEARANCE = 512;

// Adds 0 to 2047 ms to the base, so the craft is held 4000 to 6047 ms and an actor 2000 to 4047
// ms.
std::int32_t hold(std::uint32_t r, std::int32_t base) { return static_cast<std::int32_t>(r >> 21) + base; }

}  // namespace

std::string attract_camera_stop_line(const AttractCameraFailure& failure) {
  return fmt::format("Attract camera stopped: body {} of type {} has no type record", failure.entity_id,
                     failure.entity_type);
}

std::expected<void, AttractCameraFailure> AttractCamera::visit(const entity::EntityManager& entities,
                                                               const resource_cache::ResourceCache& overlays,
                                                               std::int32_t level_kind, std::uint32_t frame_us,
                                                               AttractCraft craft, world_fx::WorldFx& world_fx) {
  timer_ms = fm::wrap_sub(timer_ms, static_cast<std::int32_t>(frame_us / 1000));
  // A timer at exactly 0 still holds; the next choice waits until it is negative.
  if (timer_ms >= 0) return {};
  auto& random = world_fx.random;
  const bool showcase = level_kind == SHOWCASE_LEVEL_KIND;
  // One bit decides, so the craft gets about half the choices. A showcase level skips this draw
  // altogether.
  if (!showcase && (random.next() & CRAFT_DRAW_BIT) == 0) {
    subject_kind = craft.present ? 1 : 0;
    subject_id = craft.id;
    timer_ms = hold(random.next(), CRAFT_HOLD_MS);
    return {};
  }
  // The hold is drawn before the scan, so a scan that finds nobody still waits a full hold before
  // the next one.
  timer_ms = hold(random.next(), ACTOR_HOLD_MS);
  subject_kind = 0;

  bool picked = false;
  for (const entity::Entity& e : entities.entities()) {
    if (e.live != 1) continue;
    const std::uint32_t active = e.state_flags.value;
    if (active == 0 || (active & IGNORED_BY_CAMERA) != 0) continue;
    bool eligible = (e.objective_flags & FILMABLE) != 0;
    // Types are looked up only on a showcase level, and only for bodies not already filmable by
    // their own flags.
    if (!eligible && showcase) {
      const auto* type = overlays.global_entity_type(e.entity_type);
      if (type == nullptr) {
        // An earlier body may already stand as the fallback, so the subject is cleared again
        // before failing.
        subject_kind = 0;
        return std::unexpected(AttractCameraFailure{e.id, e.entity_type});
      }
      eligible = std::ranges::find(type->tags, 'F') != type->tags.end();
    }
    if (!eligible) continue;
    // Each eligible body wins one draw in eight, and the first winner ends the scan. The first
    // eligible body is kept if none wins: with three, that is about 67 percent of scans, so list
    // order favours it.
    const bool wins = (random.next() & ACTOR_DRAW_BITS) == 0;
    if (wins || !picked) {
      subject_kind = 1;
      subject_id = e.id;
      picked = true;
    }
    if (wins) return {};
  }
  return {};
}

std::uint64_t AttractRow::player_position_raw(const qel_formats::terrain::TerrainGrid& terrain) const {
  const std::int32_t ground = qel_render::gl_backend::retail_terrain_height_raw(terrain.cells, player_x, player_z);
  // The start is lifted to at least 512 above the ground: over ground at 100, a player_y of 300
  // becomes 612, while 900 stays.
  const auto height = static_cast<std::uint16_t>(std::max<std::int32_t>(player_y, ground + START_CLEARANCE));
  // x fills bits 0 to 15, the height 16 to 31 and z starts at bit 32.
  return std::uint64_t{player_x} | std::uint64_t{height} << 16 | std::uint64_t{player_z} << 32;
}

}  // namespace qel_game::attract_demo
