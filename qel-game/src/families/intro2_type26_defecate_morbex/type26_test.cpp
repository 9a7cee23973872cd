/*
 * Checks how a type-26 actor is born: which behaviour the random draw picks, which tasks that
 * behaviour puts in the three slots, and what makes the birth refuse. The tests steer the outcome
 * by winding the generator back to a state whose coming draws are known, and by a furniture search
 * with a fixed answer. The birth draws in a set order, speed before behaviour, so a change to that
 * order shifts every expected value here. The last test covers the metadata record the type
 * accepts as its own.
 */
#include <gtest/gtest.h>

#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::intro2_type26_defecate_morbex::type26_test {

namespace {

namespace bc = entity_behavior::behavior_class;
namespace gfc = ground_family_checks;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailRuntimeValue;
using testkit::drawing;

constexpr std::uint32_t ID = 3;

// A furniture search that finds furniture everywhere, or nowhere.
class FixedFurniture final : public ground_family_birth::FurnitureSearch {
 public:
  explicit FixedFurniture(bool found) : found_(found) {}
  // Notes each range it is asked for, so a test can check both how often a birth searches and how
  // far. The list is mutable because the interface's method is const.
  bool furniture_near(std::uint64_t, std::uint32_t range, std::int32_t) const override {
    ranges.push_back(range);
    return found_;
  }
  mutable std::vector<std::uint32_t> ranges;

 private:
  bool found_;
};

// The generator state two steps before one whose next step leaves `upper`
// in its upper 16 bits: a birth draws its walking speed, then its behaviour.
qel_formats::world_random::WorldRandom drawing_after_one(std::uint16_t upper) {
  // Multiplied by the generator's 214013 this gives 1 modulo 2^32, so the line below takes the
  // state back by one step and the behaviour becomes the second draw.
  constexpr std::uint32_t INVERSE_MULTIPLIER = 0xB9B33155u;
  return {(drawing(upper).state - 2531011u) * INVERSE_MULTIPLIER};
}

}  // namespace

TEST(Type26Birth, TheDrawPicksByWhetherFurnitureIsNear) {
  // Rows: furniture 2 (Trash Furniture), always 4 (Follow Beacons), always 3
  // (Defecate Morbex). Without furniture the total is 7, with it 9.
  struct Case {
    const char* what;
    bool furniture;
    std::uint16_t draw;
    std::uint8_t chosen;
  };
  // The cases fit a pick of (draw * total) >> 16, counted through the weights in row order. With
  // furniture near, 0x38E3 * 9 is 131067, just under 2 * 65536, so d is 1 and falls in the first
  // row's two; 0x38E4 * 9 is 131076, so d is 2 and falls in the next row.
  constexpr Case CASES[] = {
      {"none near, d 0", false, 0x0000, bc::FOLLOW_BEACONS},
      {"none near, d 3", false, 0x8000, bc::FOLLOW_BEACONS},
      {"none near, d 4", false, 0x9250, bc::DEFECATE_MORBEX},
      {"none near, d 6", false, 0xFFFF, bc::DEFECATE_MORBEX},
      {"near, d 0", true, 0x0000, bc::TRASH_FURNITURE},
      {"near, d 1", true, 0x38E3, bc::TRASH_FURNITURE},
      {"near, d 2", true, 0x38E4, bc::FOLLOW_BEACONS},
      {"near, d 5", true, 0xAAAA, bc::FOLLOW_BEACONS},
      {"near, d 6", true, 0xAAAB, bc::DEFECATE_MORBEX},
      {"near, d 8", true, 0xFFFF, bc::DEFECATE_MORBEX},
  };
  for (const Case& c : CASES) {
    // The choice is drawn alone here, with no speed draw before it, so the state one step back is
    // the right one.
    auto random = drawing(c.draw);
    ground_family_birth::BirthReceipt evidence;
    evidence.building_near = c.furniture;
    const auto chosen =
        ground_family_birth::draw_choice(single_type_ground::single_type_row(TYPE26).identity.choices, evidence, true, random);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->program->class_id, c.chosen) << c.what;
  }
}

TEST(Type26Birth, EachBehaviourItIsBornIntoPublishesItsTasks) {
  struct Case {
    const char* what;
    bool furniture;
    std::uint16_t draw;
    std::uint8_t chosen;
    std::optional<ActorTaskRuntimeFamily> primary, secondary, tertiary;
    // Left empty, as in the Defecate Morbex row, the generator's final state is not compared.
    std::optional<int> draws;  // of the whole birth
  };
  using F = ActorTaskRuntimeFamily;
  const Case CASES[] = {
      {"Follow Beacons", false, 0x0000, bc::FOLLOW_BEACONS, F::SharedRetarget, F::FollowBeaconAcquisition, std::nullopt,
       4},
      {"Defecate Morbex walks at speed 1", false, 0xFFFF, bc::DEFECATE_MORBEX, F::DefecateMorbexWander, std::nullopt,
       F::DefecateMorbexTerrain, std::nullopt},
      {"Trash Furniture", true, 0x0000, bc::TRASH_FURNITURE, F::TrashFurniture, std::nullopt, std::nullopt, 3},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    w.random = drawing_after_one(c.draw);
    // A copy run forward by the expected number of draws; equal states at the end show that the
    // birth drew that many times.
    qel_formats::world_random::WorldRandom expected = w.random;
    for (int i = 0; i < c.draws.value_or(0); ++i) expected.next();
    entity::Entity e = w.prepared(ID, TYPE26, 4);
    const FixedFurniture furniture(c.furniture);
    const auto receipt = publish_authored_type26(w.input(e), w.random, furniture);
    ASSERT_TRUE(receipt) << c.what << ": " << debug_text(receipt.error());
    EXPECT_EQ(receipt->program->class_id, c.chosen) << c.what;
    // Confirms that the behaviour took the second draw, which drawing_after_one relies on.
    EXPECT_EQ(receipt->draw, c.draw) << c.what;
    EXPECT_EQ(gfc::task_kind(e, ActorTaskSlot::Primary), c.primary) << c.what;
    EXPECT_EQ(gfc::task_kind(e, ActorTaskSlot::Secondary), c.secondary) << c.what;
    EXPECT_EQ(gfc::task_kind(e, ActorTaskSlot::Tertiary), c.tertiary) << c.what;
    if (c.draws) {
      EXPECT_EQ(w.random.state, expected.state) << c.what;
    }
    // A quarter of the acquisition radius.
    EXPECT_EQ(furniture.ranges, std::vector<std::uint32_t>{960}) << c.what;
    if (c.chosen == bc::DEFECATE_MORBEX) {
      const auto* drive = e.propulsion_runtime.known_value();
      ASSERT_TRUE(drive != nullptr && drive->has_value());
      EXPECT_EQ((*drive)->target_speed_raw, RetailRuntimeValue<std::int32_t>::known(1));
    }
    // The actor moves into the store here, so the checks that read `e` must stand above this line;
    // the authentication finds it by its id.
    w.store.append_live_entity(std::move(e));
    EXPECT_TRUE(type26_manager_allocation_authenticates(w.store, ID)) << c.what;
  }
}

TEST(Type26Birth, RefusalsLeaveTheActorUnborn) {
  struct Case {
    const char* what;
    void (*spoil)(entity::Entity&);
    const char* expect;
  };
  const Case CASES[] = {
      {"a model 256", [](entity::Entity& e) { e.model_slots[1] = 256; }, "EntityIdentityMismatch"},
      {"another acquisition axis",
       [](entity::Entity& e) {
         e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({2560, 549});
       },
       "MetadataMismatch"},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(ID, TYPE26, 4);
    // The prepared actor is the same kind the other tests bear successfully, so the one thing
    // spoiled here is what the error must name.
    c.spoil(e);
    const auto receipt = publish_authored_type26(w.input(e), w.random);
    ASSERT_FALSE(receipt) << c.what;
    EXPECT_EQ(debug_text(receipt.error()), c.expect) << c.what;
    // A refused birth must leave no runtime block behind, or the actor would look born.
    EXPECT_FALSE(e.type26_runtime) << c.what;
  }
}

TEST(Type26Metadata, OnlyTheFirstReleasesRecordIsType26s) {
  testkit::GroundFamilyWorld w;
  EXPECT_TRUE(authenticate_metadata(w.metadata(TYPE26)));
  auto other = w.metadata(TYPE26);
  ASSERT_TRUE(other.initializer);
  ASSERT_EQ(other.initializer->behavior_choices.size(), 3u);
  // Alters one weight in a copy of the accepted record; that alone must be enough to refuse it.
  other.initializer->behavior_choices[0].weight = 3;
  EXPECT_FALSE(authenticate_metadata(other)) << "another weight";
  EXPECT_FALSE(authenticate_metadata(w.metadata(53))) << "type 53's record";
}

}  // namespace qel_game::intro2_type26_defecate_morbex::type26_test
