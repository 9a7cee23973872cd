/*
 * Checks that there is a checkpoint and a save folder, hands the pair of payload and world to the
 * save manager, and turns the result into sound, stderr text and the end of the save screen. The
 * write reports errors as text and shows nothing itself.
 */
#include "qel_game/main/checkpoint_save.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "qel_core/verbose.hpp"

namespace qel_game::checkpoint_save {

std::expected<void, std::string> write_campaign_checkpoint(save::SaveManager* saves, std::uint64_t slot,
                                                           std::uint32_t session_flags,
                                                           const std::optional<CampaignMapCheckpoint>& checkpoint) {
  if (!checkpoint) return std::unexpected(std::string("No campaign-map checkpoint is active"));
  if (saves == nullptr) return std::unexpected(std::string("No save folder is available"));
  const save::native_snapshot::NativeSaveSnapshot snapshot{checkpoint->payload, checkpoint->logical_world};
  // A slot number past the table is the manager's to refuse; it only has to survive the narrowing.
  const auto index = static_cast<std::size_t>(std::min<std::uint64_t>(slot, std::numeric_limits<std::size_t>::max()));
  // The range test comes first because it guards the index into `entries()`. A slot such as 99
  // gives false here and still goes on to the manager, whose refusal becomes the error text.
  const bool confirmed = index < save::paths::SLOT_COUNT && saves->entries()[index].occupied();
  return saves->write_checkpoint(snapshot, index, confirmed, session_flags);
}

bool save_checkpoint(save::SaveManager* saves, std::uint64_t slot, std::uint32_t session_flags,
                     const std::optional<CampaignMapCheckpoint>& checkpoint, SaveFeedback& feedback) {
  // Both outcomes below call `complete_save` exactly once.
  const auto written = write_campaign_checkpoint(saves, slot, session_flags, checkpoint);
  if (!written) {
    fmt::print(stderr, "Save error: {}\n", written.error());
    feedback.play_global_sound(SAVE_FAILED_SOUND);
    feedback.complete_save(false);
    return false;
  }
  if (qel_core::verbose()) fmt::print(stderr, "Saved campaign checkpoint to slot {}\n", slot);
  feedback.complete_save(true);
  return true;
}

}  // namespace qel_game::checkpoint_save
