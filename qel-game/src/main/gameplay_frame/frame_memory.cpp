/*
 * Resets what gameplay frames remember when a new level's store arrives or play returns to the
 * front end. enter_level knows a new store by its lease word. returned_to_front_end forgets that
 * word, so the next store counts as new, and clears cheats and held input, which enter_level
 * leaves alone.
 */
#include "qel_game/main/gameplay_frame/frame_memory.hpp"

namespace qel_game::gameplay_frame {

bool enter_level(GameplayFrameMemory& memory, const entity::EntityManager& store, std::optional<std::uint32_t> level) {
  // With an unchanged lease the call does nothing and returns false, so repeating it cannot wipe a
  // level in progress.
  if (memory.store_lease == store.lease_high_word) return false;
  memory.store_lease = store.lease_high_word;
  memory.policy.level_loaded();
  GameplayStepState& step = memory.step;
  step.type9.clear();
  step.level = level;
  step.respawn = {};
  step.hive_wreck_contact = false;
  step.pending_terminal_cause.reset();
  step.world_marks.clear();
  step.full_frame_sprite_step = 0;
  step.results = {};
  // An id alone is not enough: its entity must still be in the store.
  const bool player = store.player_id && store.find_entity(*store.player_id) != nullptr;
  step.presence = {.chase_camera = player, .player_present = player, .leave_request = false};
  memory.passes.production.reset();
  memory.passes.full_frame_sprite_request = false;
  memory.passes.craft = {};
  memory.passes.craft_possession = {};
  memory.passes.cue = {};
  memory.passes.selector = {};
  memory.passes.level_exit.reset();
  memory.passes.hive_word = 0;
  memory.passes.completion = {};
  memory.passes.completion_record = {};
  return true;
}

void returned_to_front_end(GameplayFrameMemory& memory) {
  memory.policy.front_end();
  memory.store_lease.reset();
  forget_cheats(memory);
  gameplay_input::release_held_input(memory.passes.input);
}

void forget_cheats(GameplayFrameMemory& memory) {
  memory.passes.input.cheat_flags = 0;
  memory.passes.input.cheat_entry.clear();
}

}  // namespace qel_game::gameplay_frame
