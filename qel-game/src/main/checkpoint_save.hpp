#pragma once

// The save menu's "save to slot": the campaign-map checkpoint of the current
// campaign written into a save slot, and the outcome reported to the player
// and to the save screen.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/flow/save/native_snapshot.hpp"
#include "qel_game/flow/save/save.hpp"

namespace qel_game::checkpoint_save {

// The sound a failed save plays.
inline constexpr std::uint64_t SAVE_FAILED_SOUND = 2;

// What the campaign map keeps while it is shown: the native body of the
// campaign (its cheat flags in bytes 432 to 435) and the world it belongs to.
struct CampaignMapCheckpoint {
  save::native_snapshot::NativeBody payload{};
  std::uint32_t logical_world = 0;
};

// How the outcome is shown.
class SaveFeedback {
 public:
  virtual ~SaveFeedback() = default;
  virtual void play_global_sound(std::uint64_t sound) = 0;
  // Ends the save screen.
  virtual void complete_save(bool success) = 0;
};

// Writes `checkpoint` into `slot`. An occupied row counts as a confirmed
// overwrite: the save menu asked before it sent the command. The session
// flags go into the slot's trailer. The error is the text shown to the player.
// A run without save folders (`saves` null) can save nothing.
std::expected<void, std::string> write_campaign_checkpoint(save::SaveManager* saves, std::uint64_t slot,
                                                           std::uint32_t session_flags,
                                                           const std::optional<CampaignMapCheckpoint>& checkpoint);

// The whole command: the write, then "Save error: …" with the failure sound,
// or the verbose success line, and the save screen ended either way. True
// when the checkpoint was written.
bool save_checkpoint(save::SaveManager* saves, std::uint64_t slot, std::uint32_t session_flags,
                     const std::optional<CampaignMapCheckpoint>& checkpoint, SaveFeedback& feedback);

}  // namespace qel_game::checkpoint_save
