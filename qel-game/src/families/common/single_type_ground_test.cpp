/*
 * Builds small ground worlds around one creature, then checks how its birth, its identity check,
 * its scheduler adoption and its death behave for types 18, 28, 40, 56 and 122, with type 53
 * joining some of the hit and contact tests. The usual path is to prepare an entity, publish its
 * birth into it, move it into a store, adopt an owner for it and strike it. That order matters,
 * because the identity check and the adoption read the creature from the store. Most tests run a
 * table of cases with a fresh world for each, so neither random draws nor changes pass from one
 * case to the next.
 */
#include "qel_game/families/common/single_type_ground.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/shared_actor_impact/single_type_hit.hpp"
#include "qel_game/families/intro2_type53/profile.hpp"
#include "qel_game/families/native_type122/profile.hpp"
#include "qel_game/families/native_type18/profile.hpp"
#include "qel_game/families/native_type28/profile.hpp"
#include "qel_game/families/native_type40/construction.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type40/search.hpp"
#include "qel_game/families/native_type56/construction.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::single_type_ground::single_type_ground_test {

namespace {

namespace sat = specialized_actor_task_production;
namespace bc = entity_behavior::behavior_class;
using K = SingleTypeError::Kind;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
// The entity id that the helpers prepare, look up and authenticate. The static contact tests use
// the id of their own world instead, so the helpers that rely on this one cannot be mixed into
// them.
constexpr std::uint32_t ID = 3;

using testkit::drawing;

// Publishes the birth into `e` itself and leaves the store alone, so the caller still has to
// append the entity. The flag `true` has the birth check the type's metadata as well; the test of
// the missing drive descriptor passes `false` to leave that check out.
std::expected<ground_family_birth::BirthReceipt, SingleTypeError> born(testkit::GroundFamilyWorld& w, entity::Entity& e) {
  return publish_single_type(e.entity_type, true, w.input(e), w.random);
}

// A type-56 child as a dying type 40's split leaves it, born and in the store.
void split_child_in_store(testkit::GroundFamilyWorld& w) {
  // The child is prepared with no spawn index. Type 56 is the one type here born that way: its
  // identity check refuses an actor that has one, while types 18, 28 and 40 are refused once
  // theirs is lost.
  entity::Entity e = w.prepared(ID, 56, std::nullopt);
  const auto receipt = w.publish_split_type56(e);
  // The gtest ASSERT macros return from the enclosing function, which is why these helpers return
  // void. After a failed birth the entity is never appended, and the calling test still goes on
  // from its next line.
  ASSERT_TRUE(receipt) << gfc::debug_text(receipt.error());
  w.store.append_live_entity(std::move(e));
}

void authored_in_store(testkit::GroundFamilyWorld& w, std::uint32_t type) {
  // The spawn index 4 stands for any authored place. The tests that need a mismatch move the
  // entity's index by one, so that it no longer agrees with the one in the actor's block.
  entity::Entity e = w.prepared(ID, type, 4);
  const auto receipt = born(w, e);
  ASSERT_TRUE(receipt) << type << ": " << gfc::debug_text(receipt.error());
  w.store.append_live_entity(std::move(e));
}

// A born actor of `type` in the store: authored, or a split child for 56.
void in_store(testkit::GroundFamilyWorld& w, std::uint32_t type) {
  // Type 56 needs its own path because its birth takes a runtime block and has no spawn index. Any
  // other type, 53 included, goes through the authored birth.
  if (type == 56) {
    split_child_in_store(w);
  } else {
    authored_in_store(w, type);
  }
}

bool authenticates(const entity::EntityManager& store, std::uint32_t type) {
  // Any type without a case of its own is answered by the check of type 122. Callers therefore
  // pass only 18, 28, 40, 56 or 122; type 53 must not be asked about here.
  switch (type) {
    case 18: return native_type18::manager_allocation_authenticates(store, ID);
    case 28: return native_type28::manager_allocation_authenticates(store, ID);
    case 40: return native_type40::manager_allocation_authenticates(store, ID);
    case 56: return native_type56::manager_allocation_authenticates(store, ID);
    default: return native_type122::type122_manager_allocation_authenticates(store, ID);
  }
}

}  // namespace

TEST(SingleTypeGround, EachAuthoredTypeIsBornIntoItsFirstBehaviour) {
  struct Case {
    std::uint32_t type;
    // The number of nodes the birth has to build in the creature's limb chain, compared below with
    // the size of the published chain.
    std::size_t limbs;
    std::optional<std::uint8_t> first_class;  // none: the draw decides
  };
  // Alone on the land: type 40 always hunts people, 28 and 122 follow the
  // beacons (nobody near), type 18 by its draw.
  constexpr Case CASES[] = {{18, 8, std::nullopt}, {28, 8, bc::FOLLOW_BEACONS}, {40, 14, bc::CAPTURE_PEOPLE},
                            {122, 6, bc::FOLLOW_BEACONS}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(ID, c.type, 4);
    const auto receipt = born(w, e);
    ASSERT_TRUE(receipt) << c.type << ": " << gfc::debug_text(receipt.error());
    // Type 18 skips this check, since its first class hangs on the draw. The split of that draw is
    // tested on its own with fixed numbers further down.
    if (c.first_class) {
      EXPECT_EQ(receipt->program->class_id, *c.first_class) << c.type;
    }
    EXPECT_FALSE(receipt->root_not_published) << c.type;
    // There are two layers to rule out before the chain can be read: the pointer is null when the
    // value is not known, and the optional behind it is empty when the value is known to be
    // absent.
    const auto* chain = e.sub_h_runtime.known_value();
    ASSERT_TRUE(chain != nullptr && chain->has_value()) << c.type;
    EXPECT_EQ((*chain)->nodes.size(), c.limbs) << c.type;
    EXPECT_NE(e.state_flags.value & 0x4u, 0u) << c.type;
    // The identity check looks the creature up by id in the store, so it can only run after the
    // append. From here on `e` has been moved from, so everything read from it directly comes
    // earlier.
    w.store.append_live_entity(std::move(e));
    EXPECT_TRUE(authenticates(w.store, c.type)) << c.type;
  }
}

TEST(SingleTypeGround, TypeFortyDrawsTwiceBeforeItsPlanAndTwiceInIt) {
  testkit::GroundFamilyWorld w;
  // A copy of the generator, taken before the entity is even prepared. It is stepped by hand
  // alongside the real one, so an extra or a missing draw in the preparation or the birth shows up
  // as a different final state.
  qel_formats::world_random::WorldRandom expected = w.random;
  entity::Entity e = w.prepared(ID, 40, 4);
  const auto receipt = native_type40::construction::publish_native_type40(w.input(e), w.random);
  ASSERT_TRUE(receipt) << gfc::debug_text(receipt.error());
  expected.next();  // the walking speed
  // The receipt keeps the upper 16 bits of the 32-bit number. A generator result of 0x40001234,
  // for instance, is reported as the draw 0x4000.
  const auto draw = static_cast<std::uint16_t>(expected.next() >> 16);
  EXPECT_EQ(receipt->program->class_id, bc::CAPTURE_PEOPLE);
  EXPECT_EQ(receipt->choice_index, 1u);
  EXPECT_EQ(receipt->draw, draw);
  // With these two the copy has made four draws: the walking speed, the choice, and one speed for
  // each of the two tasks. Only the state after the fourth may equal the world's generator.
  expected.next();
  expected.next();
  EXPECT_EQ(w.random.state, expected.state) << "the acquiring pair draws one speed for each of its tasks";
  EXPECT_EQ(e.actor_common_axis.known_value()->raw_word_at_0x04, 3);
}

TEST(SingleTypeGround, TypeEighteenAloneDefecatesOnTheFirstPickAndFollowsOnTheOthers) {
  // Without evidence its weights are 1 (class 4) and 3 (class 33): total 4.
  struct Case {
    std::uint16_t draw;
    std::uint8_t chosen;
  };
  // The cases sit on both sides of the border. The 16-bit range has 65536 values, and a weight of
  // 1 out of 4 owns the first 16384 of them, so 0x3FFF is the last draw for class 4 and 0x4000 the
  // first for class 33. The outer two cases check the ends of the range.
  constexpr Case CASES[] = {{0x0000, bc::DEFECATE_MORBEX}, {0x3FFF, bc::DEFECATE_MORBEX}, {0x4000, bc::FOLLOW_BEACONS},
                            {0xFFFF, bc::FOLLOW_BEACONS}};
  for (const Case& c : CASES) {
    auto random = drawing(c.draw);
    // The choice is drawn straight from the row's list, with no world or entity, and a generator
    // prepared to give the wanted draw. That makes the result depend on the weights and the draw
    // alone.
    const auto chosen = ground_family_birth::draw_choice(single_type_row(18).identity.choices, {}, true, random);
    ASSERT_TRUE(chosen) << c.draw;
    EXPECT_EQ(chosen->program->class_id, c.chosen) << c.draw;
  }
}

TEST(SingleTypeGround, TheSplitChildDefecatesWithoutThePlayerAndRefusesASecondBirth) {
  testkit::GroundFamilyWorld w;
  split_child_in_store(w);
  entity::Entity& child = *w.store.find_entity(ID);
  // The behaviour is an optional inside a value that may be unknown, so both layers are checked
  // before the lines below go through them.
  ASSERT_TRUE(child.initial_behavior.known_value() && child.initial_behavior.known_value()->has_value());
  EXPECT_EQ((*child.initial_behavior.known_value())->program->class_id, bc::DEFECATE_MORBEX);
  EXPECT_EQ((*child.initial_behavior.known_value())->choice_index, 1u);
  EXPECT_TRUE(native_type56::manager_allocation_authenticates(w.store, ID));
  EXPECT_FALSE(child.body_basis) << "the split child keeps the orientation its split gave it";

  // A full copy, so that the comparison at the end covers the whole entity and not just the fields
  // a birth is known to write.
  const entity::Entity before = child;
  // The second birth is given the type's own metadata and the child's own block, which the first
  // birth already accepted. What is left to refuse is that the child has been born, hence
  // `AlreadyPublished`.
  const auto again = native_type56::construction::publish_birth(child, w.metadata(56), {}, *child.type56_runtime, w.random);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, K::AlreadyPublished);
  EXPECT_TRUE(child == before) << "a refused birth changes nothing";
}

TEST(SingleTypeGround, ChecksRefuseWhatIsNotTheTypesOwnActor) {
  struct Case {
    const char* what;
    std::uint32_t type;
    // A plain function pointer is enough, since the lambdas capture nothing; `ID` is a constant
    // and can be used without a capture. The world is passed along because the last case changes
    // the store and not the entity.
    void (*change)(testkit::GroundFamilyWorld&, entity::Entity&);
  };
  const Case CASES[] = {
      {"a type-56 actor with a spawn index", 56,
       [](auto&, entity::Entity& e) {
         // Both fields are needed to look authored: the kind says that there is a spawn index, and
         // the index names it. The cases that lose their spawn index only set the kind back to 0
         // and leave the number standing.
         e.creation_kind = 1;
         e.authored_spawn_index = 4;
       }},
      {"a type-40 block without the copy of one descriptor word", 40,
       [](auto&, entity::Entity& e) { e.type40_runtime->descriptor_copies[2].reset(); }},
      {"a type-122 block whose second id differs", 122, [](auto&, entity::Entity& e) { e.type122_runtime->entity_id = 9; }},
      {"a type-40 block whose copy of one descriptor word differs", 40,
       [](auto&, entity::Entity& e) { e.type40_runtime->descriptor_copies[2] = 1041; }},
      {"a type-56 block that names another type", 56, [](auto&, entity::Entity& e) { e.type56_runtime->entity_type_copy = 40; }},
      {"a type-18 actor that lost its spawn index", 18, [](auto&, entity::Entity& e) { e.creation_kind = 0; }},
      {"a type-18 actor whose spawn index is not its block's", 18, [](auto&, entity::Entity& e) { e.authored_spawn_index += 1; }},
      {"a type-122 actor whose spawn index is not its block's", 122,
       [](auto&, entity::Entity& e) { e.authored_spawn_index += 1; }},
      {"a type-28 actor that lost its spawn index", 28, [](auto&, entity::Entity& e) { e.creation_kind = 0; }},
      {"a type-40 actor that lost its spawn index", 40, [](auto&, entity::Entity& e) { e.creation_kind = 0; }},
      {"class word 9", 18, [](auto&, entity::Entity& e) { e.capability_flags = 9; }},
      {"another descriptor word", 40, [](auto&, entity::Entity& e) { e.model_slots[1] = 1041; }},
      {"a type-18 actor no longer live", 18, [](auto&, entity::Entity& e) { e.live = 0; }},
      {"a type-28 actor that now names another type", 28, [](auto&, entity::Entity& e) { e.entity_type = 18; }},
      {"a type-40 block allocated to another id", 40,
       [](auto&, entity::Entity& e) { e.type40_runtime->allocation_entity_id = 9; }},
      {"a type-18 actor whose class word gained a bit", 18, [](auto&, entity::Entity& e) { e.capability_flags |= 1u; }},
      {"a block of another store generation", 122,
       [](testkit::GroundFamilyWorld& w, entity::Entity&) { w.store.lease_high_word += 1; }},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    in_store(w, c.type);
    // The actor has to pass before the change. Otherwise a creature that never held would satisfy
    // the refusal below, and the case would prove nothing about the one field it alters.
    ASSERT_TRUE(authenticates(w.store, c.type)) << c.what;
    // Each case breaks a single agreement between entity, block, descriptor words and store. In
    // the last one the entity is untouched: raising the store's high word by one is enough to make
    // the lease in its block belong to an earlier generation.
    c.change(w, *w.store.find_entity(ID));
    EXPECT_FALSE(authenticates(w.store, c.type)) << c.what;
  }
}

TEST(SingleTypeGround, AnActorWhoseIdentityIsWrittenBackHoldsAgain) {
  struct Case {
    const char* what;
    std::uint32_t type;
    // The two functions form a pair: `restore` must undo exactly what `change` did, or the second
    // check would fail for a reason of its own.
    void (*change)(entity::Entity&);
    void (*restore)(entity::Entity&);
  };
  const Case CASES[] = {
      {"the live flag", 18, [](entity::Entity& e) { e.live = 0; }, [](entity::Entity& e) { e.live = 1; }},
      {"the block's allocation id", 40, [](entity::Entity& e) { e.type40_runtime->allocation_entity_id = 9; },
       [](entity::Entity& e) { e.type40_runtime->allocation_entity_id = ID; }},
      {"one descriptor word", 122,
       [](entity::Entity& e) {
         // The cast keeps the sum in 16 bits, so the step can be undone at the top of the range
         // too: 65535 becomes 0 here, and 0 minus 1 becomes 65535 again in the restore. The pair
         // returns a slot to its start only if the slot held a value before.
         e.model_slots[2] = static_cast<std::uint16_t>(e.model_slots[2].value_or(0) + 1);
       },
       [](entity::Entity& e) {
         e.model_slots[2] = static_cast<std::uint16_t>(e.model_slots[2].value_or(1) - 1);
       }},
      {"the class word", 28, [](entity::Entity& e) { e.capability_flags ^= 0x40u; },
       [](entity::Entity& e) { e.capability_flags ^= 0x40u; }},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    in_store(w, c.type);
    ASSERT_TRUE(authenticates(w.store, c.type)) << c.what;
    entity::Entity& e = *w.store.find_entity(ID);
    c.change(e);
    // The refusal in the middle shows that the check looks at the actor's present state and that
    // the changed field matters. Without it, a change that had no effect would pass both the check
    // before and the check after.
    EXPECT_FALSE(authenticates(w.store, c.type)) << c.what;
    c.restore(e);
    EXPECT_TRUE(authenticates(w.store, c.type)) << c.what;
    // Assigned over with a copy of itself, the actor shows new stamps and
    // holds as it did.
    const entity::Entity moved = e;
    e = moved;
    EXPECT_TRUE(authenticates(w.store, c.type)) << c.what;
  }
}

TEST(SingleTypeGround, MetadataIsIdentifiedByTheStatedValuesOnly) {
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*change)(entity::EntityTypeRuntimeMetadata&);
    // Passing and failing rows share one table, so a check that accepted everything or refused
    // everything would fail the test.
    bool passes;
  };
  using M = entity::EntityTypeRuntimeMetadata;
  const Case CASES[] = {
      {"type 18 as the game gives it", 18, [](M&) {}, true},
      {"type 56 as the game gives it", 56, [](M&) {}, true},
      {"a walking speed is no identifying value", 122,
       [](M& m) { m.propulsion = entity_collision_state::RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(entity_collision_state::SubAPropulsionDescriptor{1, 2, 3}); },
       true},
      {"type 28 with policy word 1073", 28, [](M& m) { m.initializer->state_policy = 1073; }, false},
      {"type 122 with filter word 3", 122, [](M& m) { m.initializer->raw_dword_at_0xcc = 3; }, false},
      {"type 40 with type 56's axis limit", 40, [](M& m) { m.initializer->raw_dword_at_0xc8 = 3072; }, false},
      {"type 56 without its last choice", 56, [](M& m) { m.initializer->behavior_choices.pop_back(); }, false},
      {"type 40 whose ninth limb steps as fast as the others", 40,
       [](M& m) {
         // The reference leads into the copy `m`, so the write below reaches the metadata that is
         // checked and not the world's own row.
         auto& limbs = (*m.sub_h_descriptor.known_value())->records;
         // Index 8 is the ninth limb, counted from 0. Byte 3 is the highest byte of a 32-bit word
         // stored low byte first: 0x40 there gives 0x40000000, which is 2^30, where 0x04 would
         // give 0x04000000, which is 2^26.
         limbs[8][3] = 0x40;  // 2^30 in place of 2^26
       },
       false},
      {"type 18 whose first limb is numbered from 61", 18,
       [](M& m) { (*m.sub_h_descriptor.known_value())->records[0][8] = 61; }, false},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    // A copy, because the change must not reach the row the world holds.
    M m = w.metadata(c.type);
    c.change(m);
    EXPECT_EQ(authenticate_metadata_of(c.type, m).has_value(), c.passes) << c.what;
  }
}

TEST(SingleTypeGround, RefusalsOfTheConstructor) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::optional<std::uint64_t> spawn;
    // The change gets the constructor input as well as the entity, since some refusals depend on
    // what surrounds the actor: the terrain, the surface bits and the list of entities.
    void (*change)(testkit::GroundFamilyWorld&, entity::Entity&, ground_family_birth::GroundConstructorInput&);
    std::string text;
  };
  using In = ground_family_birth::GroundConstructorInput;
  const Case CASES[] = {
      {"type 40 placed without a spawn index", 40, std::nullopt, [](auto&, auto&, In&) {}, "Identity"},
      {"type 28 placed without a spawn index", 28, std::nullopt, [](auto&, auto&, In&) {}, "Identity"},
      {"type 40 prepared with carrying storage", 40, 4,
       [](auto&, entity::Entity& e, In&) {
         // Here the carrying storage is present although type 40 must have none. The next case is
         // the opposite: for type 122 the storage is known to be absent, which is also refused.
         // The same error thus covers both directions.
         e.sub_j_runtime = entity_collision_state::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
             sub_j_attachment::SubJAttachmentRuntime{.ids = {}, .authored_slots = 1, .capacity = 1, .reserved_word = 0});
       },
       "ComponentStorage"},
      {"type 122 prepared without carrying storage", 122, 4,
       [](auto&, entity::Entity& e, In&) {
         e.sub_j_runtime = entity_collision_state::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
       },
       "ComponentStorage"},
      {"type 18 carrying someone already", 18, 4,
       [](auto&, entity::Entity& e, In&) { (*e.sub_j_runtime.known_value())->ids.push_back(7); }, "ComponentStorage"},
      {"type 122 with its common axis word other than 3077", 122, 4,
       [](auto&, entity::Entity& e, In&) {
         // Only the first word departs from what the type needs, 4608 where 3077 is wanted.
         e.actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({4608, 3});
       },
       "ComponentStorage"},
      {"type 18 already holding its block", 18, 4,
       [](auto&, entity::Entity& e, In&) { e.type18_runtime = native_type18::Type18Runtime{}; }, "AlreadyPublished"},
      {"a surface bit outside the water bits", 28, 4, [](auto&, auto&, In& in) { in.surface_bits = 0x1; },
       "Runtime(\"constructor surface bits\")"},
      {"no landscape", 40, 4, [](auto&, auto&, In& in) { in.terrain = nullptr; }, "Runtime(\"constructor terrain\")"},
      {"a listed entity with the new actor's id", 122, 4,
       [](testkit::GroundFamilyWorld& w, entity::Entity& e, In& in) {
         // The entity is appended as a copy, not moved, because `e` still has to go through the
         // birth afterwards. The copy in the store then holds the same id as the actor about to be
         // born.
         w.store.append_live_entity(e);
         // The input was filled before the append, so its entity list is fetched again. With the
         // earlier list the birth would not be shown the duplicate.
         in.entities = w.store.entities();
       },
       "Prefix"},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(ID, c.type, c.spawn);
    // The input is built before the change is applied, yet changes to `e` must still count. This
    // works because the input refers to the entity and does not hold a copy of it.
    In in = w.input(e);
    c.change(w, e, in);
    const auto receipt = publish_single_type(c.type, true, in, w.random);
    ASSERT_FALSE(receipt) << c.what;
    // The full text is compared, not just the kind, because several refusals share the kind
    // `Runtime` and differ only in the place they name.
    EXPECT_EQ(gfc::debug_text(receipt.error()), c.text) << c.what;
  }
}

// The birth alone, which leaves the metadata check to its caller, stops the
// program when the type's row has no drive descriptor.
TEST(SingleTypeGround, ABirthWithoutTheDriveDescriptorStopsTheProgram) {
  for (const std::uint32_t type : {18u, 28u, 122u}) {
    testkit::GroundFamilyWorld w;
    // Known to be absent, which is not the same as unknown. The row is changed in the store before
    // the entity is prepared, so preparation and birth both meet the same row.
    w.store.type_metadata[type].propulsion =
        entity_collision_state::RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
    entity::Entity e = w.prepared(ID, type, 4);
    try {
      (void)publish_single_type(type, false, w.input(e), w.random);
      // Reached only if the birth returns. `ADD_FAILURE` records the failure without leaving the
      // function, so the remaining types are still tried.
      ADD_FAILURE() << type << ": no stop";
    } catch (const qel_core::FatalStop& stop) {
      // The whole message is compared, with the type's number in it, so type 18 has to stop with a
      // text that ends in "Type18 Sub-A". A stop from some other place, or one naming another
      // type, fails here.
      EXPECT_EQ(std::string(stop.what()),
                "internal error: entered unreachable code: authenticated Type" + std::to_string(type) + " Sub-A");
    }
  }
}

// A split child whose look for the player cannot be answered (a neighbour's
// state not known) is not born.
TEST(SingleTypeGround, ASplitChildThatCannotLookForThePlayerIsRefused) {
  testkit::GroundFamilyWorld w;
  entity::Entity neighbour = entity::Entity::unresolved_port_entity(ID + 1, 5, 9, 9);
  neighbour.live = 1;
  neighbour.position = {101.0f, 0.0f, 100.0f};
  // Value and known mask are both 1, so only the lowest state bit of this neighbour is known. A
  // question about any other bit has no answer, and that is what the child's look for the player
  // runs into.
  neighbour.state_flags = {0x1, 0x1};
  w.store.append_live_entity(std::move(neighbour));
  entity::Entity e = w.prepared(ID, 56, std::nullopt);
  // The birth is called directly here and not through the world's split helper, so the limb chain
  // and the block that follow have to be supplied by hand.
  e.sub_h_runtime = entity_collision_state::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(
      *sub_h_external_frame::SubHRuntimeState::create(14));
  native_type56::Type56Runtime block;
  // The handle, the id, the type copy and the start position all agree with the child. With any of
  // them wrong, the refusal could come from the block and not from the look for the player.
  block.allocation_handle = w.store.actor_lease(ID);
  block.allocation_entity_id = ID;
  block.entity_type_copy = 56;
  block.start_position_raw = wander_near_location::unpack_position_words(e.position_raw());
  // The list holds just the neighbour, as the child has not been appended. The child's own entry
  // therefore cannot cause the refusal.
  const auto receipt = native_type56::construction::publish_birth(e, w.metadata(56), w.store.entities(), block, w.random);
  ASSERT_FALSE(receipt);
  EXPECT_EQ(gfc::debug_text(receipt.error()), R"(Runtime("constructor player predicate"))");
}

TEST(SingleTypeGround, RegisteringAHitsOwnerKeepsParkedAndBlockedOwnersAndMovesAReplacedOne) {
  using Owner = SingleTypeOwner<40>;
  constexpr auto F = sat::SpecializedActorTaskFamily::NativeType40;
  // Makes a listed owner of type 40 and leaves its frame token at the default, so that it can be
  // told from the new one registered below.
  const auto owner_of = [](std::uint32_t id, bool blocked) {
    Owner o;
    o.entity_id = id;
    o.blocked_prefix = blocked;
    return sat::SpecializedActorTaskOwner::make<F>(o);
  };
  Owner fresh;
  fresh.entity_id = ID;
  // A mark to recognise the new owner by. An id alone would not do, since in three of the cases
  // the list already contains an owner with the same id.
  fresh.frame_token = 77;
  struct Case {
    const char* what;
    std::vector<sat::SpecializedActorTaskOwner> owners;
    std::vector<std::uint32_t> ids_after;
    bool fresh_last;
  };
  // With the list {3, 8} a plain owner of 3 is taken out and the new one goes to the end, giving
  // {8, 3}. If the owner of 3 is blocked or parked, the list stays {3, 8} and the new owner is not
  // added, because the old one still holds work that must not be lost.
  const Case CASES[] = {
      {"an empty list", {}, {ID}, true},
      {"a plain owner of the actor, before another's", {owner_of(ID, false), owner_of(8, false)}, {8, ID}, true},
      {"a blocked-prefix owner of the actor", {owner_of(ID, true), owner_of(8, false)}, {ID, 8}, false},
      {"an owner parked in a contact prefix",
       {sat::SpecializedActorTaskOwner::native_contact_prefix(owner_of(ID, false), 1, ID), owner_of(8, false)},
       {ID, 8},
       false},
  };
  for (const Case& c : CASES) {
    // The registration changes the list in place, so it works on a copy of the constant case.
    std::vector<sat::SpecializedActorTaskOwner> owners = c.owners;
    native_type40::register_owner(owners, fresh);
    std::vector<std::uint32_t> ids;
    for (const auto& o : owners) ids.push_back(o.entity_id());
    EXPECT_EQ(ids, c.ids_after) << c.what;
    // In the kept cases the last owner is that of actor 8, which is of the same family. The
    // pointer is then not null, and the token is what shows that the last owner is not the new
    // one. After a registration the list has at least one entry, so `back()` is valid.
    const auto* last = owners.back().get_if<F>();
    EXPECT_EQ(last != nullptr && last->frame_token == 77, c.fresh_last) << c.what;
  }
}

TEST(SingleTypeGround, TheFamilyTableTicksEachTypeItsOwnWay) {
  struct Case {
    std::uint32_t type;
    sat::SpecializedActorTaskFamily family;
  };
  constexpr Case CASES[] = {{18, sat::SpecializedActorTaskFamily::NativeType18},
                            {28, sat::SpecializedActorTaskFamily::NativeType28},
                            {40, sat::SpecializedActorTaskFamily::NativeType40},
                            {56, sat::SpecializedActorTaskFamily::NativeType56},
                            {122, sat::SpecializedActorTaskFamily::NativeType122}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    in_store(w, c.type);
    const sat::SpecializedActorTaskFamilyOperations* entry = sat::shipped_family_table().find(c.family);
    ASSERT_NE(entry, nullptr) << c.type;
    const auto adopted = entry->adopt(w.store, *w.store.find_entity(ID));
    ASSERT_TRUE(adopted) << c.type;
    EXPECT_EQ(adopted->family(), c.family) << c.type;
    // No other type's entry takes it.
    const auto other = c.type == 18 ? sat::SpecializedActorTaskFamily::NativeType28 : sat::SpecializedActorTaskFamily::NativeType18;
    EXPECT_FALSE(sat::shipped_family_table().find(other)->adopt(w.store, *w.store.find_entity(ID))) << c.type;

    resource_cache::ResourceCache cache{{}};
    world_fx::WorldFx effects;
    // One frame of 20000 microseconds, or 20 milliseconds. The effects and the cache are lent as
    // pointers and have to outlive the tick, which is why they are declared before the context.
    sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};
    context.world_fx = &effects;
    context.resource_cache = &cache;
    // The tick gets a copy of the adopted owner and hands back the owner for the next frame as its
    // successor. A missing successor would mean that the creature's task had ended on its first
    // tick.
    const sat::FamilyTickResult ticked = entry->tick(w.store, sat::SpecializedActorTaskOwner(*adopted), context);
    EXPECT_TRUE(ticked.successor) << c.type << ": " << sat::debug_text(ticked.outcome);
  }
}

// A particle from the craft strikes a type-28 creature the game placed. Its
// style asks for a new behaviour on a hit; where the world gives the
// reselection what it needs the creature is hurt, where it lacks the terrain
// the hit stops after stamping the hit model and parks the creature's owner.
// A creature whose owner is not at rest, or that is not the type's own, takes
// nothing.
TEST(SingleTypeGround, ACraftsShotOnATypeTwentyEightCreature) {
  namespace sai = shared_actor_impact;
  // A tick value that is easy to recognise. Found on the creature afterwards, it shows that this
  // hit got as far as stamping it.
  constexpr std::uint32_t STAMP = 0x5150;
  struct Case {
    const char* what;
    bool owner_adopted;
    void (*change)(entity::Entity&);
    std::string block;
    // Whether the hit had already changed something when it stopped. The same flag decides three
    // expectations below: the reported prefix, the stamp and the parked owner must all agree.
    bool committed;
  };
  const Case CASES[] = {
      {"an adopted creature in a world without terrain", true, [](entity::Entity&) {},
       "Behavior(Runtime(\"furniture selector terrain\"))", true},
      {"no owner of it in the scheduler", false, [](entity::Entity&) {},
       "Runtime(\"completed native allocation/task custody\")", false},
      {"its block names another actor", true, [](entity::Entity& e) { e.type28_runtime->entity_id = ID + 1; },
       "Runtime(\"completed native allocation/task custody\")", false},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    authored_in_store(w, 28);
    resource_cache::ResourceCache cache{{}};
    world_fx::WorldFx fx;
    sat::SpecializedActorTaskScheduler scheduler;
    // Adoption comes before the change, while the block is still intact. In the third case the
    // creature thus has an owner, and it is the hit itself that finds the block naming another
    // actor.
    if (c.owner_adopted) scheduler.adopt_type28(w.store);
    c.change(*w.store.find_entity(ID));
    // Health and stamp are read before the hit as plain numbers, so they keep the old values for
    // the comparison.
    const std::uint32_t health = *w.store.find_entity(ID)->health_state.known_value();
    const std::uint32_t stamp_before = w.store.find_entity(ID)->checked_hit.last_hit_tick;
    const sai::ActorHitContext context{cache, w.store, fx, scheduler, nullptr, STAMP};
    native_ground_actor::impact::SingleTypeHitMember<28> member(ID);
    const auto outcome = native_ground_actor::impact::family_hit_outcome(
        native_ground_actor::impact::apply_native_ground_particle_hit(context, testkit::ground_hit_shot(ID, 1), member));
    const entity::Entity& e = *w.store.find_entity(ID);
    // Every case in this table stops, so a missing block would be an error here. The check also
    // guards the lines below, which read through the pointer.
    ASSERT_NE(outcome.block(), nullptr) << c.what;
    EXPECT_EQ(outcome.block()->reason.text, c.block) << c.what;
    EXPECT_EQ(outcome.block()->committed_prefix, c.committed) << c.what;
    EXPECT_EQ(*e.health_state.known_value(), health) << c.what;
    // In the first case the stamp has become 0x5150 while the health is unchanged, so the stop
    // lies between stamping and hurting. In the other two the old stamp stands, because the hit
    // was turned away before it wrote anything.
    EXPECT_EQ(e.checked_hit.last_hit_tick, c.committed ? STAMP : stamp_before) << c.what;
    EXPECT_EQ(sat::find_entity_owners(scheduler.owners, ID).parked, c.committed) << c.what;
  }
}

namespace {

// The scheduler's owner of a born single-type creature, adopted as the level's start does.
void adopt_creature(sat::SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
                    std::uint32_t type) {
  // The adoption takes the whole store and no id, so the creature must have been appended
  // beforehand. Type 53 has its own case here; the default belongs to type 122.
  switch (type) {
    case 18: return scheduler.adopt_type18(store);
    case 28: return scheduler.adopt_type28(store);
    case 40: return scheduler.adopt_type40(store);
    case 56: return scheduler.adopt_type56(store);
    case 53: return scheduler.adopt_intro2_type53(store);
    default: return scheduler.adopt_type122(store);
  }
}

}  // namespace

// Health as a level's construction leaves a creature to take damage: its
// type's mass and a damage profile that lets every channel through whole,
// and `health` left.
void ready_to_be_hurt(testkit::GroundFamilyWorld& w, entity::Entity& creature, std::uint32_t health) {
  creature.mass = w.metadata(creature.entity_type).mass;
  std::array<std::uint32_t, 14> profile{};
  // The array starts out as zeros, and only the last seven of its 14 words are set. They carry the
  // factor 256, which passes the damage on undiminished, so the outcome of a hit depends on the
  // health given and not on the creature's resistance.
  for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
  creature.damage_profile = profile;
  creature.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(health);
}

// A shot that takes a captor's health below nothing kills it by the captor
// standard death, which ends in common dying: the hit runs to its end and
// the scheduler keeps the dying owner. (The creature's style names no impact
// routine, so that its owner stays through the hit.)
TEST(SingleTypeGround, ALethalShotKillsACaptorThroughItsStandardDeath) {
  namespace sai = shared_actor_impact;
  using Hit = native_ground_actor::impact::NativeGroundImpactOutcome (*)(const sai::ActorHitContext&,
                                                                         const world_fx::ParticleEntityImpact&);
  struct Case {
    std::uint32_t type;
    Hit hit;
  };
  const Case CASES[] = {{18, sai::apply_shared_type18_particle_hit},
                        {28, sai::apply_shared_type28_particle_hit},
                        {122, sai::apply_shared_type122_particle_hit},
                        {53, sai::apply_shared_type53_particle_hit}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    in_store(w, c.type);
    entity::Entity& creature = *w.store.find_entity(ID);
    (**creature.behavior_context.known_value()).active_style.style = *entity_behavior::audited_behavior_style(10, 1);
    // Low enough for one shot to kill. Health is an unsigned number, so the damage beyond 50 must
    // end at exactly 0; a bare subtraction would wrap round to a value near 2^32.
    ready_to_be_hurt(w, creature, 50);
    // The creature's models, which a hit's feedback measures.
    resource_cache::ResourceCache cache = testkit::empty_model_cache(find_single_type_row(c.type)->identity.descriptor);
    world_fx::WorldFx fx;
    sat::SpecializedActorTaskScheduler scheduler;
    // The adoption follows the changes to style and health, so the owner is made from the creature
    // as the shot will find it.
    adopt_creature(scheduler, w.store, c.type);
    const sai::ActorHitContext context{cache, w.store, fx, scheduler, nullptr, 0x5150};
    const auto outcome =
        native_ground_actor::impact::family_hit_outcome(c.hit(context, testkit::ground_hit_shot(ID, 1)));
    // The message reads through the block, which is null when the hit succeeds. That works because
    // gtest evaluates the streamed text only if the assertion fails.
    ASSERT_EQ(outcome.block(), nullptr) << c.type << ": " << outcome.block()->reason.text;
    const entity::Entity& e = *w.store.find_entity(ID);
    EXPECT_EQ(*e.health_state.known_value(), 0u) << c.type;
    EXPECT_NE(e.state_flags.value & 0x4000u, 0u) << c.type << ": dying";
    const sat::EntityOwners owners = sat::find_entity_owners(scheduler.owners, ID);
    // `first` is an optional index into the owner list, so it has to be checked before the list is
    // read with it.
    ASSERT_TRUE(owners.first) << c.type;
    EXPECT_EQ(scheduler.owners[*owners.first].family(), sat::SpecializedActorTaskFamily::Intro2CommonDying) << c.type;
    EXPECT_FALSE(owners.parked) << c.type;
  }
}

// Checked damage that kills a type-40 or type-56 creature runs its standard
// death: a type-56 child dies quietly and its owners end; a type-40 creature
// whose row cannot be checked against the game data's (no type table here)
// is refused with its death's own text, and lives.
TEST(SingleTypeGround, ALethalHitRunsTheStandardDeathOfTypeFortyOrFiftySix) {
  namespace sai = shared_actor_impact;
  struct Case {
    std::uint32_t type;
    // The text also picks the branch: a case with a reason must be refused and leave the creature
    // alive, one without must publish the death.
    std::string reason;  // empty: the death published
  };
  const Case CASES[] = {{40, R"(Death(Runtime("Type40 split terminal prefix")))"}, {56, ""}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    in_store(w, c.type);
    entity::Entity& creature = *w.store.find_entity(ID);
    ready_to_be_hurt(w, creature, 50);
    // A split child's birth leaves its state bits to the construction that
    // places it: here all known, checked damage on.
    creature.state_flags.known_mask = 0xFFFFFFFFu;
    // The bit is added with an OR, so the state bits the birth has set remain. It is set before
    // the adoption and the damage, both of which work on the creature in this state.
    creature.state_flags.value |= live_actor_checked_damage::CHECKED_DAMAGE_STATE_BIT;
    w.store.type_metadata[c.type].common_dying.death_sound_tag = 0;
    resource_cache::ResourceCache cache{{}};
    world_fx::WorldFx fx;
    sat::SpecializedActorTaskScheduler scheduler;
    adopt_creature(scheduler, w.store, c.type);
    const sai::ActorHitContext context{cache, w.store, fx, scheduler, nullptr, 0x5150};
    live_actor_checked_damage::LiveActorDamageRequest request;
    request.packet = {{1, 0}, {100, 0}};
    request.source_type = 9;
    request.target_id = ID;
    // The type is a template argument and has to be a constant, so the case's number cannot be
    // passed on directly. Both branches give the same result type, which lets the checks below
    // treat them alike.
    const auto damaged = c.type == 40 ? native_ground_actor::impact::SingleTypeHitMember<40>(ID).checked_damage(context, request)
                                      : native_ground_actor::impact::SingleTypeHitMember<56>(ID).checked_damage(context, request);
    const entity::Entity& e = *w.store.find_entity(ID);
    if (!c.reason.empty()) {
      ASSERT_FALSE(damaged) << c.type;
      EXPECT_EQ(damaged.error().reason, c.reason) << c.type;
      EXPECT_FALSE(damaged.error().death_publication) << c.type;
      EXPECT_EQ(e.state_flags.value & 0x4000u, 0u) << c.type << ": living";
      // The refused death must leave the owner adopted above in the scheduler, since the creature
      // goes on living.
      EXPECT_EQ(scheduler.owners.size(), 1u) << c.type;
      continue;
    }
    ASSERT_TRUE(damaged) << c.type << ": " << damaged.error().reason;
    EXPECT_TRUE(damaged->death_published) << c.type;
    EXPECT_EQ(*e.health_state.known_value(), 0u) << c.type;
    // Comparing with the mask itself demands both bits, 0x4000 for dying and 0x100000 for the
    // published terminal. A test for not zero would already pass with one of them.
    EXPECT_EQ(e.state_flags.value & 0x104000u, 0x104000u) << c.type << ": dying, terminal published";
    // Exactly one entry: none would leave the dead creature in the store, and two would ask for
    // its destruction twice.
    EXPECT_TRUE(std::ranges::count(w.store.actor_terminal_queue, ID) == 1) << c.type;
    // This is where the death differs from the captors' one, which leaves an owner in common dying
    // behind. Here nothing is left to tick.
    EXPECT_TRUE(scheduler.owners.empty()) << c.type;
  }
}

// The routing of play hands each single type's creature its own hit, which
// takes it (here it stops at the creature's missing scheduler owner), as it
// does a static-route blob.
TEST(SingleTypeGround, TheRoutingOfPlayHandsEachTypeItsHit) {
  namespace sai = shared_actor_impact;
  struct Case {
    std::uint32_t type;
    sai::HitVariant variant;
  };
  constexpr Case CASES[] = {{18, sai::HitVariant::Type18},
                            {28, sai::HitVariant::Type28},
                            {40, sai::HitVariant::Type40},
                            {56, sai::HitVariant::Type56},
                            {122, sai::HitVariant::Type122},
                            {53, sai::HitVariant::Type53}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    in_store(w, c.type);
    resource_cache::ResourceCache cache{{}};
    world_fx::WorldFx fx;
    // Left empty on purpose. Each family's hit then stops at the same early point, and the test
    // needs neither models nor terrain to learn which hit was chosen.
    sat::SpecializedActorTaskScheduler scheduler;
    const sai::PlayingActorHitContext context{.cache = cache,
                                              .store = w.store,
                                              .fx = fx,
                                              .scheduler = scheduler,
                                              .publishers = testkit::refusing_death_publishers()};
    const auto outcome =
        sai::apply_playing_actor_particle_hit(context, testkit::ground_hit_shot(ID, 1), sai::shipped_actor_hit_families());
    ASSERT_TRUE(outcome) << c.type;
    EXPECT_EQ(outcome->variant, c.variant) << c.type;
    // Gives null if the payload is of another kind, so this also checks that the shot went to a
    // family's hit and not down some other route.
    const auto* family = std::get_if<sai::FamilyHitOutcome>(&outcome->payload);
    ASSERT_NE(family, nullptr) << c.type;
    ASSERT_NE(family->block(), nullptr) << c.type << ": " << outcome->diagnostic();
    EXPECT_EQ(family->block()->reason.text, "Runtime(\"completed native allocation/task custody\")") << c.type;
    // Class 52 falls on the static route, which each of these types may take.
    const auto blob =
        sai::apply_playing_actor_particle_hit(context, testkit::ground_hit_shot(ID, 52), sai::shipped_actor_hit_families());
    ASSERT_TRUE(blob) << c.type;
    // Only the chosen variant is compared for the blob; how far that hit gets is not part of this
    // test.
    EXPECT_EQ(blob->variant, c.variant) << c.type;
  }
}

// A type's static contact takes only its own creatures: a born creature of
// another single type is none of its own, and nothing is drawn.
TEST(SingleTypeGround, AStaticContactLeavesAnotherTypesCreatureAlone) {
  namespace contact = native_ground_actor::contact;
  using Entry = contact::NativeGroundContactOutcome (*)(contact::NativeContactWorld&, std::uint32_t,
                                                       const contact::PlayingStaticWorld*);
  struct Case {
    const char* what;
    Entry entry;
    std::uint32_t creature_type;
  };
  const Case CASES[] = {
      {"type 56's contact, a type-40 creature", &native_type56::resolve_type56_static_contact, 40},
      {"type 40's contact, a type-56 child", &native_type40::resolve_type40_static_contact, 56},
      {"type 18's contact, a type-28 creature", &native_type18::resolve_type18_static_contact, 28},
      {"type 122's contact, a type-18 creature", &native_type122::resolve_type122_static_contact, 18},
      {"type 53's contact, a type-122 creature", &intro2_type53::resolve_type53_static_contact, 122},
      {"type 122's contact, a type-53 creature", &native_type122::resolve_type122_static_contact, 53},
  };
  for (const Case& c : CASES) {
    testkit::StaticContactWorld s;
    // The creature is born in one world and struck in another. The second is built with the first
    // store's high word, because a block carries the store generation and would not authenticate
    // in a store with a different one.
    testkit::GroundFamilyWorld w(s.store.lease_high_word);
    const bool split_child = c.creature_type == 56;
    entity::Entity e = w.prepared(testkit::StaticContactWorld::ACTOR, c.creature_type,
                                  split_child ? std::nullopt : std::optional<std::uint64_t>(4));
    if (split_child) {
      ASSERT_TRUE(w.publish_split_type56(e)) << c.what;
    } else {
      ASSERT_TRUE(publish_single_type(c.creature_type, true, w.input(e), w.random)) << c.what;
    }
    // The contact looks at its own store, so the creature's row is copied over. With the row in
    // place, the creature is a complete one of its type, and its type is what makes it ineligible.
    s.store.type_metadata[c.creature_type] = w.metadata(c.creature_type);
    s.store.append_live_entity(std::move(e));
    contact::NativeContactWorld lent = s.world();
    // The generator's state before the contact. Any draw would advance it, so finding the same
    // state afterwards shows that the creature was turned away before chance came into it.
    const std::uint32_t seed = s.fx.random.state;
    const auto outcome = c.entry(lent, testkit::StaticContactWorld::ACTOR, nullptr);
    EXPECT_EQ(outcome.kind, contact::NativeGroundContactOutcome::Kind::Ineligible) << c.what;
    EXPECT_EQ(s.fx.random.state, seed) << c.what;
  }
}

// A lethal contact with a standing object kills a captor (18, 28, 122 or
// 53) by the captor standard death, which ends in common dying: the
// scheduler keeps the dying owner.
TEST(SingleTypeGround, ALethalContactKillsACaptorThroughItsStandardDeath) {
  namespace contact = native_ground_actor::contact;
  using Kind = contact::NativeGroundContactOutcome::Kind;
  constexpr std::uint32_t ACTOR = testkit::StaticContactWorld::ACTOR;
  for (const std::uint32_t type : {18u, 28u, 122u, 53u}) {
    SCOPED_TRACE(type);
    testkit::StaticContactWorld s;
    testkit::GroundFamilyWorld w(s.store.lease_high_word);
    entity::Entity e = w.prepared(ACTOR, type, 4);
    ASSERT_TRUE(publish_single_type(type, true, w.input(e), w.random).has_value());
    // With a health of 1 the smallest damage kills. This is done while the entity is still at
    // hand, before it is moved into the store.
    ready_to_be_hurt(w, e, 1);
    // On the object's cell, its model a collision sphere, moving into the object.
    s.sphere_model(find_single_type_row(type)->identity.descriptor, 200);
    // Three 16-bit words packed into one number, lowest first. 10 * 256 + 128 is 2688, the middle
    // of cell 10, and 20 * 256 + 128 is 5248, the middle of cell 20, which is the cell the object
    // is placed on below; 320 lies between them. The widening to 64 bits comes before the shifts,
    // as a 32-bit number cannot be shifted by 32.
    e.set_position_raw(std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32);
    e.set_motion_raw(e.position_raw(), 4000);
    s.store.type_metadata[type] = w.metadata(type);
    s.store.append_live_entity(std::move(e));
    s.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
    // Adopted only after the row and the creature are in the store, and before the contact, which
    // needs an owner to turn into the dying one.
    adopt_creature(s.tasks, s.store, type);
    contact::NativeContactWorld lent = s.world();
    const contact::NativeGroundContactOutcome outcome = resolve_single_type_static_contact(type, lent, ACTOR, nullptr);
    ASSERT_EQ(outcome.kind, Kind::Applied) << outcome.debug();
    const entity::Entity& dead = *s.store.find_entity(ACTOR);
    EXPECT_EQ(*dead.health_state.known_value(), 0u);
    EXPECT_NE(dead.state_flags.value & 0x4000u, 0u) << "dying";
    const sat::EntityOwners owners = sat::find_entity_owners(s.tasks.owners, ACTOR);
    ASSERT_TRUE(owners.first);
    EXPECT_EQ(s.tasks.owners[*owners.first].family(), sat::SpecializedActorTaskFamily::Intro2CommonDying);
  }
}

// The death a lethal contact gives types 40 and 56 is their standard death:
// type 56's publishes its terminal and queues its destroy; type 40's is
// refused here with its own text (this world has no type table for the
// split to check the row against), the creature left alive.
TEST(SingleTypeGround, TheContactDeathOfTypesFortyAndFiftySixIsTheirStandardDeath) {
  namespace contact = native_ground_actor::contact;
  constexpr std::uint32_t ACTOR = testkit::StaticContactWorld::ACTOR;
  for (const std::uint32_t type : {40u, 56u}) {
    SCOPED_TRACE(type);
    testkit::StaticContactWorld s;
    testkit::GroundFamilyWorld w(s.store.lease_high_word);
    entity::Entity e = w.prepared(ACTOR, type, type == 56 ? std::nullopt : std::optional<std::uint64_t>(4));
    // Each branch is reduced to a plain yes or no, so the two kinds of birth can share one
    // assertion.
    ASSERT_TRUE(type == 56 ? w.publish_split_type56(e).has_value()
                           : publish_single_type(type, true, w.input(e), w.random).has_value());
    e.state_flags.known_mask = 0xFFFFFFFFu;
    s.store.type_metadata[type] = w.metadata(type);
    // This has to follow the line above, which overwrites the whole row and would undo the change.
    s.store.type_metadata[type].common_dying.death_sound_tag = 0;
    s.store.append_live_entity(std::move(e));
    adopt_creature(s.tasks, s.store, type);
    // The hook is fetched from the type's own contact table and called directly below. No damage
    // is dealt on the way, so this test says nothing about the creature's health.
    const contact::NativeStaticContactHooks* hooks = single_type_contact_hooks(type);
    ASSERT_NE(hooks, nullptr);
    contact::NativeContactWorld lent = s.world();
    contact::StaticContactDeathWorld death_world{.cache = lent.cache,
                                                 .static_damage = lent.static_damage,
                                                 .scheduler = lent.scheduler,
                                                 .fx = lent.fx,
                                                 .presentation_time = lent.presentation_time,
                                                 .families = lent.families};
    const auto died = hooks->publish_death(death_world, s.store, ACTOR);
    const entity::Entity& e2 = *s.store.find_entity(ACTOR);
    // Type 40 is finished here: it must be refused and stay alive, so the checks for a published
    // death further down do not apply to it.
    if (type == 40) {
      ASSERT_FALSE(died);
      EXPECT_EQ(died.error(), intro2_common_dying::Intro2CommonDyingBlock::runtime(native_ground_actor::world::TYPE40_SPLIT_PREFIX));
      EXPECT_EQ(e2.state_flags.value & 0x4000u, 0u) << "living";
      continue;
    }
    ASSERT_TRUE(died) << intro2_common_dying::debug_text(died.error());
    EXPECT_TRUE(died->death_published);
    EXPECT_EQ(e2.state_flags.value & 0x104000u, 0x104000u) << "dying, terminal published";
    // The store's queue must name the actor once, as after a lethal hit, so both ways of dying
    // lead to a single destroy.
    EXPECT_EQ(std::ranges::count(s.store.actor_terminal_queue, ACTOR), 1);
  }
}

}  // namespace qel_game::single_type_ground::single_type_ground_test
