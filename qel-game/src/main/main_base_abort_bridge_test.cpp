/*
 * Runs the bind, the begin and the trophy countdown on small hand-made campaign records, entity
 * stores and world effects. The table of bind cases starts from a bridge with leftovers of an
 * earlier transaction, so it shows both the settled trophy and what a bind clears. The begin tests
 * bind first, because a bridge without a trophy state takes the skipping path. The countdown needs
 * no bridge: it sets up the storage directly and checks the returned cue and the time left.
 */
#include "qel_game/main/main_base_abort_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_core/verbose.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::main_base_abort {
namespace {

constexpr std::uint64_t WORLD = 4;  // level 16

// Flags and counters stay zero, so a world counts as never loaded unless the test sets its word.
CampaignControlSlot campaign_at(std::uint64_t world) {
  CampaignControlSlot slot;
  slot.present = true;
  slot.current_world = world;
  return slot;
}

// Matches both the id and the rate, so other queued events do not count and a wrong rate shows up
// as a missing sound.
std::size_t abort_sounds(const world_fx::WorldFx& fx) {
  return static_cast<std::size_t>(std::ranges::count_if(fx.events, [](const world_fx::WorldEvent& event) {
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event);
    return sound != nullptr && sound->sound_id == ABORT_SOUND && sound->rate == ABORT_SOUND_RATE;
  }));
}

// What the code printed while `act` ran, with the verbose option as given.
template <class F>
std::string printed(bool verbose, F&& act) {
  // The previous setting is kept and put back after the run, because the option is global and
  // would otherwise leak into later tests.
  const bool before = qel_core::VERBOSE.exchange(verbose);
  testkit::StdCapture capture;
  act();
  capture.stop();
  qel_core::VERBOSE.store(before);
  return capture.err();
}

entity::EntityManager store_with_player() {
  entity::EntityManager store;
  entity::Entity craft = entity::Entity::unresolved_port_entity(1, 0, 0, 0);
  craft.position = {10.0f, 2.0f, 20.0f};
  store.append_live_entity(std::move(craft));
  // The begin looks the player up by this id, so it has to name the entity appended above.
  store.player_id = 1;
  return store;
}

TEST(MainBaseAbortBridgeBind, SettlesTheTimeTrophyOfTheWorldItBinds) {
  struct Case {
    const char* name;
    std::uint32_t word;           // the world's campaign word before the bind
    std::uint32_t deadline_s;
    bool abort_begun_before;
    TimeTrophyState state;
    std::uint32_t word_after;
    std::uint32_t remaining_ms;
    std::uint32_t hold;
    bool acquired;
  };
  // The word after the bind shows which bits were added. Each row gains 0x4 for loaded; the first
  // also gains 0x8 for the claimed trophy, so 0 becomes 0xC. A saved world keeps its claim bit as
  // it was: 0x9 becomes 0xD, but 0x1 only 0x5.
  const Case cases[] = {
      {"no deadline, first load", 0, 0, false, TimeTrophyState::Secured, 0xC, 0, 0, true},
      {"no deadline, loaded again", 0xC, 0, false, TimeTrophyState::Secured, 0xC, 0, 0, false},
      {"90 s deadline", 0, 90, false, TimeTrophyState::Active, 0x4, 90'500, 0, false},
      {"90 s deadline on hold", 0x2, 90, false, TimeTrophyState::Active, 0x6, 90'500, 1, false},
      {"saved with its trophy, after an abort", 0x9, 90, true, TimeTrophyState::Secured, 0xD, 0, 0, false},
      {"saved without its trophy", 0x1, 0, false, TimeTrophyState::WorldSavedOutsideActiveWindow, 0x5, 0, 0, false},
      {"right after an abort", 0, 90, true, TimeTrophyState::ResultsActive, 0x4, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainBaseAbortBridgeState bridge;
    bridge.controller.abort_begun = c.abort_begun_before;
    // Leftovers that the bind has to drop; the checks at the end of the loop expect no request and
    // a count of zero.
    bridge.request = MainBaseAbortRequest{1, 2, 3};
    bridge.transaction_count = 1;
    CampaignControlSlot campaign = campaign_at(WORLD);
    campaign.words[WORLD] = c.word;
    const auto bound =
        bridge.bind_loaded_world(7, LoadedWorldWords{.trophy_deadline_s = c.deadline_s, .dword_0xb4 = 0xB4}, campaign);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->state, c.state);
    EXPECT_EQ(bound->acquisition.has_value(), c.acquired);
    EXPECT_EQ(bound->newly_claimed, c.acquired);
    EXPECT_EQ(campaign.words[WORLD], c.word_after);
    EXPECT_EQ(campaign.trophy_count, c.acquired ? 1 : 0);
    const MainBaseAbortControllerStorage& k = bridge.controller;
    EXPECT_EQ(k.time_trophy, c.state);
    EXPECT_EQ(k.deadline_remaining_ms, c.remaining_ms);
    EXPECT_EQ(k.deadline_hold, c.hold);
    EXPECT_EQ(k.loaded_world_generation, 7u);
    EXPECT_FALSE(k.abort_begun);
    EXPECT_FALSE(k.systemic_body_skipped);
    EXPECT_EQ(k.first_frame_request, k.second_frame_request);
    EXPECT_EQ(k.first_frame_request.callback_address, FRAME_CALLBACK_ADDRESS);
    // Shows that a descriptor word reaches the frame request; the comparison above extends this to
    // the second request.
    EXPECT_EQ(k.first_frame_request.dword_0xb4, 0xB4u);
    EXPECT_FALSE(bridge.request);
    EXPECT_EQ(bridge.transaction_count, 0u);
  }
}

TEST(MainBaseAbortBridgeBind, EveryFifthCountedTrophyGivesAnExtraLife) {
  MainBaseAbortBridgeState bridge;
  CampaignControlSlot campaign = campaign_at(0);
  std::vector<int> lives_at;
  // Each pass takes a world whose word is still 0. Binding the same world twice would find its
  // claim bit set and return no acquisition. Sixteen worlds pass three multiples of five and go
  // one beyond.
  for (std::uint64_t world = 0; world < 16; ++world) {
    campaign.current_world = world;
    // Empty words mean a deadline of 0, which makes the trophy count during the bind itself.
    const auto bound = bridge.bind_loaded_world(world + 1, LoadedWorldWords{}, campaign);
    ASSERT_TRUE(bound && bound->acquisition);
    EXPECT_EQ(std::uint64_t{bound->acquisition->trophy_count}, world + 1);
    EXPECT_TRUE(bound->acquisition->counted_trophy);
    if (bound->acquisition->awarded_extra_life) lives_at.push_back(bound->acquisition->trophy_count);
    EXPECT_EQ(std::size_t{bound->acquisition->extra_lives}, lives_at.size());
  }
  EXPECT_EQ(lives_at, (std::vector<int>{5, 10, 15}));
  EXPECT_EQ(campaign.extra_lives, 3);
}

TEST(MainBaseAbortBridgeBind, WithoutACampaignRecordChangesNothing) {
  MainBaseAbortBridgeState bridge;
  // Differs from the default, so a storage rebuilt by mistake would fail the comparison with the
  // copy.
  bridge.controller.abort_begun = true;
  const MainBaseAbortBridgeState before = bridge;
  CampaignControlSlot absent;
  EXPECT_FALSE(bridge.bind_loaded_world(1, LoadedWorldWords{}, absent));
  // Indices run from 0 to 36, so 37 is the first one outside, even though the record is present.
  CampaignControlSlot beyond = campaign_at(CAMPAIGN_WORLDS);
  EXPECT_FALSE(bridge.bind_loaded_world(1, LoadedWorldWords{}, beyond));
  EXPECT_EQ(bridge, before);
  EXPECT_EQ(absent, CampaignControlSlot{});
}

TEST(MainBaseAbortBridgeBegin, BeginsOncePerBinding) {
  MainBaseAbortBridgeState bridge;
  CampaignControlSlot campaign = campaign_at(WORLD);
  // The bind gives the bridge a trophy state, without which the begin would skip the systemic
  // body. Generation 3 is what the begin must hand back.
  ASSERT_TRUE(bridge.bind_loaded_world(3, LoadedWorldWords{}, campaign));
  entity::EntityManager store = store_with_player();
  world_fx::WorldFx fx;
  fx.queue_fixed_positional_sound_raw(5, 0);  // disposable: the begin clears it

  const MainBaseAbortBegin first = begin_main_base_abort_transaction(bridge, {9, 8, 7}, store, fx);
  EXPECT_EQ(first, (MainBaseAbortBegin{MainBaseAbortBegin::Kind::Begun, 3}));
  // One event in all, and it is the abort sound: the sound queued earlier was cleared before the
  // new one came in.
  EXPECT_EQ(fx.events.size(), 1u);
  EXPECT_EQ(abort_sounds(fx), 1u);
  EXPECT_EQ(bridge.request, (MainBaseAbortRequest{9, 8, 7}));
  EXPECT_EQ(bridge.transaction_count, 1u);
  EXPECT_TRUE(bridge.controller.abort_begun);

  // Carries a different request, so the check below would notice if a repeated begin replaced the
  // stored one.
  const MainBaseAbortBegin second = begin_main_base_abort_transaction(bridge, {1, 1, 1}, store, fx);
  EXPECT_EQ(second.kind, MainBaseAbortBegin::Kind::AlreadyBegun);
  EXPECT_EQ(abort_sounds(fx), 1u);
  EXPECT_EQ(bridge.request, (MainBaseAbortRequest{9, 8, 7}));

  // The next world bound after the begun abort shows its results.
  const auto next = bridge.bind_loaded_world(4, LoadedWorldWords{.trophy_deadline_s = 30}, campaign);
  ASSERT_TRUE(next);
  // The first bind left the word at 0xC, without the saved bit, so the begun mark decides, and it
  // does so ahead of the 30 s deadline.
  EXPECT_EQ(next->state, TimeTrophyState::ResultsActive);
}

TEST(MainBaseAbortBridgeBegin, WithoutAPlayerBeginsWithoutTheSound) {
  MainBaseAbortBridgeState bridge;
  CampaignControlSlot campaign = campaign_at(WORLD);
  ASSERT_TRUE(bridge.bind_loaded_world(3, LoadedWorldWords{}, campaign));
  entity::EntityManager store;
  store.player_id = 1;  // known, but no such entity
  world_fx::WorldFx fx;
  MainBaseAbortBegin begun;
  // Needs the verbose option, since the missing position is reported through the verbose channel
  // only.
  const std::string said = printed(true, [&] { begun = begin_main_base_abort_transaction(bridge, {}, store, fx); });
  EXPECT_EQ(begun.kind, MainBaseAbortBegin::Kind::Begun);
  EXPECT_EQ(abort_sounds(fx), 0u);
  EXPECT_EQ(said, "Main Base terminal: player position unavailable for resource 0x3E\n");
}

TEST(MainBaseAbortBridgeBegin, ABridgeWithoutWorldControlSkipsTheSystemicBodyAndSaysSoOnce) {
  MainBaseAbortBridgeState bridge;
  CampaignControlSlot campaign = campaign_at(WORLD);
  ASSERT_TRUE(bridge.bind_loaded_world(3, LoadedWorldWords{}, campaign));
  // Clears just the trophy state; generation and marks from the bind stay, so the begin gets past
  // its first guard.
  bridge.reset_world();
  entity::EntityManager store = store_with_player();
  world_fx::WorldFx fx;
  MainBaseAbortBegin begun;
  MainBaseAbortBegin again;
  // Said without the verbose option too.
  const std::string said = printed(false, [&] {
    // Both calls run inside one capture. The exact match of the text below therefore also proves
    // that the second call prints nothing.
    begun = begin_main_base_abort_transaction(bridge, {5, 5, 5}, store, fx);
    again = begin_main_base_abort_transaction(bridge, {}, store, fx);
  });
  EXPECT_EQ(begun.kind, MainBaseAbortBegin::Kind::SystemicBodySkipped);
  EXPECT_EQ(again.kind, MainBaseAbortBegin::Kind::AlreadyBegun);
  EXPECT_TRUE(bridge.controller.abort_begun);
  EXPECT_TRUE(bridge.controller.systemic_body_skipped);
  EXPECT_FALSE(bridge.request);
  // The sound is queued before world control is checked, so a skipped body still plays it, once.
  EXPECT_EQ(abort_sounds(fx), 1u);
  EXPECT_EQ(said, "Main Base terminal: world control slot unavailable; systemic abort body skipped\n");
}

TEST(MainBaseAbortBridgeWords, AreReadFromTheDescriptorsHeader) {
  qel_formats::levels::LevelDescriptor descriptor;
  // Writes the low byte first, the order in which the loader is expected to read.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) descriptor.header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // One write fills two neighbouring 16-bit words: 0x11 lands at 0xb0 and 0x22 at 0xb2.
  put(0xb0, 0x00220011);
  put(0xb4, 0xB4);
  put(0xb8, 0xB8);
  put(0xbc, 0xBC);
  // The bit pattern of 1.0f; a numeric conversion of the word would give a huge value instead.
  put(WORLD_FLOAT_OFFSET, 0x3F800000);
  put(TROPHY_DEADLINE_OFFSET, 90);
  const LoadedWorldWords words = loaded_world_words(descriptor);
  EXPECT_EQ(words.trophy_deadline_s, 90u);
  EXPECT_EQ(words.word_0xb0, 0x11);
  EXPECT_EQ(words.word_0xb2, 0x22);
  EXPECT_EQ(words.dword_0xb4, 0xB4u);
  EXPECT_EQ(words.dword_0xb8, 0xB8u);
  EXPECT_EQ(words.dword_0xbc, 0xBCu);
  EXPECT_EQ(words.world_float, 1.0f);
}

TEST(TimeTrophyCountdown, TicksFasterNearTheDeadlineAndExpiresOnce) {
  using Cue = std::optional<std::pair<std::uint32_t, std::uint16_t>>;
  struct Case {
    const char* what;
    std::uint32_t remaining_ms;
    std::uint32_t frame_us;
    Cue cue;
    std::uint32_t remaining_after;
  };
  // Each row is one frame from a running clock. 60'500 ms less 600 ms leaves 59'900, so the second
  // changes from 60 to 59, but the band below 60 s asks for multiples of 10. In the last row
  // 22'500 falls to 19'500: the even 20 was passed, yet only the final 19 is tested.
  const Case cases[] = {
      {"10 s to 9 s: every second at 1.5", 10'500, 1'000'000, Cue{{0x18000, 51}}, 9'500},
      {"20 s to 19 s: odd, no cue", 20'500, 1'000'000, std::nullopt, 19'500},
      {"19 s to 18 s: even, at 1.25", 19'500, 1'000'000, Cue{{0x14000, 51}}, 18'500},
      {"60 s to 59 s: no multiple of 10", 60'500, 600'000, std::nullopt, 59'900},
      {"51 s to 50 s: at 1.125", 51'000, 1'000'000, Cue{{0x12000, 51}}, 50'000},
      {"90 s to 89 s: not every 30 s", 90'500, 1'000'000, std::nullopt, 89'500},
      {"999 µs counts no millisecond", 10'500, 999, std::nullopt, 10'500},
      {"a long frame is decided by the second it ends in: 20 crossed, 19 odd", 22'500, 3'000'000, std::nullopt,
       19'500},
  };
  for (const Case& c : cases) {
    MainBaseAbortControllerStorage storage{.time_trophy = TimeTrophyState::Active, .deadline_remaining_ms = c.remaining_ms};
    EXPECT_EQ(storage.advance_time_trophy(c.frame_us), c.cue) << c.what;
    EXPECT_EQ(storage.deadline_remaining_ms, c.remaining_after) << c.what;
  }
  // 9.5 s crossed to 6.5 s is a cue at every second: the one it ends in asks.
  MainBaseAbortControllerStorage crossing{.time_trophy = TimeTrophyState::Active, .deadline_remaining_ms = 9'500};
  // Three second boundaries are passed, but a call returns at most one cue.
  EXPECT_EQ(crossing.advance_time_trophy(3'000'000), (Cue{{0x18000, 51}}));

  MainBaseAbortControllerStorage expiring{.time_trophy = TimeTrophyState::Active, .deadline_remaining_ms = 300};
  // The frame takes exactly the 300 ms left; a remainder of zero already counts as expired.
  EXPECT_EQ(expiring.advance_time_trophy(300'000), (Cue{{0x10000, 2}}));
  EXPECT_EQ(expiring.time_trophy, TimeTrophyState::Expired);
  EXPECT_EQ(expiring.deadline_remaining_ms, 0u);
  // The state is no longer Active, so the call returns before it reaches the clock.
  EXPECT_EQ(expiring.advance_time_trophy(300'000), std::nullopt) << "the expiry is said once";

  MainBaseAbortControllerStorage held{.time_trophy = TimeTrophyState::Active, .deadline_remaining_ms = 300,
                                      .deadline_hold = 1};
  // The hold stops the time as well as the cue, although the frame is long enough to expire the
  // clock.
  EXPECT_EQ(held.advance_time_trophy(300'000), std::nullopt);
  EXPECT_EQ(held.time_trophy, TimeTrophyState::Active);
  EXPECT_EQ(held.deadline_remaining_ms, 300u);
  MainBaseAbortControllerStorage aborted{.time_trophy = TimeTrophyState::ResultsActive, .deadline_remaining_ms = 300};
  // A state other than Active leaves the remaining time untouched, even if some is set.
  EXPECT_EQ(aborted.advance_time_trophy(300'000), std::nullopt);
  EXPECT_EQ(aborted.deadline_remaining_ms, 300u);
}

}  // namespace
}  // namespace qel_game::main_base_abort
