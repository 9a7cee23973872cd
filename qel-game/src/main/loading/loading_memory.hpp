#pragma once

// What the level loads of a run keep from one load to the next, and where a
// load hands its built level to the installation.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qel_game/population/campaign_cargo_identity.hpp"
#include "qel_game/main/frame_clock.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/loading/entity_store.hpp"
#include "qel_game/main/loading/world_resources.hpp"

namespace qel_game {
struct RunContext;
}

namespace qel_game::loading {

class LoadingCard;

// The saved placement of a slot: health word, raw position word, two attitude words.
struct SavedPlacement {
  std::int32_t health = 0;
  std::uint64_t position_raw = 0;
  std::array<std::uint16_t, 2> attitude{};
};

// A level whose world resources and entity store are built: what the
// installation (radar, cargo, player and camera, task adoption, completion)
// takes over. The store is not yet live.
struct LoadedLevel {
  std::uint32_t level = 0;
  LoadingPurpose purpose;
  bool hud = false;  // the radar and the player HUD are drawn
  std::optional<save::native_restore::NativeSaveRestore> restore;
  std::optional<SavedPlacement> placement;
  std::optional<entity::campaign_cargo_identity::CampaignCargoControllerState> carried_cargo;
  Arrival arrival;
  BuiltEntityStore store;
};

// The stages after the entity store. `install` ends the load and its frame:
// it leaves the run in the state that follows it, or unloads the level and
// leaves it in the failure state. Its stage redraws go through `card`; the
// level stays the load's (the card shows its purpose's shell) and may be moved from.
class LevelInstallation {
 public:
  virtual ~LevelInstallation() = default;
  virtual FrameEnd install(LoadedLevel& level, LoadingCard& card, RunContext& run, LoopValues& values,
                           FrameClock& clock) = 0;
};

// The checkpoint a campaign warp takes of the world it leaves, read back as
// the restore source of the world it enters.
class CampaignCheckpoint {
 public:
  virtual ~CampaignCheckpoint() = default;
  // The decoded checkpoint, or why the warp cannot take one.
  virtual std::expected<save::native_restore::NativeSaveRestore, std::string> take(
      const LoadingPurpose::CampaignWarp& warp, std::uint32_t level, RunContext& run) = 0;
};

struct LoadingMemory {
  WorldResources world;
  ConstructionMemory construction;
  // Set by the run's set-up.
  std::unique_ptr<LevelInstallation> installation;
  std::unique_ptr<CampaignCheckpoint> checkpoint;
  // The live world's entity store, if any.
  std::optional<entity::EntityManager> entities;
  // Set by a closing-scene leg: the next Loading frame only shows the card.
  bool card_first = false;
  // The shell whose host character the card shows, kept by the state that started the load.
  std::optional<game_state::MenuShell> card_shell;
};

}  // namespace qel_game::loading
