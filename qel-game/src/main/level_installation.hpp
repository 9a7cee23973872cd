#pragma once

// The second half of a level load: the freshly built entity store is
// installed into the live world in eleven stages on the main thread, the
// loading card redrawn between them. A stage that fails unloads the level and
// leads back to the front end; a player whose drive was not built ends the run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_game/population/campaign_cargo_identity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/main/actor_adoption.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/player_camera_setup.hpp"
#include "qel_game/flow/save/native_restore.hpp"

namespace qel_game {

// What a finished level load hands to its installation; the installation
// owns it from then on.
struct LevelHandOff {
  std::uint32_t level = 0;
  LoadingPurpose purpose;
  entity::EntityManager store;  // built, not yet live
  // The decoded save of a NativeSlot load or of a campaign warp's checkpoint.
  std::optional<save::native_restore::NativeSaveRestore> restore;
  std::optional<SavedPlacement> placement;  // NativeSlot and PortableSlotPreview
  std::optional<entity::campaign_cargo_identity::CampaignCargoControllerState> carried_cargo;
  std::uint8_t trophy_state = 2;  // 2: no time trophy
  std::uint32_t trophy_details = 0;
  // The native world's terrain from before the entities were built (restored loads).
  std::optional<qel_formats::terrain::TerrainGrid> terrain_snapshot;
  std::optional<std::uint64_t> arrival_position_raw;
  std::optional<WorldPlanes> planes;  // from the level's world descriptor
  std::optional<std::array<float, 3>> sky_colour;
};

inline constexpr std::uint8_t NO_TIME_TROPHY = 2;

// The census the gameplay frame compares later ones with.
struct StartingCensus {
  std::int32_t paired = 0;  // the second and third counts of the second group, saturated
  std::int32_t first = 0;   // the second group's first count
  std::array<std::int32_t, 2> later{};
  friend constexpr bool operator==(const StartingCensus&, const StartingCensus&) = default;
};
StartingCensus starting_census(std::span<const entity::Entity> entities);

// What the stages ask of the run's other parts.
class LevelInstallServices {
 public:
  virtual ~LevelInstallServices() = default;
  // The loading card's redraw between stages, when its timer exists.
  virtual void redraw_card(std::string_view stage_words) = 0;
  // Releases the per-type metadata list and model table the store was built from.
  virtual void release_construction_inputs() = 0;
  virtual void queue_trophy_feedback(std::uint32_t trophy_word, std::uint64_t player_position_raw) = 0;
  // Puts the snapshot in place of the native world's terrain and invalidates
  // the renderer's terrain cache. A level without its native world record is
  // the fatal stop "native world terrain".
  virtual void install_terrain_snapshot(qel_formats::terrain::TerrainGrid snapshot) = 0;
  // Builds the level's radar raster into the cache; the error's debug form.
  virtual std::expected<void, std::string> initialize_terrain_radar() = 0;
  virtual std::uint8_t hold_capacity(const entity::EntityManager& store) const = 0;
  // With the level's validated world descriptor (fatal stop "validated world
  // descriptor" without one), its world resources and the game tick.
  virtual std::expected<void, std::string> restore_campaign_cargo(
      entity::EntityManager& store, const entity::campaign_cargo_identity::CampaignCargoControllerState& state) = 0;
  virtual std::optional<entity::campaign_cargo_identity::CampaignCargoControllerState> campaign_cargo_state(
      const entity::EntityManager& store) const = 0;
  // A new gameplay radar, from the cache when set-up loaded the system menu
  // overlay, else none. True when the authored resources were there.
  virtual bool replace_gameplay_radar() = 0;
  // Through the current level's terrain collision context (fatal stop
  // "native world terrain and descriptor" without one) and the game tick.
  virtual void process_deferred_cargo_transfers() = 0;
  // Empties the held keys and mouse buttons; disarms the per-level timer.
  virtual void reset_level_input() = 0;
  virtual void unload_level() = 0;
};

// The parts of the loop the installation fills.
struct LevelInstallTargets {
  std::optional<entity::EntityManager>& live;
  std::optional<std::uint32_t>& loaded_level;
  GameState& state;
  StartingCensus& census;
  PlayerCameraState& player;
  gameplay_notifications::GameplayNotifications& notifications;
  LoopValues& values;
};

enum class InstallOutcome : std::uint8_t {
  Installed,  // the store is live; the load's completion follows
  Failed,     // reported; the level is unloaded and the state is ReturningToFrontend
};

// Runs the stages. The store goes live from the hand-off; the purpose stays
// in it for the load's completion. The error ends the run (a player without its drive).
std::expected<InstallOutcome, std::string> install_level(LevelHandOff&& handoff, LevelInstallServices& services,
                                                         LevelAdoptionScheduler& scheduler,
                                                         const PlayerCameraContext& player_context,
                                                         const LevelInstallTargets& targets);

}  // namespace qel_game
