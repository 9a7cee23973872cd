/*
 * Carries a level exit from the world through the campaign map to the loading of the next level.
 * leave_world packs the exit into six target words and stores them as the pending exit;
 * resume_from_leg unpacks the same words from the closing scene and sets the map to open.
 * campaign_map_frame then runs once per frame, driven by the phase in the map's memory: it handles
 * a pending request, collects choices, ticks the card and draws. When the card asks to leave,
 * leave_map turns the target into a loading state.
 */
#include "qel_game/main/campaign_map_frame.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace qel_game::campaign_map_frame {

namespace {

using qel_render::window::WindowInput;

// Level numbers of the campaign: world n is level n + 12.
constexpr std::uint32_t WORLD_LEVEL_OFFSET = 12;
// The last level the campaign index covers, world 48 - 12 = 36.
constexpr std::uint32_t LAST_CAMPAIGN_INDEX_LEVEL = 48;
// The largest signed 32-bit value, about 24.8 days in milliseconds; the map timer stops there
// instead of wrapping.
constexpr std::uint32_t LONGEST_TIMER_MS = 0x7FFF'FFFF;

enum class Choice : std::uint8_t { Continue, Save };

}  // namespace

// The meaning of the words depends on the exit code, so a target can only be read together with
// its kind. An unknown code, or a warp without a route, returns the default target.
ExitTarget exit_target(const level_end::LevelExit& exit, std::uint32_t current_level) {
  ExitTarget t;
  switch (exit.code) {
    case level_end::WARP_EXIT:
      if (exit.route) {
        const campaign_transition::RouteOutcome& route = *exit.route;
        // The 64-bit arrival is split over a and b: x and y in the low half, z and the heading in
        // the high half.
        t.a = static_cast<std::uint32_t>(route.arrival);
        t.b = static_cast<std::uint32_t>(route.arrival >> 32);
        t.c = route.level_id;
        t.d = std::uint64_t{route.destination_world} << 32 | route.level_id;
        t.e = route.destination_level_id;
        // The arrival cell: the high bytes of the arrival's x and z words.
        t.f = ((route.arrival >> 8) & 0xFF) | ((route.arrival >> 40) & 0xFF) << 8;
      }
      break;
    case level_end::HIVE_RETRY_EXIT:
      t.a = static_cast<std::uint32_t>(exit.entry_position.value_or(0));
      t.b = static_cast<std::uint32_t>(exit.entry_position.value_or(0) >> 32);
      t.c = exit.target_level;
      break;
    case level_end::CHEAT_SKIP_EXIT:
      // The level left goes into a as well as c: leave_map reads a for a cheat skip and c for the
      // other exits.
      t.a = current_level;
      t.b = exit.logical_world.value_or(0);
      t.c = current_level;
      break;
    default:
      break;
  }
  return t;
}

// Warps and retries carry a level number, while a cheat skip carries a world: world 4 becomes
// level 16.
std::uint32_t target_level(std::uint32_t kind, const ExitTarget& target) {
  switch (kind) {
    case level_end::WARP_EXIT:
      return target.e;
    case level_end::HIVE_RETRY_EXIT:
      return target.c;
    default:
      return target.b + WORLD_LEVEL_OFFSET;
  }
}

// Level 20 gives world 8 and is valid. Level 49 gives world 37 but is marked invalid, and a level
// below 12 is kept as it is, also invalid, so current_world means a campaign world only while
// valid is set.
void point_campaign_at(campaign_transition::CampaignProgress& campaign, std::uint32_t level) {
  campaign.valid = level >= WORLD_LEVEL_OFFSET && level <= LAST_CAMPAIGN_INDEX_LEVEL;
  campaign.current_world = level >= WORLD_LEVEL_OFFSET ? level - WORLD_LEVEL_OFFSET : level;
}

PlayingHeadResult leave_world(const level_end::LevelExit& exit, std::uint32_t current_level, GameState& state,
                              PlayingSeams& seams, PlayingSeamServices& services,
                              campaign_transition::CampaignProgress& campaign, LoopValues& values) {
  services.release_held_input();
  const ExitTarget t = exit_target(exit, current_level);
  point_campaign_at(campaign, target_level(exit.code, t));
  // The pairing of fields here must match resume_from_leg, which reads the words back in the same
  // order; e travels as world_number although it holds a level id for a warp.
  seams.world_exit = PendingWorldExit{
      .kind = exit.code, .words = {t.a, t.b}, .exit_word = t.c, .word_a = t.d, .world_number = t.e, .word_b = t.f};
  // Only a cheat skip opens the closing scene at once; for the other exits the head is done and
  // the pending exit waits in the seams.
  if (exit.code != level_end::CHEAT_SKIP_EXIT) return {PlayingHead::Done, FrameEnd::Normal};
  return open_closing_scene_leg(state, seams, services, values);
}

void resume_from_leg(CampaignMapMemory& map, world_complete_results::WorldCompleteResultsRuntime& results,
                     const GameState::ClosingSceneLeg& leg, game_state::MenuShell shell) {
  results.phase = leg.leg_kind;
  results.target = ExitTarget{.a = leg.exit_words[0],
                              .b = leg.exit_words[1],
                              .c = leg.exit_word,
                              .d = leg.word_a,
                              .e = leg.world_number,
                              .f = leg.word_b};
  // The map's card as a screen of the host character starts: on the save
  // menu, confirmed, about to talk; opening the map turns it to the map.
  campaign_map::CampaignMapOrvan orvan{.shell = std::move(shell)};
  orvan.mode = campaign_map::CampaignMapOrvan::SAVE_MENU;
  orvan.gate = 1;
  orvan.shell.card.post(game_state::OrvanCardCommand::Talk);
  orvan.shell.card.card_variant = 1;
  map.shell = std::move(orvan);
  map.phase = OPEN_MAP;
  map.checkpoint_saved = false;
}

std::optional<GameState::Loading> leave_map(CampaignMapMemory& map,
                                            world_complete_results::WorldCompleteResultsRuntime& results,
                                            std::optional<game_state::MenuShell>& pending_frontend_shell) {
  if (map.shell) {
    // The menu shell is handed on before the card that owns it is destroyed.
    pending_frontend_shell = std::move(map.shell->shell);
    map.shell.reset();
  }
  map.phase = MAP_RUNNING;
  map.checkpoint_saved = false;
  // Checked after the card and the phase are reset, so the map is closed even when there is no
  // exit to load.
  if (!map_runs(results)) return std::nullopt;
  // Kept because the phase is overwritten on the next line, while the kind still decides how the
  // target is read.
  const std::uint32_t kind = results.phase;
  results.phase = world_complete_results::PLAYING_PHASE;
  LoadingPurpose::CampaignWarp warp;
  // A cheat skip sets no arrival, so the new world places the player. The others pass theirs
  // along: a warp from level 20 to level 31 gives world_left 20, the arrival word and level 31.
  if (kind == level_end::CHEAT_SKIP_EXIT) {
    warp.world_left = results.target.a;
  } else {
    warp.world_left = results.target.c;
    warp.arrival_flag = 1;
    warp.arrival_word = results.target.target_word();
  }
  return GameState::Loading{LoadingPurpose{warp}, target_level(kind, results.target)};
}

void close_save_menu_after_save(CampaignMapMemory& map, bool slot_list_open) {
  // While the slot list is still open the flag stays set, so the menu closes on a later call.
  if (!map.checkpoint_saved || slot_list_open) return;
  map.checkpoint_saved = false;
  if (!map.shell || map.shell->mode != campaign_map::CampaignMapOrvan::SAVE_MENU) return;
  map.shell->gate = 0;
  map.shell->choice = 1;
}

FrameEnd campaign_map_frame(const FrameInput& input, GameState& state, CampaignMapMemory& map,
                            world_complete_results::WorldCompleteResultsRuntime& results,
                            std::optional<game_state::MenuShell>& pending_frontend_shell, LoopValues& values,
                            CampaignMapServices& services) {
  // Added in 64 bits so that the sum cannot wrap before it is capped. The division drops
  // fractions: a step of 16667 us adds 16 ms.
  map.timer_ms = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{map.timer_ms} + values.frame_step_us / 1000, LONGEST_TIMER_MS));

  if (map.phase == TAKE_CHECKPOINT) {
    // Once the save screen is open the game is paused and this frame is over. If the save was
    // blocked, the frame goes on as an ordinary map frame, which also replaces the phase, so the
    // request is not repeated by itself.
    if (services.open_save_screen(state, values)) return FrameEnd::Normal;
  } else if (map.phase == OPEN_MAP) {
    // Reset after the addition above, so the frame that opens the map counts from zero.
    map.timer_ms = 0;
    services.suspend_world_audio();
    if (map.shell) {
      campaign_map::CampaignMapOrvan& orvan = *map.shell;
      orvan.mode = campaign_map::CampaignMapOrvan::MAP;
      orvan.shell.update_orvan(1, services.menu_sound());
      orvan.gate = 0;
      orvan.choice = 0;
      orvan.presented = 0;
    }
  }

  // Read after a newly opened map has left the save menu, and before the tick, which may change
  // the mode; input, tick and drawing then agree for the whole frame.
  const bool save_menu_open = map.shell && map.shell->mode == campaign_map::CampaignMapOrvan::SAVE_MENU;

  std::vector<Choice> choices;
  for (const WindowInput& event : input.events) {
    // Quitting drops the choices gathered so far and skips the tick and the drawing.
    if (std::holds_alternative<WindowInput::Quit>(event.value)) return FrameEnd::Quit;
    if (const auto* down = std::get_if<WindowInput::KeyDown>(&event.value)) {
      if (down->key == CONTINUE_KEY) choices.push_back(Choice::Continue);
      if (down->key == SAVE_KEY) choices.push_back(Choice::Save);
    } else if (std::holds_alternative<WindowInput::FocusLost>(event.value)) {
      services.release_held_input();
    }
  }
  for (const PadAction& action : input.pad_actions) {
    if (action.kind == CONTINUE_PAD_ACTION) choices.push_back(Choice::Continue);
    if (action.kind == SAVE_PAD_ACTION) choices.push_back(Choice::Save);
  }

  // While the save menu is open the choices are dropped without a sound. On the map each one
  // sounds, even when there is no card to receive it.
  if (!save_menu_open) {
    for (const Choice choice : choices) {
      services.play_global_sound(CHOICE_SOUND);
      if (!map.shell) continue;
      map.shell->gate = 1;
      // Continue leaves the choice as it is, so Save and Continue in the same frame count as Save
      // in either order.
      if (choice == Choice::Save) map.shell->choice = 1;
    }
  }

  if (map.shell) {
    std::uint8_t phase = MAP_RUNNING;
    if (save_menu_open) {
      values.advance_game_clock();
      phase = map.shell->tick_save_menu(values.frame_step_us, services.menu_sound());
    } else {
      phase = map.shell->tick_map(values.frame_step_us, services.menu_sound());
    }
    map.phase = phase;
    if (phase == LEAVE_MAP) {
      // leave_map has destroyed the card by now, so the frame must end here without drawing.
      // Without a level to load, the game state stays as it is.
      if (auto load = leave_map(map, results, pending_frontend_shell)) {
        services.release_held_input();
        state.value = std::move(*load);
      }
      return FrameEnd::Normal;
    }
    // A phase such as a request for a checkpoint stays in the map's memory and is handled at the
    // start of the next frame.
    if (phase != MAP_RUNNING) return FrameEnd::Normal;
  }

  services.draw_map(map.shell ? &*map.shell : nullptr, results.phase, save_menu_open,
                    static_cast<std::uint32_t>(values.tick));
  // Matters when there is no card: nothing else would clear an opening or a blocked save, and it
  // would run again every frame.
  map.phase = MAP_RUNNING;
  return FrameEnd::Normal;
}

}  // namespace qel_game::campaign_map_frame
