#pragma once

// The player craft against the terrain: the contact's begin, which rumbles
// the pad and takes the collision damage of a damaging surface under a live
// craft, or bounces a dying wreck; and its continuation, which pushes the
// craft out of the ground, removes its speed into the surface and takes the
// impact damage into the hull.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"

namespace qel_game::terrain_contact {

using RawVector = std::array<std::int16_t, 3>;

// A contact of the craft's collision model with the ground.
struct TerrainContact {
  RawVector normal_q12{};
  std::int32_t penetration_raw = 0;
};

enum class PlayerContactStyleBlock : std::uint8_t { UnauthenticatedStyle, MissingDyingControllerRuntime };

// The wreck's bursts: one per dying craft.
struct DyingController {
  bool present = false;
  std::uint32_t craft_id = 0;
  std::uint32_t next_burst = 0;
  friend constexpr bool operator==(const DyingController&, const DyingController&) = default;
};

// The dying style record: the wreck's behaviour and what its bounce reads.
struct DyingContactStyle {
  std::optional<entity_behavior::BehaviorContextRuntime> context{};
  std::uint32_t craft_id = 0;
  std::optional<std::uint32_t> controlled_id{};  // the frame's controlled craft
  std::uint8_t vibration_scale = 15;
  DyingController* controller = nullptr;
  world_fx::WorldFx* fx = nullptr;
  std::uint32_t now = 0;
  std::uint16_t burst_extent = 0;
  bool sea_level_present = false;
  std::int16_t sea_level = 0;
};

// The live style record: the craft's behaviour, the response of each surface
// class (7 damages) and whether the damaged style is the second one.
struct LiveContactStyle {
  // Behaviour tag: 0 or 1 a context (below), 2 none, 3 not yet known.
  std::uint8_t behavior_tag = 0;
  std::optional<entity_behavior::BehaviorContextRuntime> context{};
  bool controlled = true;  // the craft is the frame's controlled craft
  std::array<std::uint8_t, 8> responses{};
  std::uint8_t vibration_scale = 15;
  bool flag = false;
};

struct DyingContactOutcome {
  std::optional<std::uint8_t> rumble{};
  std::int32_t bounce_speed = 0;
  bool burst = false;
  std::uint32_t next_burst = 0;
};

// The begin's record. Kinds: 0 a live contact, 1 one that rumbled, 2 to 4 no
// response (the style's), 6 a dying bounce, 7 a refused dying contact; a
// behaviour tag of 2 or more is its own kind.
struct TerrainContactBegin {
  std::uint8_t kind = 0;
  std::int32_t impact = 0;
  std::uint8_t response = 0;
  std::int32_t damage = 0;
  std::int32_t buffer_taken = 0;
  std::int32_t health_lost = 0;
  std::uint32_t new_style = 0;
  std::array<std::int32_t, 3> constants{3, 15000, -3};
  std::optional<DyingContactOutcome> dying{};
  std::optional<PlayerContactStyleBlock> refusal{};
  RawVector velocity{};  // as the begin left it
};

struct PlayerTerrainContactContinuation {
  RawVector position{};
  RawVector velocity{};
  std::int32_t impact = 0;
  std::int32_t damage = 0;
  std::int32_t buffer_taken = 0;
  std::int32_t health_lost = 0;
  bool killed = false;

  static PlayerTerrainContactContinuation finish(const TerrainContact& contact, RawVector position, RawVector velocity,
                                                 player_hit::PlayerHullState& hull);
};

// Player Control's sixth style, the one a wreck may still be in.
inline constexpr std::uint32_t SIXTH_PLAYER_CONTROL_STYLE = 0x4CDAA8;
// The active style's frame address of a context running Player Control; none
// for any other program.
std::optional<std::uint32_t> player_control_style_address(const entity_behavior::BehaviorContextRuntime& context);

// The surface class under the craft: the low three bits of the attribute
// byte of cell ((x + 128) >> 8, (z + 128) >> 8), wrapping at the grid's edge.
std::uint8_t surface_class_under(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint16_t x,
                                 std::uint16_t z);

std::variant<DyingContactOutcome, PlayerContactStyleBlock> apply_player_dying_surface_contact(
    DyingContactStyle& style, std::uint64_t position_raw, const RawVector& normal_q12, RawVector& velocity);

TerrainContactBegin begin_player_terrain_contact_with_style_raw(
    std::span<const qel_formats::terrain::TerrainCell> cells, const TerrainContact& contact,
    std::variant<DyingContactStyle*, const LiveContactStyle*> style, std::uint64_t position_raw, RawVector velocity,
    player_hit::PlayerHullState& hull);

}  // namespace qel_game::terrain_contact
