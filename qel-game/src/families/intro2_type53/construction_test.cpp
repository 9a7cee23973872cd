#include <gtest/gtest.h>

#include "qel_game/families/intro2_type53/construction.hpp"
#include "qel_game/families/intro2_type53/profile.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::intro2_type53::construction_test {

namespace {

using actor_task_owner::ActorTaskSlot;
namespace gfc = ground_family_checks;

constexpr std::uint32_t ID = 5;

// A type-53 body of the opening scene at spawn `spawn`, standing at raw
// (x, z), as the scene's construction hands it to the family.
entity::Entity scene_body(const testkit::GroundFamilyWorld& w, std::uint64_t spawn, std::uint16_t x, std::uint16_t z) {
  entity::Entity e = w.spawned(ID, TYPE53, spawn, static_cast<float>(x) / 256.0f, static_cast<float>(z) / 256.0f);
  // Its drive as the body's construction leaves it: not yet started.
  entity::SubAPropulsionRuntime drive;
  drive.drive_scale_percent = 100;
  drive.phase = entity::sub_a_phase::UNCONSTRUCTED;
  e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(drive);
  return e;
}

std::string born_or_why(testkit::GroundFamilyWorld& w, entity::Entity& e) {
  const auto born = construction::publish_intro2_type53(e, w.metadata(TYPE53), {}, w.terrain, w.random);
  return born ? std::string("born") : gfc::debug_text(born.error());
}

}  // namespace

TEST(Type53OpeningBirth, EachOfTheScenesFourIsBornWithItsSeedAndKindSeven) {
  for (const construction::Intro2Type53Place& place : construction::INTRO2_TYPE53_PLACES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = scene_body(w, place.spawn_index, place.x, place.z);
    ASSERT_EQ(born_or_why(w, e), "born") << place.spawn_index;
    const auto& provenance = e.type53_runtime->provenance;
    EXPECT_FALSE(provenance.retained_identity);
    EXPECT_EQ(provenance.seed, place.seed) << place.spawn_index;
    EXPECT_EQ(provenance.seed_kind, construction::INTRO2_TYPE53_SEED_KIND);
    EXPECT_NE(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
    // Known by its spawn index alone: no lease to compare.
    w.store.append_live_entity(std::move(e));
    EXPECT_TRUE(type53_manager_allocation_authenticates(w.store, ID)) << place.spawn_index;
  }
  // Spawn 26's place and seed, as the scene has them.
  const construction::Intro2Type53Place* at26 = construction::intro2_type53_place(26);
  ASSERT_NE(at26, nullptr);
  EXPECT_EQ(at26->x, 0xC400);
  EXPECT_EQ(at26->z, 0x1600);
  EXPECT_EQ(at26->seed, 22);
}

TEST(Type53OpeningBirth, RefusalsLeaveTheBodyUnborn) {
  struct Case {
    const char* what;
    std::uint64_t spawn;
    std::uint16_t x;
    void (*spoil)(entity::Entity&);
    const char* expect;
  };
  const auto keep = [](entity::Entity&) {};
  const Case CASES[] = {
      {"spawn 21", 21, 0x9200, keep, "Identity"},
      {"spawn 26 one unit east", 26, 0xC401, keep, "Identity"},
      {"a model 256", 26, 0xC400, [](entity::Entity& e) { e.model_slots[3] = 256; }, "Identity"},
      {"no attachment point",
       26, 0xC400,
       [](entity::Entity& e) {
         e.sub_j_runtime =
             entity_collision_state::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
       },
       "ComponentStorage"},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = scene_body(w, c.spawn, c.x, 0x1600);
    c.spoil(e);
    EXPECT_EQ(born_or_why(w, e), c.expect) << c.what;
    EXPECT_FALSE(e.type53_runtime) << c.what;
  }
}

TEST(Type53Allocation, AnOpeningActorIsOneOfTheScenesFourSpawns) {
  testkit::GroundFamilyWorld w;
  entity::Entity born = scene_body(w, 38, 0x9000, 0x8F00);
  ASSERT_EQ(born_or_why(w, born), "born");
  EXPECT_TRUE(intro2_type53_allocation_authenticates(born));
  // Spawn 21 is none of the four.
  entity::Entity other = born;
  other.authored_spawn_index = 21;
  other.type53_runtime->origin = 21;
  EXPECT_FALSE(intro2_type53_allocation_authenticates(other));
  // An authored actor (a retained identity) may stand at any spawn.
  other.type53_runtime->provenance.retained_identity = true;
  EXPECT_TRUE(intro2_type53_allocation_authenticates(other));
}

}  // namespace qel_game::intro2_type53::construction_test
