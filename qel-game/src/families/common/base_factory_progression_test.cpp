/*
 * Checks the death clock first as pure arithmetic, then through the frame rule on a small world
 * with one dying Main Base. The arithmetic tests compare codes, clock and finish for chosen steps
 * and show that small steps add up to one large one. The rule tests set a clock just before the
 * event of interest, advance one frame, and compare the returned frame, the changed entity and the
 * captured verbose lines. Start values of 1 and 3,150,000 recur because a step of 100,000 from
 * them crosses the first boundary and the end.
 */
#include "qel_game/families/common/base_factory_progression.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "qel_core/verbose.hpp"
#include "testkit/main_base_world.hpp"

namespace qel_game::base_factory_progression::base_factory_progression_test {

namespace {

// The codes of a whole long-form death: a light stage, densities rising every
// two stages (1, 1, 2, 2, ..., 14, 14, 15), one full stage.
std::vector<std::int32_t> whole_long_death() {
  // The sequence is built apart from the code under test: one light code, 29 densities and one
  // full code make 31. Stage 31 adds none, since leaving it is the end.
  std::vector<std::int32_t> codes{25};
  for (std::int32_t k = 1; k <= 29; ++k) codes.push_back((k + 1) / 2);
  codes.push_back(EVERY_POINT_FIRES);
  return codes;
}

TEST(ProgressiveDeath, AdvanceTable) {
  struct Case {
    const char* name;
    std::int32_t clock;
    std::uint8_t flags;
    std::int32_t step;
    std::vector<std::int32_t> codes;
    std::int32_t after;
    bool finished;
  };
  // Rows sit on both sides of each boundary, because stage indexes come from integer division:
  // 99,999 is still stage 0 and 100,000 is stage 1. A row's step is added to its clock, so
  // 2,850,000 plus 300,000 gives 3,150,000 and leaves stages 28, 29 and 30.
  const Case cases[] = {
      {"no death", 0, 0, 3'300'000, {}, 0, false},
      {"spent", -1, 0, 3'300'000, {}, -1, false},
      {"spent short form", -1, SHORT_FORM_FLAG, 500'000, {}, -1, false},
      {"inside the first stage", 1, 0, 99'998, {}, 99'999, false},
      {"onto the first boundary", 99'999, 0, 1, {25}, 100'000, false},
      {"inside the second stage", 100'000, 0, 99'999, {}, 199'999, false},
      {"stages 1 and 2", 150'000, 0, 200'000, {1, 1}, 350'000, false},
      {"stages 28 to 30", 2'850'000, 0, 300'000, {14, 15, 65536}, 3'150'000, false},
      {"the whole death at once", 1, 0, 3'300'000, whole_long_death(), -1, true},
      {"the end keeps the stage before it", 3'050'000, 0, 200'000, {65536}, -1, true},
      {"the end alone", 3'150'000, 0, 100'000, {}, -1, true},
      {"past the end", 3'250'000, 0, 200'000, {65536, 65536}, 3'450'000, false},
      {"other flag bits kept", 99'999, 0x41, 1, {25}, 100'000, false},
      {"short form: the light stage", 50'000, SHORT_FORM_FLAG, 60'000, {25}, 110'000, false},
      {"short form: nothing more before its end", 110'000, SHORT_FORM_FLAG, 89'999, {}, 199'999, false},
      {"short form: the end, no code", 110'000, SHORT_FORM_FLAG, 90'000, {}, -1, true},
      {"short form: its end from the first stage", 50'000, SHORT_FORM_FLAG, 150'000, {25}, -1, true},
      {"short form: crossing 200,000 from past the first stage", 150'000, SHORT_FORM_FLAG, 60'000, {}, -1, true},
      {"a step that wraps", std::numeric_limits<std::int32_t>::max(), 0, 1, {}, std::numeric_limits<std::int32_t>::min(),
       false},
  };
  for (const Case& c : cases) {
    const auto state = ProgressiveDeathState::advance(c.clock, c.flags, c.step);
    EXPECT_EQ(state.stage_codes, c.codes) << c.name;
    EXPECT_EQ(state.elapsed_micros_raw, c.after) << c.name;
    EXPECT_EQ(state.finished, c.finished) << c.name;
    // The flags have to come back unchanged in every row, including 0x41, which lacks the
    // short-form bit and therefore follows the long form.
    EXPECT_EQ(state.flags, c.flags) << c.name;
  }
  EXPECT_EQ(whole_long_death().size(), 31u);
}

TEST(ProgressiveDeath, FrameByFrameGivesTheSameCodesAsOneStep) {
  for (const std::uint8_t flags : {std::uint8_t{0}, SHORT_FORM_FLAG}) {
    std::vector<std::int32_t> codes;
    // The clock starts at 1 because 0 means that no death is running and would not move.
    std::int32_t clock = 1;
    int frames = 0;
    bool finished = false;
    // The frame limit ends the loop if the clock ever stops short of its finish, so such a failure
    // shows in the expectations below and does not hang the test.
    while (!finished && frames < 1000) {
      auto state = ProgressiveDeathState::advance(clock, flags, 20'000);
      codes.insert(codes.end(), state.stage_codes.begin(), state.stage_codes.end());
      clock = state.elapsed_micros_raw;
      finished = state.finished;
      ++frames;
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(clock, SPENT_CLOCK);
    if (flags == 0) {
      EXPECT_EQ(codes, whole_long_death());
      // After n frames the clock would stand at 1 + 20,000 * n, which first reaches 3,200,000 at n
      // = 160.
      EXPECT_EQ(frames, 160) << "the clock reaches 3,200,000 µs";
    } else {
      // The light code comes in frame 5, at 100,001; frame 10 crosses 200,000 and ends the death
      // without another code.
      EXPECT_EQ(codes, std::vector<std::int32_t>{25});
      EXPECT_EQ(frames, 10) << "the clock reaches 200,000 µs";
    }
  }
}


TEST(ProgressRatio, GaugeTable) {
  struct Case {
    std::uint32_t n, d;
    std::uint16_t gauge;
  };
  // The values are exact because the division rounds down: 1 of 2 is 32767.5 and gives 0x7FFF.
  const Case cases[] = {
      {0, 100, 0},
      {100, 100, 0xFFFF},
      {200, 100, 0xFFFF},
      {0, 0, 0xFFFF},  // nothing to do counts as done
      {1, 2, 0x7FFF},
      {0x30000, 0x40000, 0xBFFF},        // both narrowed by four bits once
      {0x8, 0x100000, 0},                // narrowed twice, the count is gone
      {0x7FFFFFFF, 0xFFFFFFFF, 0x7FFF},  // narrowed until d fits in 16 bits
  };
  for (const Case& c : cases) EXPECT_EQ(progress_ratio(c.n, c.d), c.gauge) << c.n << " of " << c.d;
}

// Turns verbose output on and captures stderr for one frame. take() ends the capture, so it has to
// be called once on each instance before another one is made; the destructor resets only the
// verbose switch.
struct VerboseLines {
  VerboseLines() {
    qel_core::VERBOSE.store(true);
    testing::internal::CaptureStderr();
  }
  ~VerboseLines() { qel_core::VERBOSE.store(false); }
  std::string take() { return testing::internal::GetCapturedStderr(); }
};

// A world of one dying Main Base (models 225 live, 286 beside it, each with
// four effect points) and what a frame of the rule made of it.
struct DyingBase : testkit::MainBaseWorld {
  // The clock alone decides whether the base is dying: 0 leaves it idle, as the factory test
  // needs.
  explicit DyingBase(std::int32_t clock) { base().base_factory_progression.clock_micros = clock; }

  BaseFactoryProgressionFrame advance(std::int32_t step, std::span<const ExcludedHandle> excluded = {}) {
    // The tick is fixed at 7, so the presentation variables do not depend on how often a test
    // advances.
    return advance_base_factory_progression(cache, manager, effects, step, 7, excluded);
  }
  ExcludedHandle handle() { return {manager.actor_lease(id), id}; }
  // Another entity like the base, of `type`, appended to the store.
  entity::Entity& add_like_base(std::uint32_t new_id, std::uint32_t type) {
    // The copy takes the base's death clock as well, so the new entity is dying too unless the
    // test resets it.
    entity::Entity other = base();
    other.id = new_id;
    other.entity_type = type;
    manager.append_live_entity(std::move(other));
    return *manager.find_entity(new_id);
  }
};

TEST(BaseFactoryProgressionRule, StagesFireOverTheModelAtTheBase) {
  {
    // From 1 µs over 300,000 µs: the light stage and two of density 1, all at the base.
    DyingBase w(1);
    const BaseFactoryProgressionFrame frame = w.advance(300'000);
    EXPECT_EQ(w.base().base_factory_progression.clock_micros, 300'001);
    // Three stages over four points make 12 draws. The bound is loose because the exact number
    // depends on the random sequence.
    EXPECT_LT(frame.explosion_bundles.size(), 12u) << "codes 25, 1 and 1 let few of the 12 points explode";
    EXPECT_FALSE(frame.main_base_terminal_origin);
    EXPECT_FALSE(frame.factory_terminal);
  }
  {
    // Leaving stage 30: every point explodes, each at its own place.
    DyingBase w(3'000'001);
    const BaseFactoryProgressionFrame frame = w.advance(100'000);
    ASSERT_EQ(frame.explosion_bundles.size(), 4u);
    // The set drops duplicates, so a size of 4 shows that no two points landed on the same raw
    // position.
    EXPECT_EQ(std::set<std::uint64_t>(frame.explosion_bundles.begin(), frame.explosion_bundles.end()).size(), 4u);
    EXPECT_EQ(w.base().base_factory_progression.clock_micros, 3'100'001);
    EXPECT_NE(*w.base().health_state.known_value(), 0u) << "not finished yet";
  }
}

TEST(BaseFactoryProgressionRule, AFinishedMainBaseTurnsToItsDyingModelAndReportsItsOriginOnce) {
  // The clock stands in stage 31, so a step of 100,000 reaches 3,250,000 and finishes without a
  // stage code; no explosion mixes with the terminal effects.
  DyingBase w(3'150'000);
  const std::optional<std::uint16_t> dying_model = w.base().model_slots[1];
  ASSERT_TRUE(dying_model);
  // A known sound id is set so that the event can be counted below; a known but empty sound would
  // finish the death in silence.
  w.base().checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(std::uint16_t{41});
  VerboseLines lines;
  const BaseFactoryProgressionFrame frame = w.advance(100'000);
  EXPECT_EQ(lines.take(), fmt::format("Main Base entity {} entered terminal level-abort state\n", w.id));
  EXPECT_EQ(frame.main_base_terminal_origin, (MainBaseTerminalOrigin{w.manager.actor_lease(w.id), w.id}));
  EXPECT_FALSE(frame.factory_terminal) << "the Main Base is no factory";
  const entity::Entity& e = w.base();
  EXPECT_EQ(e.base_factory_progression.clock_micros, SPENT_CLOCK);
  EXPECT_EQ(e.base_factory_progression.extra, std::optional<std::uint32_t>(0));
  EXPECT_EQ(e.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_EQ(e.active_model, dying_model);
  // The mask is checked before the value: the selection bits must be known, and among them only
  // DEAD may be set, which shows that the dying-model bit was cleared.
  EXPECT_EQ(e.state_flags.known_mask & entity::state_bit::MODEL_SELECTION, entity::state_bit::MODEL_SELECTION);
  EXPECT_EQ(e.state_flags.value & entity::state_bit::MODEL_SELECTION, entity::state_bit::DEAD);
  const auto death_sounds = std::ranges::count_if(w.effects.events, [](const world_fx::WorldEvent& event) {
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event);
    return sound != nullptr && sound->sound_id == 41;
  });
  EXPECT_EQ(death_sounds, 1) << "the death sound plays at the base";

  // Spent: never advanced again.
  const entity::Entity spent = e;
  // A clock of -1 fails the test for a dying entity, so the second frame returns early with an
  // empty result and the entity is untouched.
  const BaseFactoryProgressionFrame after = w.advance(100'000);
  EXPECT_EQ(after, BaseFactoryProgressionFrame{});
  EXPECT_EQ(w.base(), spent);
}

TEST(BaseFactoryProgressionRule, TwoMainBasesFinishingTogetherGiveTheFirstOrigin) {
  DyingBase w(3'150'000);
  // The copy shares the clock of 3,150,000 and follows the base in the store, so both finish in
  // this frame and the base comes first.
  w.add_like_base(900, MAIN_BASE_TYPE);
  VerboseLines lines;
  const BaseFactoryProgressionFrame frame = w.advance(100'000);
  EXPECT_EQ(lines.take(), fmt::format("Main Base entity {0} entered terminal level-abort state\n"
                                      "Main Base entity 900 produced a duplicate terminal origin in one progression "
                                      "frame\nMain Base entity 900 entered terminal level-abort state\n",
                                      w.id));
  EXPECT_EQ(frame.main_base_terminal_origin, (MainBaseTerminalOrigin{w.manager.actor_lease(w.id), w.id}));
  // Losing the origin to the first base does not hold back the second one's own death.
  EXPECT_EQ(w.manager.find_entity(900)->base_factory_progression.clock_micros, SPENT_CLOCK);
}

TEST(BaseFactoryProgressionRule, ADrivenBaseIsLeftToItsTask) {
  DyingBase w(1);
  const ExcludedHandle driven[] = {w.handle()};
  const entity::Entity before = w.base();
  EXPECT_EQ(w.advance(300'000, driven), BaseFactoryProgressionFrame{});
  EXPECT_EQ(w.base(), before);
  // A handle of another lease is not this base's.
  const ExcludedHandle stale[] = {{w.handle().allocation_identity + (std::uint64_t{1} << 32), w.id}};
  w.advance(300'000, stale);
  EXPECT_EQ(w.base().base_factory_progression.clock_micros, 300'001);
}

TEST(BaseFactoryProgressionRule, AFinishedFactoryFallsSilentAndReleasesItsPowerUp) {
  // The first round has no power-up to release, the second names entity 901. Entity 902 is a
  // power-up the factory did not make and must stay out of the queue in both.
  for (const std::uint32_t pickup : {0u, 901u}) {
    // The base gets clock 0 so that the factory is the one entity that finishes.
    DyingBase w(0);
    entity::Entity& factory = w.add_like_base(900, 66);
    factory.base_factory_progression.clock_micros = 3'150'000;
    factory_production::FactoryProductionRuntime runtime;
    runtime.spawned_pickup_handle = pickup;
    runtime.current_scientists_raw = 3;
    runtime.scientist_capacity_raw = 5;
    // Gain and rate start away from their silent values, so both writes show. The leading 12 must
    // survive, as silencing changes only those two fields.
    runtime.primary_voice = factory_production::FactoryVoiceLoop{12, 0x8000, 0x20000};
    factory.factory_production.emplace();
    factory.factory_production->staffing = runtime;
    factory.factory_production->shown_scientists = 3;
    // The copied progression is cleared to keep the power-ups themselves from counting as dying.
    w.add_like_base(901, entity::entity_type::POWER_UP).base_factory_progression = {};
    w.add_like_base(902, entity::entity_type::POWER_UP).base_factory_progression = {};

    const BaseFactoryProgressionFrame frame = w.advance(100'000);
    EXPECT_TRUE(frame.factory_terminal);
    EXPECT_FALSE(frame.main_base_terminal_origin) << "a factory starts no level abort";
    const auto& after = *w.manager.find_entity(900)->factory_production;
    EXPECT_EQ(after.staffing->primary_voice, (factory_production::FactoryVoiceLoop{12, 0, 0x10000}));
    // Ending production silences voices that exist and must not create a missing one.
    EXPECT_FALSE(after.staffing->secondary_voice);
    EXPECT_EQ(after.staffing->current_scientists_raw, 0);
    EXPECT_EQ(after.staffing->scientist_capacity_raw, 0);
    EXPECT_EQ(after.shown_scientists, 0);
    const std::vector<std::uint32_t> queued =
        pickup == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{pickup};
    EXPECT_EQ(w.manager.power_up_destroy_queue, queued) << "only the factory's own power-up goes";
  }
}

// Each input the step cannot read leaves the entity as it was, every frame,
// with its line.
TEST(BaseFactoryProgressionRule, UnreadableInputsLeaveTheEntityAsItWas) {
  using Context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>;
  // Builds a spoiler that replaces just the death routine, so the context and style stay readable
  // and the refusal comes from the routine itself.
  const auto with_routine = [](std::optional<std::uint32_t> routine) {
    return [routine](entity::Entity& e) {
      auto& style = std::get<entity_behavior::BehaviorStyle>((*e.behavior_context.known_value())->active_style.style);
      style.death_callback_address = routine;
    };
  };
  struct Case {
    const char* reason;
    std::int32_t clock;
    std::function<void(entity::Entity&)> spoil;
  };
  // Each clock brings its case to the check it aims at. From 1 a step of 100,000 crosses the first
  // boundary and gives a code, which is what makes the active model necessary; from 3,150,000 it
  // finishes, which is when the sound and the destroyed model are needed.
  const Case cases[] = {
      {"CurrentBehaviorStyle", 1, [](entity::Entity& e) { e.behavior_context = Context::unresolved(); }},
      {"WrongDeathCallback(None)", 1, [](entity::Entity& e) { e.behavior_context = Context::known(std::nullopt); }},
      {"WrongDeathCallback(None)", 1, with_routine(std::nullopt)},
      {"WrongDeathCallback(CapturePeopleCleanup)", 1, with_routine(0x40D040)},
      {"WrongDeathCallback(UnknownAddress(0x4C7150))", 1, with_routine(0x4C7150)},
      {"ActiveModel", 1, [](entity::Entity& e) { e.active_model.reset(); }},
      {"DeathSound", 3'150'000,
       [](entity::Entity& e) { e.checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::unresolved(); }},
      {"DestroyedModel", 3'150'000, [](entity::Entity& e) { e.model_slots[1].reset(); }},
  };
  for (const Case& c : cases) {
    DyingBase w(c.clock);
    c.spoil(w.base());
    // Taken after the spoiling, so the comparison covers what the rule did and not the change made
    // by the case.
    const entity::Entity before = w.base();
    // The second frame shows that the clock was not moved: the same step meets the same refusal
    // and prints the same line again.
    for (int frame = 0; frame < 2; ++frame) {
      VerboseLines lines;
      EXPECT_EQ(w.advance(100'000), BaseFactoryProgressionFrame{}) << c.reason;
      EXPECT_EQ(lines.take(), fmt::format("Base/factory progression unresolved for entity {}: {}\n", w.id, c.reason));
      EXPECT_EQ(w.base(), before) << c.reason;
    }
  }
}

}  // namespace

}  // namespace qel_game::base_factory_progression::base_factory_progression_test
