/*
 * Runs the first half of a gameplay step as one fixed sequence of passes. State that the loop owns
 * is changed here directly, while work on the world goes through SimulationPasses and whatever it
 * reports comes back to be printed, posted as a notification or turned into an end of the step. An
 * end other than Continue returns on the spot, so the passes after it do not run that frame.
 * Conditions such as possession are asked again at each use, since an earlier pass may have
 * changed them.
 */
#include "qel_game/main/gameplay_frame/simulation_step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/main/frame_clock.hpp"

namespace qel_game::gameplay_frame {

namespace fm = qel_formats::fixed_math;

void advance_closing_scene_spin(ClosingSceneSpin& spin, std::uint32_t frame_step_us) {
  // The cap keeps a long frame from turning the angles too far and bounds the product below.
  const auto step = static_cast<std::int32_t>(std::min(frame_step_us, MAX_FRAME_STEP_US) >> 5);
  for (std::size_t i = 0; i < spin.angles.size(); ++i) {
    // A rate of 16384 over a 20000 µs frame gives 16384 × 625 >> 15 = 312.
    const std::int32_t turn = fm::floor_shr(std::int32_t{spin.rates[i]} * step, 15);
    // The unsigned casts make a negative turn wrap: an angle of 100 turned by -200 becomes 65436.
    spin.angles[i] = static_cast<std::uint16_t>(spin.angles[i] + static_cast<std::uint16_t>(turn));
  }
}

namespace {

// Pass 2: the clocks.
void advance_clocks(GameplayStepState& state, LoopValues& values) {
  values.advance_game_clock();
  const std::uint32_t step = values.frame_step_us;
  // Counts down from the value saved at the start of the frame and stops at 0, as a plain unsigned
  // subtraction would wrap. With 500000 left, a step of 20000 leaves 480000.
  state.fire_hold_off_us = state.hold_off_at_frame_start_us > step ? state.hold_off_at_frame_start_us - step : 0;
  if (state.results.phase != world_complete_results::PLAYING_PHASE) {
    // Outside the playing phase the results clock gains whole milliseconds: 16667 µs adds 16 and
    // the rest is dropped. The sum is taken in 64 bits so that it can be held at the 32-bit
    // maximum.
    const std::int64_t timer = std::int64_t{state.results.clock} + step / 1000;
    state.results.clock =
        static_cast<std::int32_t>(std::min<std::int64_t>(timer, std::numeric_limits<std::int32_t>::max()));
  }
}

// Pass 12: the report of the player's cargo frame.
void report_cargo(const CargoFrameReport& report, GameplayStepState& state,
                  gameplay_notifications::GameplayNotifications& notifications, std::uint32_t tick,
                  const ReportPolicy& policy) {
  for (const auto& blocked : report.blocked) {
    policy.verbose_line(fmt::format("Cargo behavior {} blocked: {}", blocked.name, blocked.reason));
  }
  if (report.beam) policy.verbose_line(fmt::format("Cargo beam: {}", *report.beam));
  if (!report.cargo_full) return;
  // Set only on a frame that found the hold full; the step clears it at its start, so a position
  // never carries over from an earlier frame.
  state.cargo_full_position = report.player_position;
  const auto at = static_cast<std::int32_t>(tick);
  gameplay_notifications::post_notification(notifications, CARGO_FULL_NOTIFICATION, at);
  gameplay_notifications::show_hint_once(notifications, CARGO_FULL_HINT, CARGO_FULL_HINT_BIT, at);
}

}  // namespace

StepEnd run_simulation_passes(GameplayStepState& state, LoopValues& values,
                              gameplay_notifications::GameplayNotifications& notifications, SimulationPasses& passes,
                              ReportPolicy& policy) {
  // Must precede advance_clocks, which computes the new hold-off from this copy.
  state.hold_off_at_frame_start_us = state.fire_hold_off_us;
  state.cargo_full_position.reset();

  // 1
  if (passes.take_full_frame_sprite_request()) state.full_frame_sprite_step = 1;
  // The step byte goes by reference, so the pass can move the sequence on. A request has just put
  // it back to 1, even in the middle of a sequence.
  passes.prepare_full_frame_sprite(state.full_frame_sprite_step);
  // 2
  advance_clocks(state, values);
  // Read after the clocks have advanced, so that the passes below work with the step and tick of
  // this frame.
  const std::uint32_t step = values.frame_step_us;
  const auto tick = static_cast<std::uint32_t>(values.tick);
  // 3 to 6
  passes.update_hand_off_overlay(step);
  passes.advance_time_trophy(step);
  passes.advance_weather_clock(step);
  passes.advance_frame_pacing(values.raw_step_us, step);
  // Capped per frame, unlike the HUD clock further down, which takes the step whole.
  if (passes.player_in_store()) state.craft_presentation_us += std::min(step, MAX_FRAME_STEP_US);
  // 7 to 10
  passes.rebuild_scheduler_snapshots();
  passes.advance_environment(step);
  // Quitting returns here with the clocks already advanced but before any actor has moved.
  if (passes.apply_input(step)) return StepEnd::Quit;
  passes.apply_cheat_actions();
  // 11
  state.hud.advance_spins(step);
  // 12: while possessing, the report is empty.
  if (!passes.possessing()) report_cargo(passes.player_cargo_frame(step, tick), state, notifications, tick, policy);
  // 13
  if (state.network_play) passes.network_death_drops_and_power_ups(step, tick);
  // 14
  if (state.presence.chase_camera && state.presence.player_present && !passes.possessing() && !passes.player_dead() &&
      !state.network_play) {
    passes.mind_control(step);
  }
  // 15
  if (const std::uint64_t adopted = passes.late_adoptions(); adopted != 0) {
    policy.verbose_line(
        fmt::format("Type-8: adopted {} new worker scheduler owner{}", adopted, adopted > 1 ? "s" : ""));
  }
  // 16, 17
  state.hud_clock_us += step;
  // Depends only on the scene being set, so the angles turn even while the chase camera is on.
  if (state.closing_scene) advance_closing_scene_spin(*state.closing_scene, step);
  // 18, 19
  passes.build_view_detail();
  passes.actor_tick(step, tick);
  // 20
  if (passes.possessing() && !passes.possessed_body_live() &&
      player_loss::possessed_body_lost(false, state.network_play)) {
    policy.verbose_line("Possession: the possessed body is gone; the player dies");
    passes.lose_player(state.presence);
    return StepEnd::PlayerLost;
  }
  // 21
  if (state.respawn.active && state.respawn.advance(step)) {
    // The timer is advanced only while active. When it reports true, single play loses the player
    // and ends the step, whereas network play re-enters the arena and carries on with the passes
    // below.
    if (!state.network_play) {
      passes.lose_player(state.presence);
      return StepEnd::PlayerLost;
    }
    passes.re_enter_network_arena();
  }
  // 22 to 24
  passes.build_key_events(step);
  passes.clear_power_up_markers();
  passes.set_possession_flag(passes.possessing());
  // 25, 26
  if (state.presence.chase_camera) {
    // The chase camera takes precedence over a closing scene, and the free camera runs only when
    // neither is set. Either failure returns before the primary weapon pass.
    switch (passes.player_craft(step, tick)) {
      case CraftPassEnd::Done:
        break;
      case CraftPassEnd::CargoMassFailure:
        return StepEnd::CargoMassFailure;
      case CraftPassEnd::TraceFailure:
        return StepEnd::RunEnds;
    }
  } else if (state.closing_scene) {
    passes.closing_scene_world(step);
  } else {
    passes.free_fly_camera(step);
  }
  // 27
  passes.primary_weapon(step);
  return StepEnd::Continue;
}

}  // namespace qel_game::gameplay_frame
