/*
 * Turns saved state into a description of the load to start, or into a reason for refusing. A slot
 * row passes its common checks first and then splits by source: a portable slot is packed into a
 * 24-byte snapshot, while a native slot has its body decoded into a restore record. Replaying a
 * world uses that same decoder on the entry snapshot. Slot refusals go to stderr, replay refusals
 * back to the caller.
 */
#include "qel_game/main/slot_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/verbose.hpp"

namespace qel_game::slot_commands {

namespace {

namespace restore = save::native_restore;

// Writes as many bytes as Word has, lowest first. Word may have at most 4 bytes, and at +
// sizeof(Word) must stay within 24. Negative words keep their two's complement: -2 in 16 bits
// becomes FE FF.
template <class Word>
void put_le(std::array<std::uint8_t, 24>& out, std::size_t at, Word word) {
  const auto bits = static_cast<std::uint32_t>(word);
  for (std::size_t i = 0; i < sizeof(Word); ++i) out[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

// The field types decide how many bytes are written, so the offsets hold only while health has 4
// bytes and the other words 2. A wider field would spill into its neighbour.
std::array<std::uint8_t, 24> portable_player_snapshot(const save::SavedPlayerState& player) {
  std::array<std::uint8_t, 24> out{};
  put_le(out, 0, player.health_raw);
  for (std::size_t i = 0; i < 3; ++i) put_le(out, 4 + 2 * i, player.position_raw[i]);
  put_le(out, 10, player.heading_raw);
  put_le(out, 12, player.pitch_raw);
  put_le(out, 14, player.roll_raw);
  for (std::size_t i = 0; i < 3; ++i) put_le(out, 16 + 2 * i, player.velocity_raw[i]);
  return out;
}

std::optional<GameState::Loading> load_slot(std::span<const save::SaveSlotEntry> slots, std::uint64_t slot) {
  if (slot >= slots.size()) return std::nullopt;
  const save::SaveSlotEntry& row = slots[slot];
  if (row.kind != save::SaveSlotEntry::Kind::Loaded || !row.slot) return std::nullopt;
  const save::SaveSlot& saved = *row.slot;
  // Checked before the split by source, so a native slot needs a player snapshot too, although its
  // restore comes from the body.
  if (!saved.player) {
    fmt::print(stderr, "Load blocked: slot {} has no supported player snapshot\n", slot);
    return std::nullopt;
  }
  if (saved.source != save::SaveSlot::Source::NativeCompatibilityPreview) {
    if (qel_core::verbose()) {
      fmt::print(stderr,
                 "Opening portable slot {} as a compatibility preview: level {} with player motion/attitude/health "
                 "(craft mode, fuel, inventory, cargo, and campaign state remain unrestored)\n",
                 slot, saved.level_id);
    }
    return GameState::Loading{
        LoadingPurpose{LoadingPurpose::PortableSlotPreview{portable_player_snapshot(*saved.player)}}, saved.level_id};
  }
  if (!saved.native) {
    fmt::print(stderr, "Load blocked: native slot {} lost its controller payload\n", slot);
    return std::nullopt;
  }
  // A body can be present and still be refused, for instance when it names an unsupported world.
  auto decoded = NativeSaveRestore::decode(saved.native->body);
  if (!decoded) {
    fmt::print(stderr, "Load blocked: native slot {}: {}\n", slot, restore::debug_text(decoded.error()));
    return std::nullopt;
  }
  if (qel_core::verbose()) {
    fmt::print(stderr,
               "Opening native slot {}: global level {}, controller/player/cargo restoration; retained session flags "
               "0x{:X}, controller +195 {}\n",
               slot, saved.level_id, decoded->template_word, decoded->cargo.capacity);
  }
  // The record is moved out here, so the verbose line above has to read it first.
  return GameState::Loading{LoadingPurpose{LoadingPurpose::NativeSlot{std::move(*decoded)}}, saved.level_id};
}

std::expected<std::optional<NativeSaveRestore>, std::string> replay_world_source(
    bool player_present, const save::native_snapshot::NativeBody& entry_snapshot) {
  // Comes first: without a player even an all-zero snapshot is an error and not a plain restart.
  if (!player_present) return std::unexpected(std::string("no player for 453C20's camera proxy"));
  // Must precede the decoder, which rejects an all-zero body as world 0.
  if (std::ranges::all_of(entry_snapshot, [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  auto decoded = NativeSaveRestore::decode(entry_snapshot);
  if (!decoded) return std::unexpected(restore::debug_text(decoded.error()));
  return std::optional<NativeSaveRestore>(std::move(*decoded));
}

}  // namespace qel_game::slot_commands
