// The fish rules and the weighted draw of a fish's program.
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"

#include <gtest/gtest.h>

#include "qel_formats/collision.hpp"
#include "testkit/swimmer_types.hpp"

namespace qel_game::shared_fish_tasks::shared_fish_tasks_test {
namespace {

using entity_collision_state::EntityTypeRuntimeMetadata;

EntityTypeRuntimeMetadata swimmer_metadata(std::uint32_t type) {
  const auto parsed = qel_formats::collision::parse_collision(
      testkit::CollisionWriter().entry(testkit::swimmer_type(type, 5)).section().payload);
  EXPECT_TRUE(parsed);
  return EntityTypeRuntimeMetadata::from_section12(parsed->entries.at(0));
}

// A generator whose next draw makes `roll` of a table whose weights total `total`.
qel_formats::world_random::WorldRandom rolling(std::uint32_t roll, std::uint32_t total) {
  const std::uint32_t high = static_cast<std::uint32_t>((std::uint64_t{roll} * 65536 + total - 1) / total);
  const std::uint32_t next = high << 16;
  // 214013 is odd: its inverse modulo 2^32 undoes one step.
  std::uint32_t inverse = 1;
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  return qel_formats::world_random::WorldRandom{(next - 2531011u) * inverse};
}

TEST(FishDraw, TheSharkTableByRoll) {
  const EntityTypeRuntimeMetadata shark = swimmer_metadata(25);
  struct Case {
    bool player_near;
    std::uint32_t roll;
    std::uint32_t program;
  };
  const Case cases[] = {{true, 0, 6},  {true, 1, 69},  {true, 40, 69}, {true, 41, 5}, {true, 46, 5},
                        {false, 0, 6}, {false, 1, 5}, {false, 6, 5}};
  for (const Case& c : cases) {
    auto random = rolling(c.roll, c.player_near ? 47 : 7);
    const auto drawn = select_behavior(shark, c.player_near, false, random);
    ASSERT_TRUE(drawn) << c.roll;
    EXPECT_EQ(drawn->program->class_id, c.program) << "roll " << c.roll << (c.player_near ? " near" : " alone");
  }
}

TEST(FishDraw, ATableTheChecksRefuseIsNotDrawnFrom) {
  EntityTypeRuntimeMetadata shark = swimmer_metadata(25);
  shark.initializer->behavior_choices = {{6, 40, 69}};  // neither hostile nor plain
  qel_formats::world_random::WorldRandom random{7};
  EXPECT_FALSE(select_behavior(shark, false, false, random));
  EXPECT_EQ(random.state, 7u);
  const EntityTypeRuntimeMetadata school = swimmer_metadata(22);
  const auto drawn = select_behavior(school, false, false, random);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->program->name, "Move About Aimlessly");
  EXPECT_NE(random.state, 7u) << "one step";
}

TEST(FishRules, ASmallFishIsUnderAttackForTheTicksAfterAHit) {
  entity::Entity fish;
  fish.entity_type = 19;
  struct Case {
    std::uint32_t tick, hit;
    bool under_attack;
  };
  const Case cases[] = {
      {249, 249, false},  // never before tick 250
      {249, 0, false},
      {250, 1, true},     // 249 ticks ago
      {250, 0, false},    // 250 ticks ago
      {1000, 2000, false},  // a hit after the tick wraps far away
  };
  for (const Case& c : cases) {
    fish.checked_hit.last_hit_tick = c.hit;
    const auto rules = FishRules::evaluate(fish, {}, c.tick);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->under_attack, c.under_attack) << "tick " << c.tick << " hit " << c.hit;
    EXPECT_FALSE(rules->player_nearby);
  }
}

TEST(FishRules, ASharkWithoutItsQueryCannotTellWhetherThePlayerIsNear) {
  entity::Entity shark;
  shark.entity_type = 25;
  const auto rules = FishRules::evaluate(shark, {}, 0);
  ASSERT_FALSE(rules);
  EXPECT_EQ(rules.error(), FishTaskOutcome::failed("shark PlayerNearby axis"));
}

TEST(FishPrograms, EachTypeRunsItsOwnPrograms) {
  EXPECT_TRUE(program_allowed(25, 69));
  EXPECT_FALSE(program_allowed(21, 6)) << "a type-21 shark never wanders";
  EXPECT_TRUE(program_allowed(22, 13));
  EXPECT_FALSE(program_allowed(22, 69));
  EXPECT_TRUE(program_allowed(19, 10));
  EXPECT_FALSE(program_allowed(20, 10));
}

}  // namespace
}  // namespace qel_game::shared_fish_tasks::shared_fish_tasks_test
