#include "qel_game/families/common/ground_family_tick.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type12/family.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type30/type30_family.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/families/native_type76/family.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::ground_family_tick::ground_family_tick_test {

namespace {

namespace sat = specialized_actor_task_production;
using sat::CommonFamilyOutcome;
constexpr std::uint32_t ID = 3;

// A born type-33 (or type-76) actor appended to the world's store.
void born_in_store(testkit::GroundFamilyWorld& w, std::uint32_t type) {
  entity::Entity e = w.prepared(ID, type, 4);
  if (type == 33) {
    ASSERT_TRUE(native_type30::publish_authored_type30(w.input(e), w.random));
  } else {
    ASSERT_TRUE(native_type76::publish_native_type76(w.input(e), w.random));
  }
  w.store.append_live_entity(std::move(e));
}

struct Ticking {
  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx effects;
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};
  Ticking() {
    context.world_fx = &effects;
    context.resource_cache = &cache;
  }
};

}  // namespace

TEST(GroundFamilyTick, AdoptionPicksTheMemberAndRefusesStrangers) {
  testkit::GroundFamilyWorld w;
  born_in_store(w, 33);
  const auto owner = native_type30::adopt_type30_family(w.store, ID);
  ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
  EXPECT_EQ(owner->slot, 1);
  EXPECT_TRUE(owner->native_frame);
  EXPECT_EQ(owner->frame_token, w.store.actor_lease(ID));
  EXPECT_EQ(native_ground_actor::debug_text(native_type30::adopt_type30_family(w.store, 99).error()),
            native_ground_actor::debug_text(native_ground_actor::NativeGroundActorBlock::allocation()));
  EXPECT_FALSE(native_type12::adopt_type12_family(w.store, ID)) << "a type-33 actor is no type-12 family actor";
}

TEST(GroundFamilyTick, OwnersThatNoLongerFitAreDroppedAndPendingOnesWait) {
  struct Case {
    const char* what;
    void (*change)(testkit::GroundFamilyWorld&, Type30FamilyOwner&);
    CommonFamilyOutcome::Kind kind;
    bool successor;
  };
  const Case CASES[] = {
      {"a blocked-prefix view", [](auto&, Type30FamilyOwner& o) { o.blocked_prefix = true; }, CommonFamilyOutcome::Kind::Pending, true},
      {"type 33 under the type-30 variant", [](auto&, Type30FamilyOwner& o) { o.slot = 0; }, CommonFamilyOutcome::Kind::Dropped, false},
      {"an id no entity has", [](auto&, Type30FamilyOwner& o) { o.entity_id = 99; }, CommonFamilyOutcome::Kind::Dropped, false},
      {"a task slot changed behind the owner",
       [](testkit::GroundFamilyWorld& w, auto&) { w.store.find_entity(ID)->actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Primary); },
       CommonFamilyOutcome::Kind::Dropped, false},
      {"another store generation", [](testkit::GroundFamilyWorld& w, auto&) { w.store.lease_high_word += 1; },
       CommonFamilyOutcome::Kind::Dropped, false},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    born_in_store(w, 33);
    auto owner = native_type30::adopt_type30_family(w.store, ID);
    ASSERT_TRUE(owner);
    c.change(w, *owner);
    Ticking t;
    const auto ticked = native_type30::tick_type30(w.store, *owner, t.context);
    EXPECT_EQ(ticked.outcome.kind, c.kind) << c.what;
    EXPECT_EQ(ticked.successor.has_value(), c.successor) << c.what;
    EXPECT_FALSE(ticked.terminal) << c.what;
    if (c.successor) {
      EXPECT_EQ(*ticked.successor, *owner) << c.what;
    }
  }
}

TEST(GroundFamilyTick, ABlockAfterTheCommittedPrefixMarksTheSuccessor) {
  // A level without terrain: once the scheduler lets the actor step, the
  // frame commits the scheduler's plan, then blocks.
  testkit::GroundFamilyWorld w;
  born_in_store(w, 76);
  auto owner = native_type76::adopt_type76_family(w.store, ID);
  ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
  Ticking t;
  std::optional<ground_family_tick::GroundFamilyTickResult<Type76FamilyOwner>> ticked;
  for (int frame = 0; frame < 10; ++frame) {
    ticked = native_type76::tick_type76_family(w.store, *owner, t.context);
    if (ticked->outcome.kind != CommonFamilyOutcome::Kind::Waiting) break;
    ASSERT_TRUE(ticked->successor);
    owner = *ticked->successor;
  }
  ASSERT_EQ(ticked->outcome.kind, CommonFamilyOutcome::Kind::Blocked) << sat::debug_text(ticked->outcome);
  EXPECT_EQ(ticked->outcome.reason.text, "Runtime(\"terrain\")");
  EXPECT_TRUE(ticked->outcome.prefix_committed);
  ASSERT_TRUE(ticked->successor);
  EXPECT_TRUE(ticked->successor->blocked_prefix);
  // A marked view waits from now on.
  const auto next = native_type76::tick_type76_family(w.store, *ticked->successor, t.context);
  EXPECT_EQ(next.outcome.kind, CommonFamilyOutcome::Kind::Pending);
}

TEST(GroundFamilyTick, TheTableEntryHandsTheSchedulerItsOwner) {
  testkit::GroundFamilyWorld w;
  born_in_store(w, 76);
  const auto& entry = native_type76::shipped_type76_family();
  const auto adopted = entry.adopt(w.store, *w.store.find_entity(ID));
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->entity_id(), ID);
  EXPECT_TRUE(entry.completed_boundary(*adopted, w.store));
  w.store.find_entity(ID)->capability_flags = 9;
  EXPECT_FALSE(entry.completed_boundary(*adopted, w.store));
  EXPECT_FALSE(entry.adopt(w.store, *w.store.find_entity(ID)));
}

}  // namespace qel_game::ground_family_tick::ground_family_tick_test
