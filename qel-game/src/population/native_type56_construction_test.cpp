/*
 * Takes split children, type 56 and the rolling boulders of types 3 and 27, through birth and
 * adoption in made-up worlds. A double stands in for the family: it records births, can refuse
 * them, and through a hook leaves on a type-56 body what the adoption looks for. Read together,
 * the tests mark out what a refusal leaves behind: nothing before the allocation, moved counters
 * after it, and the child itself once it has been appended.
 */
#include "qel_game/population/native_type56_construction.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/family_services.hpp"
#include "qel_game/population/rolling_boulder_construction.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/ground_profile_kit.hpp"
#include "testkit/in_play_world.hpp"

namespace qel_game::entity::native_type56_construction_test {
namespace {

using native_type56_construction::construct_native_type56;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using GroundRecord = native_ground_actor::NativeGroundFamilyRecord;
using Profile = testkit::KitType56;
using native_type56_construction::Type56Block;
using rolling_boulder_construction::construct_native_rolling_boulder;
using rolling_boulder_construction::RollingBoulderBlock;
using split_child::SplitChildRequest;

constexpr std::uint32_t ABOVE_SEA = 0x400000;

// Four distinct loaded models and a steering descriptor switched on.
testkit::CollisionSpec type56_record() {
  testkit::CollisionSpec spec = testkit::single_choice_type(280, 12);
  // Different numbers in the model slots make the chosen slot visible: a child that selects slot 2
  // must show model 282.
  spec.u16_at(14, 281).u16_at(16, 282).u16_at(18, 283);
  spec.component('D', std::vector<std::uint8_t>(12, 0));
  return spec;
}

// Ground at 64 raw units, the sea far below; the system models reach the
// boulders' 647 and 648 unless told otherwise. The game's type table holds
// the level's records.
testkit::InPlayWorld split_world(const testkit::TerrainSpec& terrain = testkit::flat_terrain(2, -2000),
                                 std::size_t system_models = 700) {
  testkit::InPlayWorld w(60,
                         {{56, type56_record()},
                          {3, testkit::single_choice_type(280, 12)},
                          {27, testkit::single_choice_type(280, 12)}},
                         testkit::terrain_grid(terrain), system_models, {.shared_records = true});
  return w;
}

// The position falls in cell (0x10, 0x20), the one the infection test marks. The x velocity of
// -256 becomes -1.0 on the child, as velocities count in steps of 1/256.
SplitChildRequest request_of(std::uint32_t type, std::uint8_t flag = 0) {
  SplitChildRequest r;
  r.child_type = type;
  r.position_xy = 0x0400'1000;  // x 0x1000, y 0x0400
  r.position_z = 0x2000;
  r.velocity = {-256, 16, 0};
  r.pose = {0x4000, 0, 0};
  r.flag = flag;
  return r;
}

// What the type-56 family's birth publication leaves for its adoption: the
// searching style with its two tasks, and its record of the run-time lease.
// `record` false leaves the family without a record of the child; `tasks`
// false publishes the style without its tasks.
void publish_type56_as_family(FamilyServicesDouble& families, testkit::GroundProfileKit& kit, bool record = true,
                              bool tasks = true) {
  // The hook keeps a reference to the kit, so the kit must still exist when the birth runs. The
  // two switches are copied.
  families.on_play_birth = [&kit, record, tasks](const PlayFamilyBirth& birth) {
    entity_behavior::BehaviorContextRuntime context;
    context.descriptor = entity_behavior::BehaviorDescriptorIdentity::named(
        *entity_behavior::behavior_program(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET));
    entity_behavior::BehaviorStyle style;
    style.class_id = static_cast<std::uint8_t>(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET);
    style.frame_address = 0x4C7A50;
    context.active_style.style = style;
    birth.body.behavior_context =
        entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
    // When these two tasks are left out, the style stands alone and the adoption refuses the child
    // with Graph.
    if (tasks) {
      birth.body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                              ActorTaskRuntime::make<F::SharedRetarget>());
      birth.body.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                              ActorTaskRuntime::make<F::TargetAcquisition>());
    }
    // The record is filed under the entity id and repeats the allocation identity of the birth.
    // Without it the adoption answers Allocation.
    if (record) {
      kit.state().records[birth.entity_id] =
          GroundRecord{GroundRecord::Kind::Dynamic, 0, {birth.allocation_identity, birth.entity_id}};
    }
  };
}

// Follows one child all the way: the owner handed back, the stored entity, the counters and the
// record the family received.
TEST(SplitChildren, Type56OnAnInfectedCell) {
  testkit::TerrainSpec terrain = testkit::flat_terrain(2, -2000);
  // The third byte of the cell holds its flags; 0x10 there turns up as 0x2000 in the child's state
  // word.
  terrain.cell(0x10, 0x20)[2] = 0x10;
  testkit::InPlayWorld w = split_world(terrain);
  w.manager.next_entity_id = 0;  // counts as 1
  // Starting at 9 tells the two values apart: the birth record carries 9, the slot taken, and the
  // counter stands at 10 afterwards.
  w.world_fx.constructor_counter = 9;
  FamilyServicesDouble families;
  testkit::GroundProfileKit kit;
  publish_type56_as_family(families, kit);
  const auto owner = construct_native_type56<Profile>(w.manager, request_of(56), w.cache, w.world_fx, 0, families);
  ASSERT_TRUE(owner) << native_type56_construction::debug_text(owner.error());
  // The owner is the ground-actor view of the child.
  const auto view = native_ground_actor::live::NativeGroundActorOwner<Profile>::adopt(w.manager, 1);
  // Adopting the same child a second time by its id succeeds and gives an equal owner record.
  ASSERT_TRUE(view);
  EXPECT_EQ(*owner, view->owner_record<NativeGroundActorOwner<Type56Profile>>());
  // Both tasks that the hook published, primary and secondary, have to be seen by the owner.
  EXPECT_TRUE(owner->task_slots[0] && owner->task_slots[1]);
  EXPECT_EQ(owner->frame_token, w.manager.actor_lease(1));
  EXPECT_FALSE(owner->blocked_prefix);
  EXPECT_TRUE(families.play_adoptions.empty()) << "no family placeholder adopts it";

  const Entity& child = w.manager.entities().back();
  EXPECT_EQ(child.id, 1u);
  EXPECT_EQ(owner->entity_id, 1u);
  EXPECT_EQ(w.manager.next_entity_id, 2u);
  // The infected child selects slot 2, and 282 is the model its record holds there. The boulder on
  // a clean cell in the next test selects slot 0.
  EXPECT_EQ(state_selected_model_slot(child.state_flags), 2);
  EXPECT_EQ(child.active_model, std::optional<std::uint16_t>(282));
  // The joined word is 0x0646A805: the type's constant, infection in bit 13, bit 2 and the water
  // bit.
  EXPECT_EQ(child.state_flags.value, 0x06068801u | 0x2000u | 0x4u | ABOVE_SEA);
  EXPECT_EQ(child.state_flags.known_mask, 0xFFFFFFFFu);
  EXPECT_EQ(child.velocity[0], -1.0f);
  EXPECT_TRUE(child.body_basis);
  EXPECT_EQ(w.world_fx.constructor_counter, 10);

  ASSERT_EQ(families.play_births.size(), 1u);
  const auto& birth = families.play_births[0];
  EXPECT_EQ(birth.family, PlayBirthFamily::Type56);
  ASSERT_TRUE(birth.ground_runtime);
  EXPECT_EQ(*birth.ground_runtime, (SplitGroundRuntime{std::uint64_t{7} << 32 | 1, 1, birth.placed, 9, 30, 70, 2}));
}

// The contrast to the infected child: bit 13 stays clear, the request's flag of 1 becomes bit 24,
// or 0x01000000, and the constant is the boulder's 0x06078801, which has bit 16 where type 56 has
// not.
TEST(SplitChildren, CleanCellSourceFlagAndBoulderConstant) {
  testkit::InPlayWorld w = split_world();
  FamilyServicesDouble families;
  const auto owner = construct_native_rolling_boulder(w.manager, request_of(27, 1), w.cache, w.world_fx, 0, families);
  ASSERT_TRUE(owner) << rolling_boulder_construction::debug_text(owner.error());
  const Entity& child = w.manager.entities().back();
  EXPECT_EQ(child.state_flags.value, 0x06078801u | 0x01000000u | 0x4u | ABOVE_SEA);
  EXPECT_EQ(state_selected_model_slot(child.state_flags), 0);
  EXPECT_EQ(w.world_fx.constructor_counter, 0) << "a boulder takes no steering slot";
  ASSERT_EQ(families.play_metadata_checks.size(), 1u);
  EXPECT_EQ(families.play_metadata_checks[0], (std::pair{PlayBirthFamily::RollingBoulder, 1u}));
}

// Covers both constructors up to and including the allocation step, where a refusal must leave the
// store and the counters as they were.
TEST(SplitChildren, RefusalsBeforeTheAllocationChangeNothing) {
  struct Case {
    const char* what;
    std::uint32_t type;
    bool boulder;
    std::function<void(testkit::InPlayWorld&, SplitChildRequest&)> set_up;
    std::string refusal;
  };
  // The record rows edit the manager's table after the world is built, so it no longer agrees with
  // the level's record. A single differing model slot is enough for a refusal.
  const Case cases[] = {
      {"type 40 asked of type 56", 40, false, {}, "Identity"},
      {"type 4 asked of a boulder", 4, true, {}, "Identity"},
      {"a requested handle", 56, false, [](testkit::InPlayWorld&, SplitChildRequest& r) { r.requested_handle = 7; },
       R"(Runtime("nonzero requested native handle"))"},
      {"a level record differing in one field", 56, false,
       [](testkit::InPlayWorld& w, SplitChildRequest&) { w.manager.type_metadata[56].model_slots[3] = 284; },
       "Metadata"},
      {"a boulder record differing in one field", 3, true,
       [](testkit::InPlayWorld& w, SplitChildRequest&) { w.manager.type_metadata[3].model_slots[0] = 281; },
       "Metadata"},
      {"native allocation off", 56, false,
       [](testkit::InPlayWorld& w, SplitChildRequest&) { w.manager.native_allocation = false; },
       R"(Runtime("native body stamp lineage"))"},
      {"the id in use", 3, true, [](testkit::InPlayWorld& w, SplitChildRequest&) { w.add_actor(1, 9); },
       "Allocation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::InPlayWorld w = split_world();
    SplitChildRequest request = request_of(c.type);
    // The two identity rows have no set-up, and calling an empty std::function would throw.
    if (c.set_up) c.set_up(w, request);
    // Taken after the set-up, so that an actor added by the case counts as part of the starting
    // state.
    const testkit::StoreMark before = w.store_mark();
    FamilyServicesDouble families;
    if (c.boulder) {
      const auto owner = construct_native_rolling_boulder(w.manager, request, w.cache, w.world_fx, 0, families);
      ASSERT_FALSE(owner);
      EXPECT_EQ(rolling_boulder_construction::debug_text(owner.error()), c.refusal);
    } else {
      const auto owner = construct_native_type56<Profile>(w.manager, request, w.cache, w.world_fx, 0, families);
      ASSERT_FALSE(owner);
      EXPECT_EQ(native_type56_construction::debug_text(owner.error()), c.refusal);
    }
    EXPECT_EQ(w.store_mark(), before);
    // This tells most in the type-56 rows, where a request that got past its allocation would have
    // moved the counter to 1. A boulder takes no steering slot in any case.
    EXPECT_EQ(w.world_fx.constructor_counter, 0);
  }
}

// Each boulder needs its own model: 648 for type 3, 647 for type 27. The
// family's own checks are doubled: this world's records are not the boulder's.
TEST(SplitChildren, BoulderNeedsItsModel) {
  struct Case {
    std::uint32_t type;
    std::size_t system_models;
    bool born;
  };
  // Each type is tried just above and just below its limit. 649 models end at index 648, which
  // type 3 needs; 648 models end at 647, enough for type 27 but one short for type 3.
  const Case cases[] = {{3, 649, true}, {3, 648, false}, {27, 648, true}, {27, 647, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " with " << c.system_models << " models");
    testkit::InPlayWorld w = split_world(testkit::flat_terrain(2, -2000), c.system_models);
    FamilyServicesDouble families;
    const auto owner =
        construct_native_rolling_boulder(w.manager, request_of(c.type), w.cache, w.world_fx, 0, families);
    EXPECT_EQ(owner.has_value(), c.born);
    if (!owner) {
      // A boulder's block names the missing model with its own kind, where type 56 would report
      // Metadata.
      EXPECT_EQ(owner.error().kind, RollingBoulderBlock::Kind::Model);
    }
  }
}

// The family's own refusals pass through; an owner refusal leaves the child.
TEST(SplitChildren, FamilyRefusalsPassThrough) {
  {
    // The publication refuses between the allocation and the append, so the store is still empty
    // although both counters have moved from 0 to 1.
    testkit::InPlayWorld w = split_world();
    FamilyServicesDouble families;
    families.play_publication_errors[PlayBirthFamily::Type56] = "Graph";
    const auto owner = construct_native_type56<Profile>(w.manager, request_of(56), w.cache, w.world_fx, 0, families);
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error(), (Type56Block{Type56Block::Kind::Family, "Graph"}));
    EXPECT_TRUE(w.manager.entities().empty());
    EXPECT_EQ(w.manager.allocation_counter, 1) << "the stamp stays taken";
    EXPECT_EQ(w.world_fx.constructor_counter, 1) << "so does the steering slot";
  }
  {
    // Here the birth goes through and the adoption refuses, after the append: the boulder is in
    // the store and the next id has gone from 1 to 2.
    testkit::InPlayWorld w = split_world();
    FamilyServicesDouble families;
    families.play_adoption_errors[PlayBirthFamily::RollingBoulder] = "AlreadyPublished";
    const auto owner = construct_native_rolling_boulder(w.manager, request_of(3), w.cache, w.world_fx, 0, families);
    ASSERT_FALSE(owner);
    EXPECT_EQ(rolling_boulder_construction::debug_text(owner.error()), "AlreadyPublished");
    ASSERT_EQ(w.manager.entities().size(), 1u);
    EXPECT_EQ(w.manager.next_entity_id, 2u);
  }
}

// A child its adoption refuses stays in the store, and the block names why.
TEST(SplitChildren, Type56AdoptionRefusals) {
  struct Case {
    const char* what;
    bool record;
    bool tasks;
    const char* block;
  };
  // Each row takes away one of the two things the hook leaves for the adoption. The expected words
  // are the adoption's own, carried as the detail of a Family block; Allocation here is that text
  // and not the block kind of the same name.
  const Case cases[] = {
      {"the family kept no record of it", false, true, "Allocation"},
      {"its style without its tasks", true, false, "Graph"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::InPlayWorld w = split_world();
    FamilyServicesDouble families;
    testkit::GroundProfileKit kit;
    publish_type56_as_family(families, kit, c.record, c.tasks);
    const auto owner = construct_native_type56<Profile>(w.manager, request_of(56), w.cache, w.world_fx, 0, families);
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error(), (Type56Block{Type56Block::Kind::Family, c.block}));
    // The birth itself succeeded, so the child is looked up in the store and not through an owner,
    // which the refused call did not return.
    ASSERT_EQ(w.manager.entities().size(), 1u);
    EXPECT_EQ(w.manager.entities().back().entity_type, 56u);
  }
}

}  // namespace
}  // namespace qel_game::entity::native_type56_construction_test
