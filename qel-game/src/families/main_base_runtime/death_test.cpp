// The Main Base's standard death on a base the campaign construction
// published: the restore to 10,000,000, the clock, and the refusals that
// leave the base as it was.
#include "qel_game/families/main_base_runtime/death.hpp"

#include <gtest/gtest.h>

#include "testkit/main_base_world.hpp"

namespace qel_game::main_base_runtime::death::death_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity::EntityManager;
using qel_formats::world_random::WorldRandom;
using Kind = MainBaseError::Kind;

// Test fixture: a fresh world plus the random source the death call takes by reference. Each test
// or case builds its own, so a change made to one base cannot reach another.
struct PublishedBase : testkit::MainBaseWorld {
  WorldRandom random{0};

  // Only the known mask is widened and the value bits stay as they were. A bit outside the mask
  // does not read as clear: the death answers with a block, as the two "default" cases below show.
  PublishedBase() {
    // The base is local and may die: its default flags allow both.
    base().state_flags.known_mask |= 0x80000000u | entity::state_bit::DEAD;
  }
  MainBaseDeathResult die() { return publish_main_base_standard_death(manager, id, random); }
};

TEST(MainBaseStandardDeath, RestoresTheBaseAndStartsTheClock) {
  PublishedBase b;
  // Read before the death, because the death puts a new task in the primary slot and the old one
  // could not be compared afterwards.
  const auto first_task = b.base().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const MainBaseDeathResult died = b.die();
  const auto* published = std::get_if<MainBaseDeathPublished>(&died);
  ASSERT_NE(published, nullptr);
  const Entity& e = b.base();
  EXPECT_EQ(*e.health_state.known_value(), DYING_HEALTH);
  // The clock starts at 1, not 0: 0 means that no death has begun, so a running clock must differ
  // from it from its first moment.
  EXPECT_EQ(e.base_factory_progression.clock_micros, 1);
  // The base is dying but not yet terminal. Were the bit set here, the next lethal hit would be
  // answered with "already dying".
  EXPECT_EQ(e.state_flags.value & entity::state_bit::DEAD, 0u);
  EXPECT_NE(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), first_task);
  const auto* task = e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::MainBase>();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(*task, (MainBaseTaskState{e.main_base_runtime->allocation_identity, 0, false}));
  // The published owner equals one adopted from the base as it now stands, so a caller can
  // register it without adopting again.
  EXPECT_EQ(published->owner, live::adopt(b.manager, b.id));
  EXPECT_EQ(published->selection_word, 38);

  // A second lethal hit while the clock runs keeps the clock.
  b.base().base_factory_progression.clock_micros = 700'001;
  // The death is published again, but the clock is written only when it is 0. A restart would show
  // here as 1 instead of 700,001.
  ASSERT_TRUE(std::holds_alternative<MainBaseDeathPublished>(b.die()));
  EXPECT_EQ(b.base().base_factory_progression.clock_micros, 700'001);

  // A terminal base is already dying, and nothing changes.
  b.base().state_flags.value |= entity::state_bit::DEAD;
  // A copy, not a reference, so that the comparison after the call sees the base as it was before.
  const Entity terminal = b.base();
  // True tells a terminal base from one owned by a peer, which gives the same type with false.
  EXPECT_EQ(b.die(), MainBaseDeathResult(MainBaseDeathNotPublished{true}));
  EXPECT_EQ(b.base(), terminal);
}

TEST(MainBaseStandardDeath, ARefusedDeathLeavesTheBaseUnchanged) {
  // The expected value is the whole result, so the error and its committed flag are compared
  // together.
  struct Case {
    const char* name;
    std::function<void(PublishedBase&)> change;
    MainBaseDeathResult expected;
  };
  const Case cases[] = {
      {"no remote-ownership default", [](PublishedBase& b) { b.base().state_flags.known_mask &= ~0x80000000u; },
       MainBaseDeathBlock{MainBaseError::runtime("remote ownership"), false}},
      {"owned by a peer", [](PublishedBase& b) { b.base().state_flags.value |= 0x80000000u; },
       MainBaseDeathNotPublished{false}},
      {"no dying default",
       [](PublishedBase& b) {
         b.base().state_flags.known_mask &= ~entity::state_bit::DEAD;
         // Trimming the value to the mask keeps the rule that no value bit is set where the mask
         // calls it unknown.
         b.base().state_flags.value &= b.base().state_flags.known_mask;
       },
       MainBaseDeathBlock{MainBaseError::runtime("dying selector"), false}},
      {"a death sound", [](PublishedBase& b) { b.base().checked_hit.death_sound = decltype(b.base().checked_hit.death_sound)::known(62); },
       MainBaseDeathBlock{MainBaseError::runtime("death sound/attachment"), false}},
      {"the dormant style", [](PublishedBase& b) { ASSERT_TRUE(live::publish_dormant(b.base()).has_value()); },
       MainBaseDeathBlock{MainBaseError::of(Kind::ComponentStorage), false}},
      {"a spent clock", [](PublishedBase& b) { b.base().base_factory_progression.clock_micros = -1; },
       MainBaseDeathBlock{MainBaseError::runtime("terminal callback requires world resources"), false}},
      {"other metadata", [](PublishedBase& b) { b.manager.type_metadata[MAIN_BASE_TYPE].mass = 1; },
       MainBaseDeathBlock{MainBaseError::of(Kind::Metadata), false}},
      {"another store generation", [](PublishedBase& b) { b.base().main_base_runtime->allocation_identity ^= 1ull << 32; },
       MainBaseDeathBlock{MainBaseError::of(Kind::Identity), false}},
  };
  for (const Case& c : cases) {
    PublishedBase b;
    c.change(b);
    // Taken after the case's change, so the comparison covers only what the death call itself did.
    const Entity before = b.base();
    EXPECT_EQ(b.die(), c.expected) << c.name;
    EXPECT_EQ(b.base(), before) << c.name << ": a refused death changes nothing";
  }
  // Once the refusal's cause is gone the next lethal hit still starts the clock.
  PublishedBase b;
  // The three clock ranges behave differently: negative is refused, 0 starts at 1, and a positive
  // clock is kept. The refusal leaves no mark, so putting the clock back to 0 is enough for the
  // next call to succeed.
  b.base().base_factory_progression.clock_micros = -1;
  ASSERT_TRUE(std::holds_alternative<MainBaseDeathBlock>(b.die()));
  b.base().base_factory_progression.clock_micros = 0;
  ASSERT_TRUE(std::holds_alternative<MainBaseDeathPublished>(b.die()));
  EXPECT_EQ(b.base().base_factory_progression.clock_micros, 1);
}

}  // namespace
}  // namespace qel_game::main_base_runtime::death::death_test
