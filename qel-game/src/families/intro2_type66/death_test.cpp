// A working factory's standard death and the end of its progressive death,
// on a factory the campaign construction published.
#include "qel_game/families/intro2_type66/death.hpp"

#include <gtest/gtest.h>

#include "testkit/working_factory_world.hpp"

namespace qel_game::intro2_type66::death_test {
namespace {

using entity::Entity;

constexpr std::uint32_t DEAD = entity::state_bit::DEAD;
constexpr std::uint32_t SECOND_FORM = entity::state_bit::DYING_MODEL;

// Each call builds a separate world holding one factory, so a test can alter its factory without
// touching another's. The argument goes into the spawn's template flags, which is how a test turns
// on the death broadcast.
testkit::WorkingFactoryWorld world(std::uint8_t template_flags = 0) {
  return testkit::WorkingFactoryWorld(
      {testkit::working_factory_spawn(4, 0x5000, 0x3C00, {.capacity = 2, .template_flags = template_flags})});
}

TEST(WorkingFactoryStandardDeath, RestoresTheFactoryAndStartsItsClock) {
  auto w = world();
  const std::uint32_t id = w.factory().id;
  const auto died = publish_intro2_type66_standard_death(w.manager, id, w.effects);
  ASSERT_TRUE(died.has_value()) << died.error().phase;
  EXPECT_FALSE(died->terminal);
  ASSERT_TRUE(died->owner.has_value());
  // The sequence tells that the death handed back a new owner, not merely a success.
  EXPECT_EQ(died->owner->sequence, std::optional<std::uint64_t>(1));
  const Entity& e = w.factory();
  EXPECT_EQ(*e.health_state.known_value(), static_cast<std::uint32_t>(DYING_HEALTH));
  EXPECT_EQ(e.state_flags.value & DEAD, 0u);
  // A clear DEAD value alone could also mean the bit is unknown. The mask check shows the factory
  // is known to be alive after its standard death.
  EXPECT_NE(e.state_flags.known_mask & DEAD, 0u);
  EXPECT_EQ(e.factory_block->progressive_death_clock, 1);

  // A clock already running is kept.
  auto running = world();
  // Any value other than the starting 1 would do here: a death that restarted the clock would
  // leave 1 in place of 300'000.
  running.factory().factory_block->progressive_death_clock = 300'000;
  ASSERT_TRUE(publish_intro2_type66_standard_death(running.manager, id, running.effects).has_value());
  EXPECT_EQ(running.factory().factory_block->progressive_death_clock, 300'000);
}

TEST(WorkingFactoryStandardDeath, ADeadFactoryAnswersAlreadyDeadAndStaysAsItIs) {
  auto w = world();
  Entity& e = w.factory();
  e.state_flags.value |= DEAD;
  // A full copy, since e refers to the live entity. Comparing it afterwards catches a change to
  // any compared field, not just to health or the clock.
  const Entity before = e;
  const auto died = publish_intro2_type66_standard_death(w.manager, e.id, w.effects);
  ASSERT_TRUE(died.has_value());
  EXPECT_TRUE(died->terminal);
  EXPECT_FALSE(died->owner.has_value());
  EXPECT_EQ(w.factory(), before);
}

TEST(WorkingFactoryProgressiveDeathEnd, WrecksIntoTheSlotAfterTheOneShown) {
  struct Case {
    const char* name;
    bool second_form;
    std::uint16_t wreck;
  };
  const Case cases[] = {{"slot 0 wrecks into slot 1", false, 225}, {"slot 2 wrecks into slot 3", true, 225}};
  for (const Case& c : cases) {
    auto w = world();
    Entity& e = w.factory();
    // Slot 1 keeps 225, so a wreck taken from the wrong slot shows up as the wrong number. The
    // entity's slots and its record's model numbers are changed together so that the two still
    // agree.
    e.model_slots[3] = 226;  // tells the two wreck slots apart
    e.working_factory->model_numbers[3] = 226;
    if (c.second_form) e.state_flags.value |= SECOND_FORM;
    // The finish runs here with the clock at -1; the next test shows that it refuses a clock of 1.
    e.factory_block->progressive_death_clock = -1;
    const auto done = finish_intro2_type66_progressive_death(w.manager, e.id, {.fx = &w.effects});
    ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().phase;
    EXPECT_TRUE(done->terminal);
    // The first form shows slot 0 and must end on 225 from slot 1. With SECOND_FORM set the
    // factory shows slot 2 and must end on 226 from slot 3.
    EXPECT_EQ(w.factory().active_model, std::optional<std::uint16_t>(c.second_form ? 226 : c.wreck)) << c.name;
    EXPECT_NE(w.factory().state_flags.value & DEAD, 0u) << c.name;
    // The finish sets DEAD but must leave the form bit as it was, in both cases.
    EXPECT_EQ((w.factory().state_flags.value & SECOND_FORM) != 0, c.second_form) << c.name;
    EXPECT_EQ(*w.factory().health_state.known_value(), 0u) << c.name;
    EXPECT_EQ(w.factory().factory_block->runtime.current_scientists_raw, 0) << c.name;
  }
}

TEST(WorkingFactoryProgressiveDeathEnd, RefusesARunningClockAndABroadcastWithoutItsWorld) {
  auto w = world();
  Entity& e = w.factory();
  e.factory_block->progressive_death_clock = 1;
  const Entity before = e;
  const auto early = finish_intro2_type66_progressive_death(w.manager, e.id, {.fx = &w.effects});
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().phase, "terminal progressive clock");
  // No committed prefix means nothing was written, which the whole-entity comparison below
  // confirms.
  EXPECT_FALSE(early.error().committed_prefix);
  EXPECT_EQ(w.factory(), before);

  // The broadcast needs the lent world; the wreck before it stays.
  auto b = world(template_flag::BROADCAST);
  b.factory().factory_block->progressive_death_clock = -1;
  const auto refused = finish_intro2_type66_progressive_death(b.manager, b.factory().id, {.fx = &b.effects});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().phase, "terminal global death broadcast without the lent world");
  // The refusal comes after the wreck was written, so the caller is told of a committed prefix and
  // the model is already 225.
  EXPECT_TRUE(refused.error().committed_prefix);
  EXPECT_EQ(b.factory().active_model, std::optional<std::uint16_t>(225));
}

}  // namespace
}  // namespace qel_game::intro2_type66::death_test
