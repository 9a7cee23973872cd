/*
 * Settles a loaded world's time trophy from its campaign flags, runs the trophy's clock and starts
 * the Main Base abort once. A bind picks the trophy state and rebuilds the controller storage; the
 * clock then lowers the remaining time in that storage, and the begin marks the same storage as
 * begun. The next bind reads that mark before it overwrites it, which is how a world loaded after
 * an abort can come up as ResultsActive.
 */
#include "qel_game/main/main_base_abort_bridge.hpp"

#include <bit>
#include <limits>

#include "qel_core/say.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_abort {

std::string_view name(TimeTrophyState state) {
  switch (state) {
    case TimeTrophyState::Dormant:
      return "Dormant";
    case TimeTrophyState::Active:
      return "Active";
    case TimeTrophyState::Expired:
      return "Expired";
    case TimeTrophyState::WorldSavedOutsideActiveWindow:
      return "WorldSavedOutsideActiveWindow";
    case TimeTrophyState::Secured:
      return "Secured";
    case TimeTrophyState::ResultsActive:
      return "ResultsActive";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Unknown";
}

// The float lies in the header as its bit pattern, so the loaded word is reinterpreted, not
// converted: 0x3F800000 becomes 1.0.
LoadedWorldWords loaded_world_words(const qel_formats::levels::LevelDescriptor& descriptor) {
  namespace b = qel_formats::bytes;
  const std::uint8_t* h = descriptor.header.data();
  return {.trophy_deadline_s = b::load_u32(h + TROPHY_DEADLINE_OFFSET),
          .dword_0xb4 = b::load_u32(h + 0xb4),
          .dword_0xb8 = b::load_u32(h + 0xb8),
          .dword_0xbc = b::load_u32(h + 0xbc),
          .word_0xb0 = b::load_u16(h + 0xb0),
          .word_0xb2 = b::load_u16(h + 0xb2),
          .world_float = std::bit_cast<float>(b::load_u32(h + WORLD_FLOAT_OFFSET))};
}

std::optional<LoadedWorldBinding> MainBaseAbortBridgeState::bind_loaded_world(
    std::uint64_t generation, const qel_formats::levels::LevelDescriptor& descriptor, CampaignControlSlot& campaign) {
  return bind_loaded_world(generation, loaded_world_words(descriptor), campaign);
}

std::optional<LoadedWorldBinding> MainBaseAbortBridgeState::bind_loaded_world(std::uint64_t generation,
                                                                              const LoadedWorldWords& words,
                                                                              CampaignControlSlot& campaign) {
  // Stands before the first write, so a refused bind leaves campaign and bridge alone. It also
  // keeps the index below within the array.
  if (!campaign.present || campaign.current_world >= CAMPAIGN_WORLDS) return std::nullopt;
  // Must be read here: the new storage assigned further down sets the mark back to false.
  const bool previous_abort_begun = controller.abort_begun;
  std::uint32_t& word = campaign.words[campaign.current_world];
  word |= WORLD_LOADED;

  LoadedWorldBinding binding;
  std::uint32_t remaining = 0;
  std::uint32_t hold = 0;
  // The order of the cases matters: a saved world outranks an earlier abort, and the abort
  // outranks the deadline. With a 90 s deadline after an abort, word 0x9 gives Secured and word 0
  // gives ResultsActive.
  if ((word & WORLD_SAVED) != 0) {
    binding.state = (word & TROPHY_CLAIMED) != 0 ? TimeTrophyState::Secured
                                                 : TimeTrophyState::WorldSavedOutsideActiveWindow;
  } else if (previous_abort_begun) {
    binding.state = TimeTrophyState::ResultsActive;
  } else if (words.trophy_deadline_s != 0) {
    binding.state = TimeTrophyState::Active;
    // Saturates: a deadline beyond the clock's range runs as long as it can.
    const std::uint64_t ms = std::uint64_t{words.trophy_deadline_s} * 1000 + 500;
    // 90 s become 90'500 ms. The sum is formed in 64 bits, so the cap applies from 4'294'967 s
    // upwards instead of the value wrapping.
    remaining = ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
    hold = (word & DEADLINE_HOLD) != 0 ? 1 : 0;
  } else {
    // Taken before the bit is set on the next line; otherwise a first load would look like a
    // repeated one and count no trophy.
    const bool claimed_before = (word & TROPHY_CLAIMED) != 0;
    word |= WORLD_LOADED | TROPHY_CLAIMED;
    binding.state = TimeTrophyState::Secured;
    if (!claimed_before) {
      campaign.trophy_count = static_cast<std::uint8_t>(campaign.trophy_count + 1);
      // Tested after the count was raised, so the fifth trophy brings a life and the first does
      // not.
      const bool extra_life = campaign.trophy_count % 5 == 0;
      if (extra_life) campaign.extra_lives = static_cast<std::uint8_t>(campaign.extra_lives + 1);
      binding.acquisition = TrophyAcquisition{.restored_hull = false,
                                              .first_claim = false,
                                              .counted_trophy = true,
                                              .awarded_extra_life = extra_life,
                                              .trophy_count = campaign.trophy_count,
                                              .extra_lives = campaign.extra_lives};
      binding.newly_claimed = true;
    }
  }

  const MainBaseAbortFrameRequest frame{.callback_address = FRAME_CALLBACK_ADDRESS,
                                        .retained_dword_0xac = 0,
                                        .dword_0xb4 = words.dword_0xb4,
                                        .dword_0xb8 = words.dword_0xb8,
                                        .dword_0xbc = words.dword_0xbc,
                                        .word_0xb0 = words.word_0xb0,
                                        .word_0xb2 = words.word_0xb2};
  request.reset();
  pending.reset();
  transaction_count = 0;
  // Members not named here return to their defaults. That clears the begun, skipped and handed-off
  // marks and the armed factories, and so lets the next abort begin.
  controller = MainBaseAbortControllerStorage{.loaded_world_generation = generation,
                                              .dword_0xb4 = words.dword_0xb4,
                                              .dword_0xb8 = words.dword_0xb8,
                                              .dword_0xbc = words.dword_0xbc,
                                              .world_float = words.world_float,
                                              .first_frame_request = frame,
                                              .second_frame_request = frame,
                                              .time_trophy = binding.state,
                                              .deadline_remaining_ms = remaining,
                                              .deadline_hold = hold};
  return binding;
}

MainBaseAbortBegin begin_main_base_abort_transaction(MainBaseAbortBridgeState& bridge,
                                                     const MainBaseAbortRequest& request,
                                                     const entity::EntityManager& store, world_fx::WorldFx& fx) {
  MainBaseAbortControllerStorage& controller = bridge.controller;
  if (controller.abort_begun) return {MainBaseAbortBegin::Kind::AlreadyBegun, 0};
  // Runs before the abort sound is queued, so this clearing cannot remove it.
  fx.garbage_collect_disposable_positional_sounds();
  // Set ahead of the check for world control, so a skipped body also counts as begun.
  controller.abort_begun = true;
  bridge.transaction_count = 1;

  // A missing id and an id without an entity both end as null; the abort then goes on without its
  // sound.
  const entity::Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (player != nullptr) {
    fx.queue_networked_positional_sound_raw_at_rate(ABORT_SOUND, player->position_raw(), ABORT_SOUND_RATE);
  } else {
    qel_core::say_verbose("Main Base terminal: player position unavailable for resource 0x3E");
  }

  if (!controller.time_trophy) {
    // Said whatever the verbose option: the lost Main Base then ends nothing.
    // The begun flag keeps it to once per binding.
    qel_core::say("Main Base terminal: world control slot unavailable; systemic abort body skipped");
    controller.systemic_body_skipped = true;
    return {MainBaseAbortBegin::Kind::SystemicBodySkipped, 0};
  }
  // Stored only on this path: a repeated or skipped begin leaves the bridge's request as it was.
  bridge.request = request;
  return {MainBaseAbortBegin::Kind::Begun, controller.loaded_world_generation};
}

}  // namespace qel_game::main_base_abort

namespace qel_game::main_base_abort {

std::optional<std::pair<std::uint32_t, std::uint16_t>> MainBaseAbortControllerStorage::advance_time_trophy(
    std::uint32_t elapsed_us) {
  constexpr std::uint16_t TICK_CUE = 51;
  constexpr std::uint16_t EXPIRY_CUE = 2;
  if (time_trophy != TimeTrophyState::Active || deadline_hold != 0) return std::nullopt;
  const std::int64_t remaining = deadline_remaining_ms;
  // Signed 64-bit arithmetic lets a long frame go below zero: 300 ms less 400 ms is -100, which
  // expires the clock instead of wrapping.
  const std::int64_t left = remaining - elapsed_us / 1000;
  if (left <= 0) {
    time_trophy = TimeTrophyState::Expired;
    deadline_remaining_ms = 0;
    return std::pair{std::uint32_t{0x10000}, EXPIRY_CUE};
  }
  deadline_remaining_ms = static_cast<std::uint32_t>(left);
  const std::int64_t seconds = left / 1000;
  // A cue needs a change of the whole second: 10'500 to 9'500 goes from 10 to 9, while 10'500 to
  // 10'100 stays silent.
  if (remaining / 1000 == seconds) return std::nullopt;
  // The nearer the deadline, the higher and the more often the tick.
  struct Band {
    std::int64_t below_ms;
    std::uint32_t rate;
    std::int64_t every_s;
  };
  // Ordered by rising bound, because the first band that fits decides alone. With 19'500 ms left
  // the second band applies, and since 19 is odd there is no cue; the wider bands are not asked.
  // Exactly 60'000 ms belongs to the last band and ticks, as 60 is a multiple of 30.
  constexpr Band BANDS[] = {{10'000, 0x18000, 1}, {20'000, 0x14000, 2}, {60'000, 0x12000, 10}, {std::numeric_limits<std::int64_t>::max(), 0x10000, 30}};
  for (const Band& band : BANDS) {
    if (left < band.below_ms) {
      if (seconds % band.every_s != 0) return std::nullopt;
      return std::pair{band.rate, TICK_CUE};
    }
  }
  return std::nullopt;
}

}  // namespace qel_game::main_base_abort
