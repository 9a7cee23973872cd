#pragma once

// The menu commands that start play from saved state: loading a save slot,
// and replaying the current world from the snapshot taken when it was
// entered. Both only decide; the caller carries the decision out.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_game/main/game_state.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/flow/save/save.hpp"

namespace qel_game::slot_commands {

using save::native_restore::NativeSaveRestore;

// The player's motion, attitude and health as a portable slot preview
// carries them into its load: health (4 bytes), the raw x, y and z words and
// the heading word (8 bytes), pitch and roll (4 bytes), the velocity words
// (6 bytes) and two zero bytes, all little-endian.
std::array<std::uint8_t, 24> portable_player_snapshot(const save::SavedPlayerState& player);

// The load a slot row starts, or none (with the reason printed when the row
// is loadable but cannot be played). Rows that are not loadable are silent.
std::optional<GameState::Loading> load_slot(std::span<const save::SaveSlotEntry> slots, std::uint64_t slot);

// Replaying the current world: the restore record of its entry snapshot
// (none for an all-zero snapshot: the world restarts without one), or the
// text of why it cannot be replayed.
std::expected<std::optional<NativeSaveRestore>, std::string> replay_world_source(
    bool player_present, const save::native_snapshot::NativeBody& entry_snapshot);

}  // namespace qel_game::slot_commands
