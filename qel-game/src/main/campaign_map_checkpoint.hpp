#pragma once

// Saving from the campaign map: the checkpoint the map's warp would carry,
// taken of the player as it left the world, kept as the pending checkpoint
// with its row on the save menu, and the single-player menu opened on its
// save screen over a frozen picture of the map with Orvan. The game is then
// paused; the save screen writes the pending checkpoint into a slot.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/campaign_checkpoint.hpp"
#include "qel_game/main/campaign_map_frame.hpp"
#include "qel_game/main/checkpoint_save.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/game_state.hpp"

namespace qel_game::campaign_map_checkpoint {

// The cheat flags word rides in these bytes of the checkpoint's body.
inline constexpr std::size_t CHEAT_FLAGS_OFFSET = 432;
// A save row's label holds at most this many bytes of the checkpoint's name.
inline constexpr std::size_t LABEL_BYTES = 31;

struct MapCheckpointSources {
  std::uint32_t results_phase = 3;
  const campaign_map_frame::ExitTarget& target;
  const entity::EntityManager* store = nullptr;  // the live world's, when one is live
  std::span<const std::string_view> global_strings;
  campaign_checkpoint::PlayerRecordSources player;
  std::uint32_t cheat_flags = 0;
  campaign_checkpoint::CargoSource cargo;
};

// The logical world the map leads to: a warp's destination world, the
// retried world, or the world a cheat skip asked for.
std::uint32_t destination_world(std::uint32_t results_phase, const campaign_map_frame::ExitTarget& target);

// The checkpoint, or the reason it cannot be taken (checked in this order:
// the map's route, the entity store, the player, its cargo, the world's name,
// the encoding).
std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> campaign_map_checkpoint(
    const MapCheckpointSources& sources);

// The save row's label: the name at the head of the body, up to its first
// zero byte and at most 31 bytes, as UTF-8 with broken sequences replaced.
std::string save_row_label(const save::native_snapshot::NativeBody& body);

// What opening the save screen asks of the run.
class SaveScreenServices {
 public:
  virtual ~SaveScreenServices() = default;
  virtual std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> checkpoint() = 0;
  virtual void release_held_input() = 0;
  // The single-player menu on its save screen, its cheat rows enabled by
  // `cheat_mask`.
  virtual game_state::MenuShell new_save_screen_shell(std::uint8_t cheat_mask) = 0;
  virtual game_state::MenuSoundRuntime& menu_sound() = 0;
  // Black with Orvan's card of `orvan` (when there is one), captured as the
  // picture the paused menus are drawn over.
  virtual std::optional<qel_render::CapturedFrame> draw_frozen_map(const campaign_map::CampaignMapOrvan* orvan,
                                                                   std::uint32_t tick) = 0;
};

// The map asked for a checkpoint. On a reason, "Campaign save blocked: …" is
// printed and false returned: the map goes on and nothing changed. Otherwise
// the checkpoint becomes the pending one and the session's save row, and the
// game is paused on the save screen.
bool open_save_screen(campaign_map_frame::CampaignMapMemory& map, GameState& state, std::uint32_t cheat_flags,
                      LoopValues& values, SaveScreenServices& services);

}  // namespace qel_game::campaign_map_checkpoint
