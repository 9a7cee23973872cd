/*
 * Turns the loop's state into a plain note, then that note into the crash log's record, with the
 * player's coordinates kept packed in one 64-bit value until the second step.
 */
#include "qel_game/main/play/crash_notes.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::play {

GameNote game_note(std::string_view state_label, std::optional<std::uint32_t> level,
                   const entity::EntityManager* entities, std::int32_t max_hull) {
  GameNote note;
  note.level = level;
  note.state_label = state_label;
  // Level and state are already set, so a note without a player still carries both.
  if (entities == nullptr || !entities->player_id) return note;
  const entity::Entity* player = entities->find_entity(*entities->player_id);
  if (player == nullptr) return note;
  note.player_found = true;
  note.position_raw = player->position_raw() & 0xFFFF'FFFF'FFFFull;
  note.max_hull = qel_formats::fixed_math::wrap_cast<std::uint32_t>(max_hull);
  return note;
}

crash_log::GameNote crash_note(const GameNote& note) {
  namespace fm = qel_formats::fixed_math;
  crash_log::GameNote out;
  out.level = note.level;
  out.state = note.state_label;
  if (note.player_found) {
    const auto lane = [&](unsigned shift) {
      // Cutting to 16 bits drops the higher lanes before the sign is read: 0x1234FFFE at shift 0
      // gives 0xFFFE, thus -2.
      return fm::wrap_cast<std::int16_t>(static_cast<std::uint16_t>(note.position_raw >> shift));
    };
    out.player = crash_log::GameNote::Player{lane(0), lane(16), lane(32), fm::wrap_cast<std::int32_t>(note.max_hull)};
  }
  return out;
}

}  // namespace qel_game::play
