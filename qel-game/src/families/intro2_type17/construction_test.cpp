#include "qel_game/families/intro2_type17/construction.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_type17/native.hpp"
#include "testkit/type17_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type17::construction {
namespace {

TEST(Type17BirthChecks, TheOpeningScenesActorsStandWhereTheirSpawnsPutThem) {
  const struct {
    const char* what;
    std::uint64_t spawn;
    std::uint32_t x, z;
    bool holds;
  } cases[] = {
      {"spawn 4", 4, 0x8C00, 0x9000, true},
      {"spawn 4, one unit off on x", 4, 0x8C01, 0x9000, false},
      {"spawn 4, one unit off on z", 4, 0x8C00, 0x8FFF, false},
      {"spawn 4, only the low 16 bits count", 4, 0x18C00, 0x29000, true},
      {"spawn 30", 30, 0xC100, 0x8000, true},
      {"spawn 30 at spawn 4's place", 30, 0x8C00, 0x9000, false},
      {"another spawn", 5, 0x8C00, 0x9000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(intro2_spawn_position_holds(c.spawn, c.x, c.z), c.holds) << c.what;
  EXPECT_EQ(intro2_birth_seed(4), 4);
  EXPECT_EQ(intro2_birth_seed(30), 23);
  EXPECT_EQ(intro2_birth_seed(17), std::nullopt);
}

TEST(Type17BirthChecks, OnlyTheSurfaceBitsMayBeSetInTheSpawnFlags) {
  EXPECT_TRUE(surface_bits_hold(0));
  EXPECT_TRUE(surface_bits_hold(0x200000));
  EXPECT_TRUE(surface_bits_hold(0x600000));
  EXPECT_FALSE(surface_bits_hold(0x100000));
  EXPECT_FALSE(surface_bits_hold(0x600001));
  EXPECT_FALSE(surface_bits_hold(0x80000000u));
}

TEST(Type17BirthChecks, TheDrawnSpeedLiesWithinATenthAboveTheBase) {
  const struct {
    std::uint32_t top_byte;
    std::int32_t speed;
  } cases[] = {{0, 250}, {10, 250}, {11, 251}, {255, 274}};
  for (const auto& c : cases) {
    qel_formats::world_random::WorldRandom random{testkit::world_random_state_before(c.top_byte << 24)};
    EXPECT_EQ(draw_target_speed(250, random), c.speed) << c.top_byte;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::construction

namespace qel_game::intro2_type17::construction::births {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

std::optional<ActorTaskRuntimeFamily> family_in(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_task_state(slot);
  return state == nullptr ? std::nullopt : std::optional(state->family());
}

TEST(Type17Birth, NobodyNearGivesFollowBeaconsAndItsTwoTasks) {
  testkit::Type17World w;
  const auto before = w.random;
  entity::Entity e = w.prepared17(3, 12);
  const auto born = publish_authored_type17(w.input(e), w.random);
  ASSERT_TRUE(born) << debug_text(born.error());
  EXPECT_EQ(born->program->class_id, 33u);
  EXPECT_EQ(born->row, 3);
  EXPECT_FALSE(born->people_near || born->player_near || born->fallback);
  EXPECT_EQ(family_in(e, ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::FollowBeaconAcquisition);
  EXPECT_EQ(family_in(e, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
  // The speed, the draw and one before each task.
  auto expected = before;
  for (int i = 0; i < 4; ++i) (void)expected.next();
  EXPECT_EQ(w.random.state, expected.state);
  // What the birth retained: the actor as built, under the store's lease,
  // its steering in custody; the allocation checks now hold.
  ASSERT_TRUE(e.intro2_type17 && e.intro2_type17->allocation);
  EXPECT_EQ(e.intro2_type17->allocation->lease, w.store.actor_lease(3));
  EXPECT_EQ(e.intro2_type17->sub_d.custody_word, Intro2Type17SubDState::HELD);
  EXPECT_TRUE(intro2_type17_allocation_authenticates(e));
  EXPECT_EQ(e.state_flags.value & 4u, 4u);
  w.store.append_live_entity(std::move(e));
  EXPECT_TRUE(type17_manager_allocation_authenticates(w.store, 3));
  // Under another process counter the lease no longer holds.
  w.store.lease_high_word += 1;
  EXPECT_FALSE(type17_manager_allocation_authenticates(w.store, 3));
}

TEST(Type17Birth, AnAuthoredActorIsCheckedBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    void (*spoil)(entity::Entity&, ground_family_birth::GroundConstructorInput&);
    std::string error;
  } cases[] = {
      {"the surface bits alone", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.surface_bits = 0x600000; }, ""},
      {"another spawn flag bit", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.surface_bits = 0x800000; },
       "Runtime(\"constructor surface bits\")"},
      {"another spawn record", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.spawn_index = 13; }, "Identity"},
      {"born already", [](entity::Entity& e, ground_family_birth::GroundConstructorInput&) { e.intro2_type17.emplace(); },
       "AlreadyPublished"},
      {"hit before", [](entity::Entity& e, ground_family_birth::GroundConstructorInput&) { e.checked_hit.last_hit_tick = 9; },
       "ComponentStorage"},
      {"its health spent", [](entity::Entity& e, ground_family_birth::GroundConstructorInput&) {
         e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(4999);
       }, "ComponentStorage"},
      {"no terrain", [](entity::Entity&, ground_family_birth::GroundConstructorInput& in) { in.terrain = nullptr; },
       "Runtime(\"constructor terrain\")"},
  };
  for (const auto& c : cases) {
    testkit::Type17World w;
    entity::Entity e = w.prepared17(3, 12);
    auto in = w.input(e);
    c.spoil(e, in);
    const auto before = w.random;
    const auto born = publish_authored_type17(in, w.random);
    if (c.error.empty()) {
      EXPECT_TRUE(born) << c.what;
      continue;
    }
    ASSERT_FALSE(born) << c.what;
    EXPECT_EQ(debug_text(born.error()), c.error) << c.what;
    EXPECT_EQ(w.random.state, before.state) << c.what << ": nothing drawn";
    EXPECT_FALSE(e.actor_task_state(ActorTaskSlot::Primary)) << c.what;
  }
}

TEST(Type17Birth, AnEarlierActorOfTheSameIdOrALaterRecordIsABadPrefix) {
  for (const std::uint64_t earlier_spawn : {std::uint64_t{12}, std::uint64_t{20}}) {
    testkit::Type17World w;
    w.store.append_live_entity(w.prepared(9, 18, earlier_spawn, 20.0f, 20.0f));
    entity::Entity e = w.prepared17(3, 12);
    const auto born = publish_authored_type17(w.input(e), w.random);
    ASSERT_FALSE(born) << earlier_spawn;
    EXPECT_EQ(debug_text(born.error()), "Prefix") << earlier_spawn;
  }
}

TEST(Type17Birth, TheOpeningScenesActorIsBornWhereItsSceneStandsIt) {
  const struct {
    const char* what;
    std::uint64_t spawn;
    std::uint16_t x, z;
    std::string error;
  } cases[] = {
      {"spawn 4 at its place", 4, 0x8C00, 0x9000, ""},
      {"spawn 4 one unit off", 4, 0x8C01, 0x9000, "Identity"},
      {"spawn 30 at its place", 30, 0xC100, 0x8000, ""},
      {"another spawn", 5, 0x8C00, 0x9000, "Identity"},
  };
  for (const auto& c : cases) {
    testkit::Type17World w;
    entity::Entity e = w.prepared17(3, c.spawn, c.x / 256.0f, c.z / 256.0f);
    const auto born = native::publish_intro2_type17(e, w.metadata(17), {}, w.terrain, w.random);
    if (!c.error.empty()) {
      ASSERT_FALSE(born) << c.what;
      EXPECT_EQ(debug_text(born.error()), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(born) << c.what << ": " << debug_text(born.error());
    EXPECT_EQ(born->program->class_id, 33u) << c.what;
    // Its scene's seed, no lease; the allocation check takes the scene's records.
    ASSERT_TRUE(e.intro2_type17 && e.intro2_type17->sub_d.owner) << c.what;
    EXPECT_EQ(e.intro2_type17->sub_d.owner->cache.stagger_counter, *intro2_birth_seed(c.spawn)) << c.what;
    EXPECT_TRUE(e.intro2_type17->allocation->special) << c.what;
    EXPECT_TRUE(intro2_type17_allocation_authenticates(e)) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::construction::births
