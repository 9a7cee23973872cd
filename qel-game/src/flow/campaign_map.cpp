/*
 * Two per-frame ticks drive one shared card, and a tick called in the other mode returns before
 * touching it. The save menu advances while the gate is zero, the map while it is set. The card is
 * updated last either way, so a command posted in a tick takes effect in that tick.
 */
#include "qel_game/flow/campaign_map.hpp"

#include <algorithm>

namespace qel_game::campaign_map {

namespace {

using game_state::OrvanCardCommand;
using game_state::OrvanCardState;

// The save menu's card speaks again after this long.
constexpr std::uint32_t kSaveMenuRepeatMs = 1001;
constexpr std::uint32_t kLongestMapStep = 125000;

}  // namespace

std::uint8_t CampaignMapOrvan::tick_save_menu(std::uint32_t dt_us, game_state::MenuSoundRuntime& sound) {
  if (mode != SAVE_MENU) return CONTINUE;
  std::uint8_t outcome = CONTINUE;
  if (gate != 0) {
    outcome = CONTINUE;
  } else if (choice == 1) {
    outcome = SAVE_MENU_DONE;
  } else if (save_menu_clock == 0) {
    shell.card.post(OrvanCardCommand::Show);
    shell.card.card_variant = 0;
    // Zero means the card still has to be cued, so the clock starts at 1.
    save_menu_clock = 1;
  } else {
    // Whole milliseconds only: a 16667 µs frame adds 16.
    save_menu_clock += dt_us / 1000;
    if (save_menu_clock >= kSaveMenuRepeatMs) {
      save_menu_clock = 0;
      outcome = SAVE_MENU_TIMED_OUT;
    }
  }
  shell.update_orvan(dt_us, sound);
  return outcome;
}

std::uint8_t CampaignMapOrvan::tick_map(std::uint32_t dt_us, game_state::MenuSoundRuntime& sound) {
  if (mode != MAP) return CONTINUE;
  std::uint8_t outcome = CONTINUE;
  if (gate == 0) {
    outcome = CONTINUE;
  } else if (presented == 0) {
    presented = 1;
    shell.card.post(OrvanCardCommand::Present);
  } else {
    // State and slide are still those the previous tick left.
    const OrvanCardState state = shell.card.card_state;
    if (state == OrvanCardState::Talking || state == OrvanCardState::Leaving || state == OrvanCardState::Opened ||
        shell.card.card_slide == 0)
      outcome = choice;
  }
  shell.update_orvan(std::min(dt_us, kLongestMapStep), sound);
  return outcome;
}

}  // namespace qel_game::campaign_map
