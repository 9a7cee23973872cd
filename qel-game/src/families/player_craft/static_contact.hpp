#pragma once

// Bodies against the static objects that stand on terrain cells: the deepest
// contact of a body's collision model with the objects around it, the
// response that turns a contact into a new velocity and position, and the
// player craft's whole contact with its sound, pickups, pad rumble, the
// damage program of a kind-9 object and the hull damage of the impact. The
// scan and the response serve every body that moves; the craft's contact is
// the player's own.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/models.hpp"
#include "qel_formats/models/collision_program.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/retail_runtime_value.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"

namespace qel_game::static_damage {
class StaticDamageScheduler;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::static_contact {

struct StaticContactQuery {
  std::span<const qel_formats::terrain::TerrainCell> cells;  // 256 × 256
  std::span<const qel_formats::anim_frames::AnimFrameRecord> objects;
  const qel_formats::models::CollisionModelPool& models;
  const qel_formats::models::ModelEntry& body_model;
  const qel_formats::models::VariableBanks& body_variables;
  const qel_formats::models::Mat3& body_basis;
  std::uint16_t tick = 0;  // 20 ms ticks: the objects' animation time
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
};

struct StaticModelContact {
  std::uint32_t kind_index = 0;
  std::int32_t penetration_raw = 0;
  std::array<std::uint8_t, 2> cell{};  // x cell, z cell
  std::uint16_t model_id = 0;
  std::array<std::int16_t, 3> normal_q12{};
  std::int16_t response_raw = 0;
  std::uint8_t attribute = 0;     // the cell's object index
  std::uint8_t terrain_type = 0;  // the cell's attribute byte
  // x cell in the low byte, z cell in the high byte.
  std::uint16_t cell_key() const { return static_cast<std::uint16_t>(cell[1] << 8 | cell[0]); }
  friend bool operator==(const StaticModelContact&, const StaticModelContact&) = default;
};

struct StaticContactError {
  enum class Kind : std::uint8_t {
    StyleCallback,
    UnresolvedContactCue,
    InvalidActiveRadius,
    MissingDescriptor,
    MissingModel,
    UnsupportedKind,
    CollisionProgram,
  };
  enum class StyleBlock : std::uint8_t { UnauthenticatedStyle, MissingDyingControllerRuntime };
  Kind kind = Kind::StyleCallback;
  StyleBlock style = StyleBlock::UnauthenticatedStyle;
  std::uint16_t active_radius_raw = 0;
  std::array<std::uint8_t, 2> cell{};
  std::uint8_t attribute = 0;
  std::uint16_t model_id = 0;
  std::uint32_t kind_index = 0;
  qel_formats::models::ModelCollisionError source{};
  // "MissingModel { cell: [3, 4], model_id: 12 }", ...
  std::string debug() const;
  friend bool operator==(const StaticContactError&, const StaticContactError&) = default;
};

// The response column of the static kind table: negative reflects with
// restitution -r / 2048, zero or positive scales the velocity by r / 2048.
std::int16_t static_kind_response(std::uint32_t kind);

std::expected<std::optional<StaticModelContact>, StaticContactError> scan_deepest_static_contact(
    const StaticContactQuery& query);

// Whether the scan of `body_model` at (x, z) finds an object cell in its
// window to look at: when not, it answers no contact whatever the body's
// basis and banks, so a caller need not build them.
bool static_objects_near(std::span<const qel_formats::terrain::TerrainCell> cells,
                         const qel_formats::models::ModelEntry& body_model, std::uint16_t x, std::uint16_t z);

// The contact's change of the body's raw velocity and, for a reflecting
// object, its push out of the object.
void apply_contact_response_raw(std::array<std::int16_t, 3>& position, std::array<std::int16_t, 3>& velocity,
                                const StaticModelContact& contact);

// The centre of a cell's object, packed like `Entity::position_raw`.
std::uint64_t static_cell_center_raw(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint16_t cell_key);

namespace pickup {
inline constexpr std::uint8_t NONE = 0;
inline constexpr std::uint8_t VARIANT_SHOWN = 1;
inline constexpr std::uint8_t FUEL_TAKEN = 2;
inline constexpr std::uint8_t FUEL_FULL = 3;
inline constexpr std::uint8_t HULL_REPAIRED = 4;
inline constexpr std::uint8_t HULL_REPAIR_REJECTED = 5;
inline constexpr std::uint8_t SHIELD_TOPPED_UP = 6;
// Results after which the object leaves its cell.
constexpr bool clears_object(std::uint8_t result) {
  return result == FUEL_TAKEN || result == HULL_REPAIRED || result == SHIELD_TOPPED_UP;
}
}  // namespace pickup

struct PlayerStaticContactOutcome {
  enum class Kind : std::uint8_t { NoContact, Failed, ResponseOnly, OtherContext, Impact, ImpactWithVibration };
  Kind kind = Kind::NoContact;
  std::optional<StaticContactError> error{};  // Failed
  // A pickup taken before a refusal still counts (Failed carries it too),
  // so that its object leaves the cell.
  std::uint8_t pickup_result = pickup::NONE;
  std::uint16_t pickup_cell = 0;
  std::int32_t pickup_before = 0;
  std::int32_t pickup_after = 0;
  std::optional<StaticModelContact> contact{};
  std::int32_t damage = 0;
  std::int32_t buffer_absorbed = 0;
  std::int32_t remainder = 0;
  std::int32_t hull_lost = 0;
  bool destroyed = false;
  std::int32_t impact_energy = 0;
  std::array<std::int16_t, 3> position_before{}, velocity_before{}, position_after{}, velocity_after{};
  // Impact and ImpactWithVibration.
  std::int32_t impact_word = 0;
  std::uint8_t vibration_scale = 0;
  std::uint8_t vibration_strength = 0;
  std::int32_t normal_speed = 0;
  std::uint8_t damage_program = 3;  // 0 started, 1 already queued or active, 3 not a kind-9 object
};

// The craft's contact context as the main loop builds it.
struct PlayerStaticContactContext {
  std::uint8_t tag = 1;  // 1: the player's own
  std::uint32_t player_id = 0;
  // The craft's behaviour: none (tag 2) or not yet known (tag 3) say why
  // there is no context to check.
  entity_collision_state::RetailRuntimeValue<std::optional<entity_behavior::BehaviorContextRuntime>> behavior{};
  std::uint32_t expected_player_id = 0;
  std::uint8_t vibration_scale = 15;
  static_damage::StaticDamageScheduler& scheduler;
  world_fx::WorldFx& fx;
  bool player_type_missing = false;
  std::uint16_t contact_cue = 0;  // 0: none
};

PlayerStaticContactOutcome resolve_player_static_contact(const StaticContactQuery& query,
                                                         PlayerStaticContactContext& context,
                                                         std::array<std::int16_t, 3>& position,
                                                         std::array<std::int16_t, 3>& velocity,
                                                         player_hit::PlayerHullState& hull, std::int32_t& fuel);

}  // namespace qel_game::static_contact
