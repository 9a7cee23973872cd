/*
 * Tests the opening scene's type-26 births and the allocation check that later recognises such
 * actors. A helper builds a body as the scene would, and another runs the birth and folds its
 * outcome into one string, so success and each refusal are compared alike. The tables then spoil
 * one aspect of a good body per row and look at the answer and, for refusals, at what was left
 * untouched. Rows do not affect one another, because each works on a fresh world or on its own
 * copy of a born actor.
 */
#include <gtest/gtest.h>

#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::intro2_type26_defecate_morbex::native_test {

namespace {

using actor_task_owner::ActorTaskSlot;
namespace births = entity::ground_family_births;

constexpr std::uint32_t ID = 4;

// A type-26 body of the opening scene at spawn `spawn`, standing at raw
// (x, z), as the scene's construction hands it over.
entity::Entity scene_body(const testkit::GroundFamilyWorld& w, std::uint64_t spawn, std::uint16_t x, std::uint16_t z) {
  // Raw units are 1/256 of a world unit: 0xBE00 becomes 190.0 and 0x0F00 becomes 15.0. A float
  // holds such quotients exactly, so even 0xC201 (194.00390625) keeps its one-unit difference.
  entity::Entity e = w.spawned(ID, TYPE26, spawn, static_cast<float>(x) / 256.0f, static_cast<float>(z) / 256.0f);
  // Its drive as the body's construction leaves it: not yet started.
  entity::SubAPropulsionRuntime drive;
  drive.drive_scale_percent = 100;
  // The birth refuses a phase above UNCONSTRUCTED with SubARuntimeUnavailable, so without this
  // line's value the good body could not be relied on to pass.
  drive.phase = entity::sub_a_phase::UNCONSTRUCTED;
  e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(drive);
  return e;
}

std::string refusal(testkit::GroundFamilyWorld& w, entity::Entity& e,
                    const qel_formats::terrain::TerrainGrid* terrain) {
  // No terrain objects are supplied, so these births run without an object list for the furniture
  // search.
  const auto born = births::publish_opening_type26(e, w.metadata(TYPE26), terrain, std::nullopt, w.random);
  return born ? std::string("born") : born.error();
}

}  // namespace

TEST(Type26OpeningBirth, EachOfTheScenesTwoSpawnsIsBornWithItsSeedAndNoRetainedIdentity) {
  for (const Intro2Type26Place& place : INTRO2_TYPE26_PLACES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = scene_body(w, place.spawn_index, place.x, place.z);
    // Asserted rather than expected, because the runtime block read below exists only after a
    // birth.
    ASSERT_EQ(refusal(w, e, &w.terrain), "born") << place.spawn_index;
    ASSERT_TRUE(e.type26_runtime) << place.spawn_index;
    const auto& provenance = e.type26_runtime->provenance;
    EXPECT_FALSE(provenance.retained_identity);
    EXPECT_EQ(provenance.seed, place.seed);
    EXPECT_EQ(provenance.seed_kind, INTRO2_TYPE26_SEED_KIND);
    // It stands on the landscape where the scene placed it, with its tasks.
    const entity::RawPosition at = entity::RawPosition::from_packed(e.position_raw());
    EXPECT_EQ(at.x, place.x);
    EXPECT_EQ(at.z, place.z);
    // The height comes from the same bilinear lookup the birth uses, so exact equality holds
    // without a tolerance.
    EXPECT_EQ(at.y, w.terrain.bilinear_height_raw(place.x, place.z));
    EXPECT_NE(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
    // Known by its spawn index alone: no lease to compare.
    w.store.append_live_entity(std::move(e));
    // The entity was moved into the store, so it is looked up by id from here on and `e` must not
    // be read again.
    EXPECT_TRUE(type26_manager_allocation_authenticates(w.store, ID)) << place.spawn_index;
  }
  // Spawn 25 stands at the scene's raw (0xC200, 0x0E00) and is born with
  // seed 21 and seed kind 8.
  testkit::GroundFamilyWorld w;
  // Spelled out as literals: the loop above follows whatever INTRO2_TYPE26_PLACES says, while this
  // part fails if spawn 25's entry or the seed kind changes.
  entity::Entity e = scene_body(w, 25, 0xC200, 0x0E00);
  ASSERT_EQ(refusal(w, e, &w.terrain), "born");
  ASSERT_TRUE(e.type26_runtime);
  EXPECT_EQ(e.type26_runtime->provenance.seed, 21);
  EXPECT_EQ(e.type26_runtime->provenance.seed_kind, 8);
}

TEST(Type26OpeningBirth, ARefusedBodyIsLeftAsTheSceneBuiltIt) {
  // `spoil` alters the body after it is built, and `terrain` says whether the landscape is passed
  // or null. There is no z because every row uses spawn 25's 0x0E00.
  struct Case {
    const char* what;
    std::uint64_t spawn;
    std::uint16_t x;
    void (*spoil)(entity::Entity&);
    bool terrain;
    const char* expect;
  };
  const auto keep = [](entity::Entity&) {};
  // The expected text also pins the order of the checks. Spawn 11 is turned away at the place
  // lookup, before its position is compared, and so names its index; one unit east passes the
  // lookup and fails later with the bare name.
  const Case CASES[] = {
      {"spawn 11", 11, 0xBE00, keep, true, "EntityIdentityMismatch(spawn 11)"},
      {"spawn 25 one unit east", 25, 0xC201, keep, true, "EntityIdentityMismatch"},
      {"a model 256", 25, 0xC200, [](entity::Entity& e) { e.model_slots[2] = 256; }, true, "EntityIdentityMismatch"},
      {"already published",
       25,
       0xC200,
       [](entity::Entity& e) {
         e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
             entity_behavior::BehaviorSelection{0, entity_behavior::behavior_program(entity_behavior::behavior_class::FOLLOW_BEACONS)});
       },
       true, "InitialBehaviorAlreadyResolved"},
      {"no landscape", 25, 0xC200, keep, false, "TerrainUnavailable"},
      {"a drive without its record",
       25,
       0xC200,
       [](entity::Entity& e) {
         // Replaces the UNCONSTRUCTED drive from `scene_body`; ABSENT compares above it, which is
         // what the birth's phase check turns away.
         entity::SubAPropulsionRuntime drive;
         drive.phase = entity::sub_a_phase::ABSENT;
         e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(drive);
       },
       true, "SubARuntimeUnavailable"},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = scene_body(w, c.spawn, c.x, 0x0E00);
    c.spoil(e);
    // Taken after the spoiling and before the attempt, so the comparison below shows only what the
    // refused birth did, including any move to the terrain's height.
    const std::uint64_t placed = e.position_raw();
    EXPECT_EQ(refusal(w, e, c.terrain ? &w.terrain : nullptr), c.expect) << c.what;
    EXPECT_FALSE(e.type26_runtime) << c.what;
    EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary), nullptr) << c.what;
    EXPECT_EQ(e.position_raw(), placed) << c.what;
  }
  // Another type's record is not type 26's.
  testkit::GroundFamilyWorld w;
  // A fully valid spawn 10 body, leaving the metadata of type 53 as the only reason to refuse.
  // `refusal` cannot serve here since it passes type 26's record.
  entity::Entity e = scene_body(w, 10, 0xBE00, 0x0F00);
  const auto born = births::publish_opening_type26(e, w.metadata(53), &w.terrain, std::nullopt, w.random);
  ASSERT_FALSE(born);
  EXPECT_EQ(born.error(), "MetadataMismatch");
}

TEST(Type26Allocation, AnActorWithoutARetainedIdentityIsOneOfTheScenesTwoSpawnsAndBorn) {
  testkit::GroundFamilyWorld w;
  entity::Entity born = scene_body(w, 10, 0xBE00, 0x0F00);
  ASSERT_EQ(refusal(w, born, &w.terrain), "born");
  struct Case {
    const char* what;
    void (*change)(entity::Entity&);
    bool holds;
  };
  // Spawn 25 holds although the body was born at spawn 10: without a retained identity, either of
  // the scene's two indices is accepted. Clearing the creation kind takes the spawn index away,
  // and seed kind 14 instead of 8 reads as not yet born.
  const Case CASES[] = {
      {"as born", [](entity::Entity&) {}, true},
      {"spawn 25", [](entity::Entity& e) { e.authored_spawn_index = 25; }, true},
      {"spawn 12", [](entity::Entity& e) { e.authored_spawn_index = 12; }, false},
      {"no spawn index", [](entity::Entity& e) { e.creation_kind = 0; }, false},
      {"not yet born", [](entity::Entity& e) { e.type26_runtime->provenance.seed_kind = 14; }, false},
      // With a retained identity the block's spawn index must be the actor's.
      {"retained, another spawn",
       [](entity::Entity& e) {
         // Once identity is retained, the origin is compared with the actor's own index: 25
         // against 10 fails, though both are scene spawns.
         e.type26_runtime->provenance.retained_identity = true;
         e.type26_runtime->origin = 25;
       },
       false},
      {"retained, the same spawn",
       [](entity::Entity& e) {
         e.type26_runtime->provenance.retained_identity = true;
         e.type26_runtime->origin = 10;
       },
       true},
      {"a model 256", [](entity::Entity& e) { e.model_slots[0] = 256; }, false},
  };
  for (const Case& c : CASES) {
    // A copy for each row, so one change does not carry into the next.
    entity::Entity e = born;
    c.change(e);
    EXPECT_EQ(intro2_type26_allocation_authenticates(e), c.holds) << c.what;
  }
}

}  // namespace qel_game::intro2_type26_defecate_morbex::native_test
