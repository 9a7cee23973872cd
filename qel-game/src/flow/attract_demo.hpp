#pragma once

// What the attract demo's camera looks at. Every few seconds the camera picks
// a new subject: the computer-flown craft, or an actor of the world drawn at
// random. The draws come from the world's own random generator, so the
// camera's choices shape the random sequence the demo world sees. The camera
// itself is the scene's intro camera; this only chooses its subject.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace qel_formats::terrain {
struct TerrainGrid;
}
namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::attract_demo {

// What an idle front end starts: the opening story, or a recorded demo world.
enum class AttractMode : std::uint8_t { Intro2 = 0, World = 1 };

// The level kind whose actors qualify by their type's F component too, and
// in which the camera never films the craft.
inline constexpr std::int32_t SHOWCASE_LEVEL_KIND = 6;

// The attract craft as the entity store reports it.
struct AttractCraft {
  bool present = false;
  std::uint32_t id = 0;
};

// An actor whose type record is missing from the global entity table.
struct AttractCameraFailure {
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;

  friend bool operator==(const AttractCameraFailure&, const AttractCameraFailure&) = default;
};

// "Attract camera stopped: body <id> of type <type> has no type record", the
// line the main loop prints (with a line feed) before it stops the demo.
std::string attract_camera_stop_line(const AttractCameraFailure& failure);

struct AttractCamera {
  std::uint32_t subject_kind = 0;  // 0 none, 1 an entity (the craft's presence flag when it is the craft)
  std::uint32_t subject_id = 0;
  std::int32_t timer_ms = 0;  // until the next choice
  // The demo craft's values that the main loop applies.
  std::array<std::int32_t, 4> craft_values{};

  // Counts the timer down by `frame_us`; once it runs out, picks the next
  // subject and how long to hold it (4000 to 6047 ms for the craft, 2000 to
  // 4047 ms for an actor).
  std::expected<void, AttractCameraFailure> visit(const entity::EntityManager& entities,
                                                  const resource_cache::ResourceCache& overlays,
                                                  std::int32_t level_kind, std::uint32_t frame_us, AttractCraft craft,
                                                  world_fx::WorldFx& world_fx);

  friend bool operator==(const AttractCamera&, const AttractCamera&) = default;
};

// One row of the attract demo, with the craft's recorded start.
struct AttractRow {
  std::uint16_t player_x = 0;
  std::int16_t player_y = 0;  // the height
  std::uint16_t player_z = 0;
  std::uint32_t word_a = 0;
  std::uint16_t word_b = 0;
  std::uint8_t world = 0;  // the logical world; its level is world + 12
  // What the demo's loading reads besides the start.
  std::uint8_t byte_a = 0;
  std::uint8_t byte_b = 0;
  std::uint8_t byte_c = 0;

  // The packed raw start (x bits 0-15, height 16-31, z 32-47), the height
  // raised to at least 512 over the ground at (x, z).
  std::uint64_t player_position_raw(const qel_formats::terrain::TerrainGrid& terrain) const;

  friend bool operator==(const AttractRow&, const AttractRow&) = default;
};

// The demo worlds an idle front end chooses from.
inline constexpr std::array<AttractRow, 12> ATTRACT_ROWS = {{
    {0x5f00, 0x0100, 0x4d00, 100, 78, 7, 14, 0, 6},
    {0x7300, -512, 0x2f00, 100, 77, 27, 13, 0, 7},
    {0x4200, -512, 0x7e00, 50, 88, 2, 18, 1, 0},
    {0x2b00, -256, 0x6000, 50, 88, 3, 18, 1, 0},
    {0xcc00, 0x0200, 0xc300, 100, 78, 5, 14, 0, 6},
    {0x9600, 0x0600, 0x6800, 100, 77, 6, 13, 0, 7},
    {0x8000, 0x0f00, 0x8000, 100, 77, 11, 13, 0, 7},
    {0xdb00, 0x0600, 0xdd00, 100, 76, 12, 12, 0, 8},
    {0x4900, 0x0e00, 0x2a00, 30, 76, 31, 12, 0, 8},
    {0x8000, 0x0f00, 0x8000, 100, 77, 11, 13, 0, 7},
    {0x2c00, 0x0900, 0x7e00, 100, 78, 24, 14, 0, 6},
    {0x3200, 0x0000, 0xca00, 100, 76, 26, 12, 0, 8},
}};

}  // namespace qel_game::attract_demo
