#pragma once

// The main loop's crash notes, fed to the crash log and its watchdog.

#include "qel_game/diagnostics/crash_log/crash_log.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"

namespace qel_game::play {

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
