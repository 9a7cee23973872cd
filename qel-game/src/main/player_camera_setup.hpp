#pragma once

// The player and the cameras, rebound to a freshly built entity store while
// the level is installed: the craft record and the player status record
// (restored from a save or a saved placement where the load has one), the
// chase and free-fly cameras, the world fog and projection, the position a
// failed-world retry puts the player back to, the vehicle mode and the
// player's model. A player whose drive was never built stops the run.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include "qel_game/presentation/chase_camera.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game {

// The world entry position a campaign world falls back to: 77.0, −1.953125, 58.0.
inline constexpr std::array<std::uint16_t, 3> FIXED_ENTRY_POSITION = {0x4D00, 0xFE0C, 0x3A00};

// The world's far plane and fog band, in world units.
struct WorldPlanes {
  std::uint32_t far_plane = 0;
  std::uint32_t fog_band = 0;
};

// The player's place and health from a portable slot.
struct SavedPlacement {
  std::uint16_t health = 0;
  std::array<std::uint16_t, 2> attitude{};  // pitch, roll words
  std::uint64_t position_raw = 0;
};

// What the run's start state asks of the first load only.
struct StartOverrides {
  std::optional<std::array<std::uint16_t, 2>> attitude;  // pitch, roll words
  std::optional<std::array<std::int16_t, 3>> velocity;   // raw
};

// The craft values the loop keeps from level to level.
struct KeptCraftValues {
  hover::HoverPhysicsConfig hover;
  std::int32_t drive_target = 0;
  friend constexpr bool operator==(const KeptCraftValues&, const KeptCraftValues&) = default;
};

// Every level starts the craft with this much fuel, half a full tank.
inline constexpr std::int32_t LEVEL_START_FUEL = 100000;

// The main loop's player craft: the kept values with the drive target, and
// the craft's attitude, counter (state word), flag (movement style) and
// current weapon kind.
struct PlayerCraftRecord {
  KeptCraftValues values;
  player::PlayerCraft craft;
  std::uint32_t current_weapon = 0;  // the kind in the inventory's current slot
};

// The type part of the player status record: the craft parameters of the
// player type, its maximum hull and the hull's 16-bit parameter.
struct PlayerStatusTypePart {
  std::array<std::uint32_t, 12> craft_words{};
  std::uint64_t wide_word = 0;
  std::int32_t max_hull = 0;
  std::uint16_t hull_parameter = 0;
  friend constexpr bool operator==(const PlayerStatusTypePart&, const PlayerStatusTypePart&) = default;
};

// The values a run takes when the player type is missing.
inline constexpr PlayerStatusTypePart FALLBACK_PLAYER_STATUS_TYPE = {
    {0, 6000, 200, 0, 200, 0, 0, 0, 256, 256, 512, 128}, std::uint64_t{512} << 32, 40000, 100};

// The type part as the player type's runtime metadata carries it: the
// craft words and the wide word are the header block's fourteen words in
// order (the wide word from its low and high halves), the maximum hull the
// type's initial health. The record has no word for the hull's parameter,
// so it keeps the fallback's.
PlayerStatusTypePart player_status_type_part(const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

// The dead flag a restored player carries in its state word: bit 14, when
// the word's mask says that bit is known.
std::optional<std::uint8_t> restored_dead_flag(const entity::Entity& player);

// What every pass that damages the player gets.
struct PlayerStatusRecord {
  PlayerStatusTypePart type;
  std::int32_t hull = 0;
  std::int32_t shield = 0;
  std::uint8_t dead = 0;
  friend constexpr bool operator==(const PlayerStatusRecord&, const PlayerStatusRecord&) = default;
};

// The craft's vehicle mode and its two timers, bound to the player.
struct VehicleModeState {
  std::uint8_t mode = 0;  // 1: VTOL
  std::array<std::int32_t, 2> timers{};
  std::optional<std::uint32_t> player_id;
  friend constexpr bool operator==(const VehicleModeState&, const VehicleModeState&) = default;
};

// The free-fly camera's record: the run's camera and whether it was placed.
struct FreeFlyCamera {
  qel_render::camera::Camera camera;
  bool primed = false;
};

// Where the player stood when the level was entered, with its heading word.
struct PlayerStartPlacement {
  std::uint64_t position_raw = 0;
  std::uint16_t heading = 0;
  friend constexpr bool operator==(const PlayerStartPlacement&, const PlayerStartPlacement&) = default;
};

// Everything the loop keeps of the player and the cameras between levels.
struct PlayerCameraState {
  KeptCraftValues kept;
  PlayerCraftRecord craft;
  PlayerStatusRecord status;
  chase_camera::ChaseCameraState chase;
  std::optional<std::uint32_t> chase_target;
  FreeFlyCamera free_fly;
  std::optional<PlayerStartPlacement> start_placement;
  std::optional<std::array<std::uint16_t, 3>> retained_entry;
  VehicleModeState vehicle;
  std::optional<std::uint64_t> player_model;  // the global pool id of "player4"
  std::set<std::string> reported_pair_stops;
};

// Where a body's drive stands: built with its target, not built yet, or the
// body has no drive component at all.
struct DriveTargetState {
  enum class Kind : std::uint8_t { Constructed, NotConstructed, NoSubA };
  Kind kind = Kind::NoSubA;
  std::int32_t target = 0;
};
DriveTargetState drive_target_state(const entity::Entity& body);

// What the player craft's own subsystem answers.
class PlayerCraftServices {
 public:
  virtual ~PlayerCraftServices() = default;
  // The craft's body basis from its attitude and the heading (radians).
  virtual hover::HoverBasis retail_body_basis_q31(float pitch, float roll, float yaw) const = 0;
  // The dead flag a restored player's flag words carry, when they carry one.
  virtual std::optional<std::uint8_t> saved_dead_flag(const entity::Entity& player) const = 0;
  // The type part from the global player type, none when the type is missing.
  virtual std::optional<PlayerStatusTypePart> player_type_status(const resource_cache::ResourceCache& cache) const = 0;
};

// What the run lends the set-up besides the level's own hand-off.
struct PlayerCameraContext {
  std::optional<StartOverrides>& start_overrides;  // taken by the first load
  const weapon_inventory::WeaponInventory& weapons;
  bool carried_craft_mode = false;
  const resource_cache::ResourceCache& cache;
  const world_projection::WorldProjection& projection;
  const chase_camera::ChaseCameraGround* ground = nullptr;
  std::uint8_t chase_distance_setting = 0;
  qel_render::Renderer& renderer;
  const PlayerCraftServices& craft;
};

// What the loaded level brings.
struct PlayerCameraInputs {
  entity::EntityManager& store;
  std::uint32_t level = 0;
  const LoadingPurpose& purpose;
  const save::native_restore::NativeSaveRestore* restore = nullptr;  // NativeSlot and CampaignWarp
  std::optional<SavedPlacement> placement;                           // NativeSlot and PortableSlotPreview
  std::optional<std::uint64_t> arrival_position_raw;
  std::optional<WorldPlanes> planes;  // none: the world has no descriptor
  std::optional<std::array<float, 3>> sky_colour;
  std::uint32_t frame_step_us = 0;
};

// The set-up in its order. The error is the fatal text of a player whose
// drive was not built.
std::expected<void, std::string> set_up_player_and_cameras(const PlayerCameraInputs& in,
                                                           const PlayerCameraContext& context,
                                                           PlayerCameraState& state);

}  // namespace qel_game
