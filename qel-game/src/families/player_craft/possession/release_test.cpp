/*
 * Runs `release` on a small built world with a craft, a type-17 body and a one-choice mind ball
 * type, and checks both halves of the result. The cases alter the body, the id counter or the type
 * table beforehand, and each expects its exact outcome or failure text. `World` sets the counter
 * to 20, which is why a ball born there unhindered has id 20.
 */
#include "qel_game/families/player_craft/possession/release.hpp"

#include <gtest/gtest.h>

#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::possession::live::release_test {
namespace {

namespace sat = specialized_actor_task_production;

constexpr std::uint32_t CRAFT = 9;
constexpr std::uint32_t BODY = 12;
// Written out rather than taken from the header, so moving `POSSESSED_DYING_BIT` to another bit
// makes the dying case fail.
constexpr std::uint32_t DYING = 1u << 14;

entity_behavior::BehaviorContextRuntime follow_beacons() {
  return *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
      *entity_behavior::behavior_program(entity_behavior::behavior_class::FOLLOW_BEACONS));
}

// `context` keeps references into `level` and to `scheduler`, so it must stay declared after both.
struct World {
  // 99 rows cover types 0 to 98, which makes the mind ball's type the last one in the table.
  testkit::InPlayWorld level{99, {{MIND_BALL_TYPE, testkit::single_choice_type(5, 5)}},
                             testkit::terrain_grid(testkit::flat_terrain(4, -2000))};
  sat::SpecializedActorTaskScheduler scheduler;
  ReleaseContext context{level.manager, scheduler, level.world_fx, 100};
  Possession possession{.saved_behavior = follow_beacons(), .possessed_entity_id = BODY, .controller = CRAFT};

  World() {
    level.add_actor(CRAFT, 46);
    auto& body = level.add_actor(BODY, 17);
    body.position = {50.0f, 2.0f, 40.0f};
    // Known to hold nothing, which is not the same as unresolved: an unresolved hold counts as
    // holding, and each release would then end in the held text.
    body.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
    level.manager.next_entity_id = 20;
  }
  entity::Entity* body() { return level.manager.find_entity(BODY); }
};

TEST(PossessionRelease, GivesTheBodyItsBehaviourBackAndBearsTheMindBall) {
  World w;
  // Wiped first, so that the behaviour found after the release can only have come from the
  // possession.
  w.body()->behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>{};
  const Released released = release(w.context, w.level.cache, w.possession);
  EXPECT_EQ(released.body, BODY);
  EXPECT_EQ(released.controller, CRAFT);
  EXPECT_EQ(released.mind_ball, (std::variant<std::uint32_t, std::string>{20u}));
  EXPECT_EQ(w.body()->behavior_context,
            entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(follow_beacons()));
  const entity::Entity& ball = *w.level.manager.find_entity(20);
  EXPECT_EQ(ball.entity_type, MIND_BALL_TYPE);
  EXPECT_EQ(ball.position_raw() & 0xFFFF'FFFF'FFFF, w.body()->position_raw() & 0xFFFF'FFFF'FFFF);
  EXPECT_EQ(w.level.manager.next_entity_id, 21u);
}

TEST(PossessionRelease, OwnBehaviourByTheBodysState) {
  struct Case {
    const char* name;
    void (*change)(World&);
    std::optional<std::string> own;
    std::variant<std::uint32_t, std::string> ball;
  };
  // The two dying cases have the same value bit and differ only in the known mask, which is enough
  // to switch the answer from the dying text to the living one. The gone body gets the held text
  // too, since `release` treats a missing body as holding.
  const Case cases[] = {
      {"alive", [](World&) {}, "Metadata", 20u},
      {"dying", [](World& w) { w.body()->state_flags = {DYING, DYING}; }, "dying alternate: Type17 metadata", 20u},
      {"dying, not known", [](World& w) { w.body()->state_flags = {DYING, 0}; }, "Metadata", 20u},
      {"holding its captured body",
       [](World& w) {
         // One id is enough to make the hold non-empty. That changes only the owner's half; the
         // ball is still born as 20.
         w.body()->sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
             sub_j_attachment::SubJAttachmentRuntime{.ids = {30}, .capacity = 2});
       },
       HELD_RELEASE_TEXT, 20u},
      {"gone", [](World& w) { w.level.manager.remove_live_entity_ids(std::vector<std::uint32_t>{BODY}); },
       HELD_RELEASE_TEXT, std::string("the body is gone")},
  };
  // A fresh world for each case, because a release adds a ball and moves the counter: in a shared
  // world the second ball would be 21.
  for (const Case& c : cases) {
    World w;
    c.change(w);
    const Released released = release(w.context, w.level.cache, w.possession);
    EXPECT_EQ(released.own_behavior, c.own) << c.name;
    EXPECT_EQ(released.mind_ball, c.ball) << c.name;
  }
}

// Id 1 is free here, as the actors are 9 and 12. Taking it moves the counter from 0 to 2, not to
// 1.
TEST(PossessionRelease, AStoreWhoseNextIdIsZeroGivesTheBallIdOne) {
  World w;
  w.level.manager.next_entity_id = 0;
  EXPECT_EQ(release(w.context, w.level.cache, w.possession).mind_ball, (std::variant<std::uint32_t, std::string>{1u}));
  EXPECT_EQ(w.level.manager.next_entity_id, 2u);
}

// Three blocks, each reached by a world that passes the checks before it.
TEST(PossessionRelease, TheBallIsNotBornWithoutItsTypeItsChoicesOrOnATakenId) {
  World w;
  // Takes id 20, the very one the counter would give the ball next.
  auto& squatter = w.level.add_actor(20, 5);
  (void)squatter;
  EXPECT_EQ(release(w.context, w.level.cache, w.possession).mind_ball,
            (std::variant<std::uint32_t, std::string>{std::string("Allocation")}));
  // A type table that ends before the mind ball's type.
  testkit::InPlayWorld bare(60, {}, testkit::terrain_grid(testkit::flat_terrain(4, -2000)));
  bare.add_actor(BODY, 17).sub_j_runtime =
      entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  ReleaseContext context{bare.manager, w.scheduler, bare.world_fx, 100};
  // No saved behaviour is given, as only the ball's half is checked from here on; the choiceless
  // world below uses this possession again.
  Possession possession{.possessed_entity_id = BODY, .controller = CRAFT};
  EXPECT_EQ(release(context, bare.cache, possession).mind_ball,
            (std::variant<std::uint32_t, std::string>{std::string("Metadata")}));
  // A type row with no behaviour to choose.
  testkit::InPlayWorld choiceless(99, {}, testkit::terrain_grid(testkit::flat_terrain(4, -2000)));
  choiceless.add_actor(BODY, 17).sub_j_runtime =
      entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  ReleaseContext choiceless_context{choiceless.manager, w.scheduler, choiceless.world_fx, 100};
  // With 99 rows the type's row is found, so the metadata, terrain and id checks pass and the
  // birth stops only at the empty list of choices.
  EXPECT_EQ(release(choiceless_context, choiceless.cache, possession).mind_ball,
            (std::variant<std::uint32_t, std::string>{std::string("Selection")}));
}

}  // namespace
}  // namespace qel_game::possession::live::release_test
