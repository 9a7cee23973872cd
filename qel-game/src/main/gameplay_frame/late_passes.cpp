/*
 * Runs the second half of a gameplay step: it calls the world's passes in a fixed order, decides
 * which of them run this frame, and turns their results into report lines. The static helpers
 * handle the passes that have several outcomes to act on or print; `run_late_passes` calls them
 * between the simpler passes. Results that must outlive the frame go into `GameplayStepState`,
 * while the returned `LateResult` tells the caller whether to draw, leave the level or end the
 * session.
 */
#include "qel_game/main/gameplay_frame/late_passes.hpp"

#include <fmt/format.h>

namespace qel_game::gameplay_frame {

namespace {

// The opening world, where the player's dying does not hold back the power-ups.
constexpr std::uint32_t OPENING_WORLD = 50;

// Settles the reported swallows first, then runs the live mouths. A marked body is retired; an
// unmarked one is only logged and keeps its owner until a later frame. An entry with `swallowed`
// false stands for the possessed body, which is released rather than retired, and is logged only
// if the release took effect.
void hive_mouths(LatePasses& passes, ReportPolicy& policy, std::uint32_t step, std::uint32_t tick) {
  for (const HiveSwallow& swallow : passes.hive_mouth_swallows()) {
    if (swallow.swallowed && !swallow.marked) {
      policy.verbose_line(fmt::format("Hive mouth: body {} waits: its removal bit is not known", swallow.body_id));
    } else if (swallow.swallowed) {
      passes.retire_swallowed_body(swallow.body_id);
      policy.verbose_line(fmt::format("Hive mouth: body {} swallowed", swallow.body_id));
    } else if (passes.possessing() && passes.release_possessed_body()) {
      policy.verbose_line(fmt::format("Hive mouth: the possessed body {} is released", swallow.body_id));
    }
  }
  HiveMouthPass live = passes.live_hive_mouths(step, tick);
  // The cache is dropped before the reports are written, so a terrain change takes effect whatever
  // the reports hold.
  if (live.terrain_changed) passes.invalidate_terrain_cache();
  for (const HiveMouthReport& report : live.reports) {
    if (const auto* block = std::get_if<HiveMouthReport::Block>(&report.report)) {
      policy.once_per_text(
          fmt::format("Hive mouth blocked: Hive {}, body {}: {}", block->hive_id, block->body_id, block->block));
    } else {
      policy.verbose_line(fmt::format("Hive mouth: {}", std::get<std::string>(report.report)));
    }
  }
}

void traversal_reports(const TraversalReports& reports, const ReportPolicy& policy) {
  for (const auto& [kind, text] : reports.primary_impacts) {
    // Impacts of kind 0 and 1 are dropped without a line.
    if (kind >= 2) policy.verbose_line(fmt::format("Primary impact: {}", text));
  }
  for (const auto& block : reports.flare_damage_blocks) {
    policy.always(fmt::format("Flare damage stopped at unresolved data: {}", block));
  }
  for (const auto& radial : reports.radials_not_run) policy.always(fmt::format("Shell radial not run: {}", radial));
  for (const auto& [particle_class, position] : reports.bomb_tails) {
    policy.always(fmt::format(
        "Bomb tail held: particle class {} hit a static at {}; no host ran FUN_00441850's FUN_00456710 infect/cure "
        "radial",
        particle_class, position));
  }
  for (const auto& impact : reports.class87_impacts) {
    policy.verbose_line(fmt::format("Class-87 static impact: {}", impact));
  }
}

void harmful_sea(const HarmfulSeaReport& report, const ReportPolicy& policy) {
  for (const auto& [body, damage] : report.damage) {
    policy.verbose_line(fmt::format("Harmful sea: body {} takes {}", body, damage));
  }
  for (const auto& block : report.blocks) {
    policy.always(fmt::format(
        "Harmful sea stopped at unresolved data for body {}, Type{} (each later body of its type is skipped too): {}",
        block.body_id, block.body_type, block.block));
  }
}

// The three passes are independent: a failed conversion or a stopped contact is reported, and the
// passes after it still run.
void main_base_and_factories(LatePasses& passes, ReportPolicy& policy, std::uint32_t tick) {
  auto conversions = passes.main_base_conversions(tick);
  if (const auto* failure = std::get_if<std::string>(&conversions)) {
    policy.latched(LatchClass::MainBaseConversion,
                   fmt::format("Main Base conversion stopped at unresolved data: {}", *failure));
  } else {
    for (const auto& c : std::get<std::vector<MainBaseConversion>>(conversions)) {
      if (c.suffix.empty()) continue;
      policy.verbose_line(
          fmt::format("Main Base conversion entity {}: actions {}, suffix {}", c.entity_id, c.actions, c.suffix));
    }
  }
  if (const auto block = passes.main_base_materialiser_contacts(tick)) {
    policy.latched(LatchClass::MainBaseMaterialiserContact,
                   fmt::format("Main Base contact with Type93 {} stopped: {}", block->first, block->second));
  }
  for (const FactoryPairReport& report : passes.factory_pair_arrivals(tick)) {
    if (report.failure) {
      policy.latched(LatchClass::FactoryPairWalker,
                     fmt::format("Factory pair walker stopped at unresolved data: {}", *report.failure));
    }
    // A failure does not skip this loop, so arrivals recorded alongside one are still printed.
    for (const auto& [scientist, record] : report.arrivals) {
      policy.verbose_line(fmt::format("Factory pair arrival scientist {}: {}", scientist, record));
    }
  }
}

// The outcome has three cases: a text is a block, true means the wreck was started now, and false
// prints nothing. The quiet case matters because this runs in every frame that reaches it with the
// player dead.
void player_dying(LatePasses& passes, const ReportPolicy& policy, std::uint32_t tick) {
  const PlayerDyingOutcome outcome = passes.begin_player_dying(tick);
  if (const auto* block = std::get_if<std::string>(&outcome)) {
    policy.verbose_line(fmt::format("Player dying constructor blocked: {}", *block));
  } else if (std::get<bool>(outcome)) {
    policy.verbose_line("Player destroyed: native wreck constructor, 3000 ms dwell");
  }
}

void power_ups(LatePasses& passes, ReportPolicy& policy, std::uint32_t tick) {
  const PowerUpReport report = passes.power_ups(tick);
  if (report.failure) {
    policy.latched(LatchClass::PowerUpContact,
                   fmt::format("Power Up contact disabled by unresolved data: {}", *report.failure));
  }
  if (report.contacts) policy.verbose_line(fmt::format("Power Up contacts: {}", *report.contacts));
}

}  // namespace

// Expects the first half to have run to its end in this frame: `run_gameplay_step` calls it only
// after `StepEnd::Continue`. The state's level, presence and camera flags are read here as they
// stand.
LateResult run_late_passes(GameplayStepState& state, const LoopValues& values, LatePasses& passes,
                           ReportPolicy& policy) {
  const std::uint32_t step = values.frame_step_us;
  // The passes take a 32-bit tick; the attract time limit below compares the full `values.tick`
  // instead.
  const auto tick = static_cast<std::uint32_t>(values.tick);

  // 1 to 4
  passes.update_targetter(step, tick);
  passes.process_pending_births();
  hive_mouths(passes, policy, step, tick);
  // 5
  const bool wreck_contact = passes.hive_wreck_player_contacts(step);
  // 6: the actors' own terminal causes come before the factories'.
  ProgressionRecord progression = passes.advance_base_factory_progression(step, tick);
  auto causes = passes.take_terminal_causes();
  if (!causes.empty()) {
    // Only the first cause is kept. Any further ones, and the progression's own cause, are
    // discarded.
    state.pending_terminal_cause = causes.front();
  } else {
    // With no cause from either source this stores an empty value, so a cause left from an earlier
    // frame does not linger.
    state.pending_terminal_cause = std::exchange(progression.terminal_cause, std::nullopt);
  }
  // Must come before the production report, which is given these marks.
  state.world_marks = std::move(progression.world_marks);
  // 7, 8
  passes.world_left_cue(progression.flash);
  if (const auto* production = passes.production_pass()) {
    report_production_pass(*production, passes.production_context(tick), policy, state.type9, state.world_marks);
  }
  // The contact is sticky: a frame without one leaves an earlier true in place.
  state.hive_wreck_contact = state.hive_wreck_contact || wreck_contact;
  // 9 to 11
  passes.advance_unclaimed_animations(step);
  for (const BlockedChild& child : passes.late_tail_materialisers(step, tick)) {
    policy.verbose_line(fmt::format("Materialiser child {}: release blocked: {}", child.child_id, child.reason));
  }
  for (const std::uint32_t id : passes.deferred_destroys()) {
    policy.verbose_line(fmt::format("Actor entity {}: deferred sweep complete", id));
  }
  // 12 to 14
  const TraversalReports traversal = passes.particle_traversal(step, tick);
  // The burst is run before the traversal's lines are written.
  if (traversal.death_burst) passes.ordinary_hive_death_burst(tick);
  traversal_reports(traversal, policy);
  // 15 to 17
  harmful_sea(passes.harmful_sea(tick), policy);
  passes.entity_contacts(step, tick);
  // Taking the request also clears it, so one request drops the cache once. It is taken after the
  // contacts, so a request they raise is served in this frame.
  if (passes.take_terrain_redraw_request()) passes.invalidate_terrain_cache();
  // 18
  if (campaign_world(state.level)) main_base_and_factories(passes, policy, tick);
  // 19
  const bool dying_requested = passes.player_dead();
  if (dying_requested) player_dying(passes, policy, tick);
  // 20
  const bool dying_holds_power_ups = state.level && *state.level != OPENING_WORLD && dying_requested;
  // Example: with the player dead, level 13 holds the power-ups back, while level 50 or an unset
  // level lets them run. An absent player rules them out in all cases.
  if (state.presence.player_present && !dying_holds_power_ups) power_ups(passes, policy, tick);
  // 21
  if (const std::uint32_t code = passes.level_end_checks(); code != STAY_IN_LEVEL) {
    // Leaving here skips cargo, the second round of births, the cameras and the networked world
    // for this frame. The code is never `STAY_IN_LEVEL`.
    return {LateEnd::LevelExit, code};
  }
  // 22, 23
  passes.cargo_transfers(state.cargo_full_position, tick);
  // Second call in the frame, for births queued since the first one.
  passes.process_pending_births();
  // 24: once an attract demo's time is up its cameras rest, and the game goes back to the front end.
  const bool attract_over =
      state.scene_slot_filled && state.attract_camera_active && values.tick >= ATTRACT_TIME_LIMIT_TICK;
  // At tick 2850 an attract demo still runs its cameras; at 2851 they are skipped and the session
  // ends. With a filled slot but no active attract camera, the limit does not apply.
  if (state.scene_slot_filled && !attract_over) {
    if (auto stop = passes.scripted_cameras()) policy.always(*stop);
  }
  // 25
  LateResult result;
  if (attract_over) result.end = LateEnd::SessionEnded;
  if (state.network_play) {
    const std::uint32_t word = passes.networked_world(step, tick);
    // The low bits are tested one by one, so one word can ask for several things: 257 (256 + 1)
    // resets the slot and starts the sprite step, and play goes on.
    if ((word & NETWORK_SLOT_RESET) != 0) passes.reset_weapon_slot();
    if ((word & NETWORK_FULL_FRAME_SPRITE) != 0) state.full_frame_sprite_step = 1;
    // A comparison, not a bit test: any word from 65536 up ends the session. 65537 both starts the
    // sprite step and ends it.
    if (word >= NETWORK_SESSION_ENDED) {
      policy.verbose_line("Network: the session ended; leaving the game");
      result.end = LateEnd::SessionEnded;
    }
  }
  return result;
}

}  // namespace qel_game::gameplay_frame
