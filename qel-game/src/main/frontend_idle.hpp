#pragma once

// The front end left alone: a minute without input backs the menus out one
// screen at a time, and at the root menu starts the attract mode, a recorded
// demo world (seven times in eight) or the opening story. The decisions draw
// from the world random generator, so a replay makes the same ones. Between
// the menus' frames the front-end camera drifts on from where the world was
// last shown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_formats/world_random.hpp"
#include "qel_game/flow/attract_demo.hpp"
#include "qel_game/main/game_state.hpp"

namespace qel_game::frontend_idle {

using attract_demo::AttractMode;
using qel_formats::world_random::WorldRandom;

// After an idle step the next one comes this much later, unless input comes first.
inline constexpr std::uint32_t IDLE_REPEAT_MS = 10000;

enum class IdleAction : std::uint8_t { None, StartAttract, BackOut };

// One front-end frame of `step_us` on the idle timers (the second one counts).
// `may_idle`: in the front end, with no network game and the window focused.
// `screens`: how many screens the menu stack holds. The count stops at 0
// rather than wrapping, so a step that does not divide the minute still ends
// it; an idle step sets both timers to IDLE_REPEAT_MS.
IdleAction advance_idle_timers(std::array<std::uint32_t, 2>& timers, std::uint32_t step_us, bool may_idle,
                               std::size_t screens);

// The attract mode of one step of the generator: `World` unless bits 16 to 18
// of the new state are all zero.
AttractMode choose_attract_mode(WorldRandom& random);
std::string_view attract_mode_name(AttractMode mode);

// The attract row of one step of the generator: ((state >> 16) × 3) >> 14, 0 to 11.
std::size_t attract_row_index(WorldRandom& random);

// The load an attract hand-off starts: a demo world for the `World` choice
// (one more draw picks its row), else the opening story. The shell that
// handed off goes with it.
struct AttractLoad {
  GameState::Loading loading;
  bool attract_started = false;  // the opening story was the idle choice
};
AttractLoad attract_load(std::optional<AttractMode> choice, WorldRandom& random, game_state::MenuShell old_shell,
                         bool verbose);

// The front-end camera: raw 8.8 coordinates that drift with a velocity.
struct FrontendCameraDrift {
  std::array<std::uint32_t, 3> position{};
  std::array<std::int16_t, 3> velocity{};

  // Each coordinate grows by ((step >> 5) × velocity) >> 15, in wrapping
  // unsigned 32-bit arithmetic.
  void advance(std::uint32_t step_us);
  // The camera goes on from where the world was last shown: the eye's raw
  // x, y and z words.
  void look_from(const std::array<std::uint16_t, 3>& eye) { position = {eye[0], eye[1], eye[2]}; }

  friend bool operator==(const FrontendCameraDrift&, const FrontendCameraDrift&) = default;
};

}  // namespace qel_game::frontend_idle
