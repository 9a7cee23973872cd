#pragma once

// The main loop's crash notes, fed to the crash log and its watchdog.

#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/diagnostics/crash_log/crash_log.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game::play {

// The loop's note at the head of a frame: the level loaded now, and while an
// entity store holds the player, the low 48 bits of its packed raw position
// (the x, y and z words) and the player's maximum hull.
GameNote game_note(std::string_view state_label, std::optional<std::uint32_t> level,
                   const entity::EntityManager* entities, std::int32_t max_hull);

// The crash log's record of the loop's note: x, y and z are the three 16-bit
// lanes of the player's packed position, its health the hull strength.
crash_log::GameNote crash_note(const GameNote& note);

class CrashLogNotes final : public CrashNotes {
 public:
  void note_game(const GameNote& note) override { crash_log::note_game(crash_note(note)); }
  void heartbeat(std::uint64_t frame_number) override { crash_log::heartbeat(frame_number); }
  void step(RunPhase phase) override { crash_log::step(static_cast<std::uint8_t>(phase)); }
};

}  // namespace qel_game::play
