/*
 * Runs births of the ground actor families in small test worlds and checks what they leave behind.
 * A typical case prepares an entity, passes `w.input(e)` and `w.random` to a family's publish
 * function, then reads both the returned receipt and the entity itself, which the birth fills in
 * place. Entities that must be seen by a search, an adoption or the scheduler are moved into the
 * store first, so checks on the local entity come before that move. Later tests build on a
 * finished birth: they publish a follow-up behaviour, adopt the actor into its family, or ask the
 * scheduler for custody of it.
 */
#include "qel_game/families/common/ground_family_birth.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "qel_core/fatal.hpp"

#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/common/search_grid.hpp"
#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type30/type30_family.hpp"
#include "qel_game/families/native_type31/birth.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/families/native_type76/family.hpp"
#include "qel_game/scheduler/hive_services.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::ground_family_birth::ground_family_birth_test {

namespace {

using K = GroundFamilyBlock::Kind;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
namespace bc = entity_behavior::behavior_class;

using testkit::drawing;

// Sends a type to its family's publish function. Types 31, 73 and 109 have no case label and reach
// the type-31 constructor through the default. That family has its own error type, so its refusal
// is flattened to text inside a Runtime block to give all callers one error type.
std::expected<BirthReceipt, GroundFamilyBlock> born(testkit::GroundFamilyWorld& w, entity::Entity& e) {
  switch (e.entity_type) {
    case 12: case 127: return native_type12::publish_native_type12(w.input(e), w.random);
    case 30: case 33: return native_type30::publish_authored_type30(w.input(e), w.random);
    case 76: case 77: return native_type76::publish_native_type76(w.input(e), w.random);
    default: break;
  }
  auto type31 = native_type31::publish_native_type31(w.input(e), w.random);
  if (type31) return *type31;
  return std::unexpected(GroundFamilyBlock::runtime(debug_text(type31.error())));
}

}  // namespace

TEST(GroundFamilyBirth, EveryAuthoredTypeIsBornWithItsBlockBehaviourAndChain) {
  // Of them only types 73 and 109 carry a damage modifier: the split's.
  struct Case { std::uint32_t type; std::size_t limbs; std::optional<std::uint32_t> modifier = std::nullopt; };
  // Zero limbs stands for a type whose limb chain is known to be absent.
  const Case CASES[] = {{12, 8},  {127, 8},           {30, 10},           {33, 4}, {31, 14},
                        {73, 0, 0x416820}, {109, 0, 0x416820}, {76, 6}, {77, 6}};
  for (const auto& [type, limbs, modifier] : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(1, type, 4);
    const auto receipt = born(w, e);
    ASSERT_TRUE(receipt) << type << ": " << debug_text(receipt.error());
    ASSERT_NE(receipt->program, nullptr) << type;
    // A null pointer here means the chain's value is unknown, which fails the case. Known but
    // empty is allowed and counts as 0 limbs below, as types 73 and 109 expect.
    const auto* chain = e.sub_h_runtime.known_value();
    ASSERT_NE(chain, nullptr) << type;
    EXPECT_EQ(chain->has_value() ? (*chain)->nodes.size() : 0u, limbs) << type;
    EXPECT_NE(e.state_flags.value & 0x4u, 0u) << type << ": state bit 2";
    EXPECT_TRUE(e.body_basis) << type;
    EXPECT_FALSE(receipt->root_not_published) << type << " class " << int(receipt->program->class_id);
    // For a type without a modifier this compares with a known `nullopt`, so a field left unknown
    // does not pass as "no modifier".
    EXPECT_EQ(e.checked_hit.damage_modifier, entity::RetailOptional<std::uint32_t>::known(modifier)) << type;
  }
}

TEST(GroundFamilyBirth, RefusalsOfTheConstructor) {
  struct Case {
    const char* what;
    std::uint32_t type;
    // A plain function pointer, so the lambdas in the table must stay without captures.
    void (*change)(testkit::GroundFamilyWorld&, entity::Entity&);
    std::string text;
  };
  // Each row departs from an acceptable birth in one respect, and the text pins which check
  // answers. The surface row's change is empty because surface bits belong to the input and not to
  // the entity.
  const Case CASES[] = {
      {"type 105 has no authored constructor", 105, [](auto&, auto&) {}, "Identity"},
      {"class word 7", 12, [](auto&, entity::Entity& e) { e.capability_flags = 7; }, "Identity"},
      {"a surface bit outside the water bits", 30, [](auto&, auto&) {}, "Runtime(\"constructor surface bits\")"},
      {"a task already published", 76,
       [](auto&, entity::Entity& e) {
         // Puts a retarget task in the Primary slot before the birth, which must then refuse
         // rather than replace it.
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(SharedRetargetTaskState{}));
       },
       "AlreadyPublished"},
      {"health other than the type's", 12,
       [](auto&, entity::Entity& e) { e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(9); },
       "ComponentStorage"},
      {"metadata with another choice list", 30,
       [](testkit::GroundFamilyWorld& w, auto&) { w.store.type_metadata[30].initializer->behavior_choices[0].weight = 2; },
       "Metadata"},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(1, c.type, 4);
    c.change(w, e);
    GroundConstructorInput in = w.input(e);
    // The row is recognised by the start of its label. Rewording that label would leave the
    // surface bits untouched and the birth would no longer be refused.
    if (std::string_view(c.what).starts_with("a surface")) in.surface_bits = 0x00800000;
    // The two constructors fail with different error types. Both lambdas turn the error into a
    // string so that the conditional has one result type and the texts can be compared directly.
    const auto receipt = c.type == 105 ? [&] {
      auto r = native_type31::publish_native_type31(in, w.random);
      return r ? std::expected<BirthReceipt, std::string>(*r) : std::unexpected(entity::debug_text(r.error()));
    }() : [&] {
      // Any type other than 12 and 30 falls to type 76's profile here, so a row for a further type
      // needs its own branch.
      const ground_family_birth::GroundBirthProfile* profile =
          c.type == 12 ? native_type12::birth_profile(12) : c.type == 30 ? native_type30::birth_profile(30) : native_type76::birth_profile(76);
      auto r = publish_native(in, *profile, w.random);
      return r ? std::expected<BirthReceipt, std::string>(*r) : std::unexpected(debug_text(r.error()));
    }();
    ASSERT_FALSE(receipt) << c.what;
    EXPECT_EQ(receipt.error(), c.text) << c.what;
  }
}

TEST(GroundFamilyBirth, TheListedSpawnIndicesMustIncrease) {
  struct Case {
    // Spawn indices of the actors already in the store, in list order; `nullopt` is an actor
    // without one. The actor being born has id 1 and spawn index 9.
    std::vector<std::optional<std::uint64_t>> listed;
    bool born;
    std::uint32_t first_id = 10;  // the first listed entity's id
  };
  // In the second row 7 is followed by 5 and breaks the order. In the third the last index 9 is
  // not below the actor's own 9. In the last row the ids run 1, 2, so the first listed actor
  // already has the newborn's id 1.
  const Case CASES[] = {
      {{3, 5, 7}, true},
      {{3, 7, 5}, false},
      {{3, 9}, false},                 // as high as the actor's own index
      {{7, std::nullopt, 5}, true},    // only neighbours that both carry one must ascend
      {{3, 5}, false, 1},              // the actor's id is taken
  };
  // Over the store's list, and over the store lent to the births (which
  // answers from its index and its running spawn order).
  for (const bool lent : {false, true}) {
    for (const Case& c : CASES) {
      testkit::GroundFamilyWorld w;
      std::uint32_t id = c.first_id;
      for (const std::optional<std::uint64_t> spawn : c.listed) {
        entity::Entity listed = w.prepared(id++, 30, spawn, 10.0f, 10.0f);
        // The value is 0 and the full mask marks each bit as known. With an unknown state word the
        // birth could stop for another reason than the order.
        listed.state_flags = {0, 0xFFFFFFFF};
        w.store.append_live_entity(std::move(listed));
      }
      std::optional<preceding_store::StoreLoan> loan;
      // The store is lent only after the list is filled. The loan is declared after the world, so
      // it ends before the store it refers to is destroyed.
      if (lent) loan.emplace(w.store);
      entity::Entity e = w.prepared(1, 30, 9);
      const auto receipt = native_type30::publish_authored_type30(w.input(e), w.random);
      EXPECT_EQ(receipt.has_value(), c.born) << c.listed.size() << (lent ? ", lent" : "");
      // The second condition keeps `error()` from being read on a receipt that holds a value,
      // after the EXPECT above has already reported the mismatch.
      if (!c.born && !receipt) {
        EXPECT_EQ(receipt.error().kind, K::Prefix) << c.listed.size() << (lent ? ", lent" : "");
      }
    }
  }
  // Type 76 checks no prefix.
  testkit::GroundFamilyWorld w;
  // The listed actor's spawn index 9 lies above the newborn's 4, and the birth still goes through.
  entity::Entity listed = w.prepared(10, 76, 9, 10.0f, 10.0f);
  listed.state_flags = {0, 0xFFFFFFFF};
  w.store.append_live_entity(std::move(listed));
  entity::Entity e = w.prepared(1, 76, 4);
  EXPECT_TRUE(native_type76::publish_native_type76(w.input(e), w.random));
}

TEST(GroundFamilyBirth, TheEvidenceWeighsTheChoices) {
  // No player, people or buildings near a type-12 actor: only "Follow Beacons" weighs.
  for (const std::uint16_t upper : {0x0000, 0x8000, 0xFFFF}) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(1, 12, 4);
    // The generator is replaced after the actor is prepared, so the birth itself meets the chosen
    // draw.
    w.random = drawing(upper);
    const auto receipt = native_type12::publish_native_type12(w.input(e), w.random);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->program->class_id, bc::FOLLOW_BEACONS);
    EXPECT_FALSE(receipt->player_near || receipt->people_near || receipt->building_near);
  }
  // Type 30: weights 1, 9 and 4 with the player near; 1, 0 and 4 without.
  struct Case { bool player; std::uint16_t draw; std::uint32_t class_id; };
  // The draws sit near the edges of the shares. With a total of 14, 0xB6DA * 14 / 65536 is about
  // 9.99 and stays in the second share (1 up to 10), while 0xB700 gives about 10.01 and lands in
  // the third. Without the player the total is 5, and 0x3700 * 5 / 65536 is about 1.07, just past
  // the first share.
  constexpr Case CASES[] = {
      {true, 0x0000, 5}, {true, 0x1300, 7}, {true, 0xB6DA, 7}, {true, 0xB700, 26},
      {false, 0x0000, 5}, {false, 0x3700, 26}, {false, 0xFFFF, 26},
  };
  const auto& choices = native_type30::birth_profile(30)->choices;
  for (const Case& c : CASES) {
    // The receipt is filled by hand and given to `draw_choice` directly, so the weights are tested
    // without a world or a nearby search.
    BirthReceipt evidence;
    evidence.player_near = c.player;
    auto random = drawing(c.draw);
    const auto chosen = draw_choice(choices, evidence, false, random);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->program->class_id, c.class_id) << c.player << " " << c.draw;
    EXPECT_EQ(chosen->draw, c.draw);
  }
  // Type 77's list never draws "Search And Attack Target" at birth: its rule is 2.
  BirthReceipt furniture;
  furniture.building_near = true;
  // The step of 4095 gives 17 draws from 0 to 65520. The counter is 32 bits wide because a 16-bit
  // one could never reach 0x10000 and the loop would not end.
  for (std::uint32_t upper = 0; upper < 0x10000; upper += 0x0FFF) {
    auto random = drawing(static_cast<std::uint16_t>(upper));
    const auto chosen = draw_choice(native_type76::birth_profile(77)->choices, furniture, true, random);
    ASSERT_TRUE(chosen);
    EXPECT_NE(chosen->program->class_id, bc::SEARCH_AND_ATTACK_TARGET);
  }
}

TEST(GroundFamilyBirth, ThePlayerNearAType30ActorIsEvidence) {
  // The actor stands at x 100; its player range is 3584 raw units (14 along x).
  struct Case {
    float player_x;
    bool near;
  };
  // 3584 / 256 is 14, so a player 13.5 away counts on either side (113.5 and 86.5) and one 14.5
  // away (114.5) does not.
  constexpr Case CASES[] = {{105.0f, true}, {113.5f, true}, {114.5f, false}, {120.0f, false}, {86.5f, true}};
  // Over the store's list; over the store lent to the births; and over the
  // lent store through a search grid bound to it, the player moved after the
  // grid first placed it.
  enum class Over { List, Lent, Grid };
  for (const Over over : {Over::List, Over::Lent, Over::Grid}) {
    for (const Case& c : CASES) {
      testkit::GroundFamilyWorld w;
      entity::Entity player = entity::Entity::unresolved_port_entity(20, 0, 46, 46);
      player.capability_flags = 1;
      player.state_flags = {0x1, 0xFFFFFFFF};
      // For the grid the player starts at 200, out of range for the first birth whatever the row
      // says.
      player.position = {over == Over::Grid ? 200.0f : c.player_x, 0.0f, 100.0f};
      w.store.append_live_entity(std::move(player));
      std::optional<preceding_store::StoreLoan> loan;
      if (over != Over::List) loan.emplace(w.store);
      // The pass is bound to the grid, so the grid is declared first and outlives it.
      search_grid::SearchGrid grid;
      std::optional<search_grid::SearchPass> pass;
      if (over == Over::Grid) {
        pass.emplace(grid, w.store);
        // This birth makes the grid place the player at 200. The actor is never added to the
        // store, so id 1 and spawn index 4 are still free for the second birth.
        entity::Entity first = w.prepared(1, 30, 4);
        const auto far = native_type30::publish_authored_type30(w.input(first), w.random);
        ASSERT_TRUE(far);
        EXPECT_FALSE(far->player_near);
        // Moves the player in the store behind the grid's back. A grid that kept answering from
        // the old place would miss the rows that expect the player to be near.
        w.store.find_entity(20)->position = {c.player_x, 0.0f, 100.0f};
      }
      entity::Entity e = w.prepared(1, 30, 4);
      const auto receipt = native_type30::publish_authored_type30(w.input(e), w.random);
      ASSERT_TRUE(receipt) << c.player_x;
      EXPECT_EQ(receipt->player_near, c.near) << c.player_x << " over " << static_cast<int>(over);
    }
  }
}

TEST(GroundFamilyBirth, BuildingsAndFurnitureNearbyAreFoundOnTheLandscape) {
  // Type 12 looks for buildings (kind 3) within 3584 raw units, type 76 for
  // any furniture within 896: the searches go ring by ring, whole cells out.
  struct Case {
    std::uint32_t type;
    std::uint8_t cells_away;
    std::uint32_t kind;
    bool found;
  };
  // The rows bracket both ranges: 13 cells is found and 14 is not for type 12, 2 is found and 3 is
  // not for type 76. The kind 5 row at 6 cells is well within range, so only its kind can rule it
  // out for type 12.
  constexpr Case CASES[] = {{12, 6, 3, true},  {12, 6, 5, false}, {12, 13, 3, true}, {12, 14, 3, false},
                            {76, 2, 5, true},  {76, 2, 3, true},  {76, 3, 5, false}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    // The cell below names an object by index 2, so the table needs at least three entries and
    // only that entry's kind matters.
    std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(4);
    objects[2].value = c.kind;
    // The actor stands in cell (100, 100), the object `cells_away` cells along x.
    w.terrain.cells[(std::size_t{100u + c.cells_away} << 8) | 100u][1] = 2;
    // The search gets a pointer to the terrain and a span over `objects`, neither of which owns
    // its data, so both must live until the birth has run.
    const TerrainFurnitureSearch search(&w.terrain, std::span<const qel_formats::anim_frames::AnimFrameRecord>(objects));
    entity::Entity e = w.prepared(1, c.type, 4);
    const auto receipt = c.type == 12 ? native_type12::publish_native_type12(w.input(e), w.random, search)
                                      : native_type76::publish_native_type76(w.input(e), w.random, search);
    ASSERT_TRUE(receipt) << c.type;
    EXPECT_EQ(receipt->building_near, c.found) << c.type << " " << int{c.cells_away} << " " << c.kind;
  }
  // Without the level's object table nothing is near.
  testkit::GroundFamilyWorld w;
  // The same cell and object index as in the type-76 rows two cells away that find furniture, so
  // the empty object table alone makes the difference.
  w.terrain.cells[(std::size_t{102} << 8) | 100u][1] = 2;
  entity::Entity e = w.prepared(1, 76, 4);
  const auto receipt = native_type76::publish_native_type76(w.input(e), w.random, TerrainFurnitureSearch(&w.terrain, {}));
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->building_near);
}

TEST(GroundFamilyBirth, StopTextsAndTheNearbySelectorsRefusal) {
  // A candidate whose state word is not known stops the nearby selector.
  testkit::GroundFamilyWorld w;
  entity::Entity unknown = entity::Entity::unresolved_port_entity(20, 5, 200, 200);
  // An empty mask marks no bit as known. The entity stands one unit from the actor, close enough
  // that the selector has to judge it, and the birth is refused instead of taking it as absent.
  unknown.state_flags = {0, 0};
  unknown.position = {101.0f, 0.0f, 100.0f};
  w.store.append_live_entity(std::move(unknown));
  entity::Entity e = w.prepared(1, 12, 4);
  const auto refused = native_type12::publish_native_type12(w.input(e), w.random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_text(refused.error()), "Ground(Runtime(\"nearby selector\"))");

  // A birth on a type without its drive: the metadata check makes it unreachable.
  struct Stop { std::uint32_t type; const char* text; };
  constexpr Stop STOPS[] = {
      {76, "internal error: entered unreachable code: authenticated Type76-family Sub-A"},
      {12, "internal error: entered unreachable code"},
  };
  for (const Stop& stop : STOPS) {
    testkit::GroundFamilyWorld bare;
    // The drive is known to be missing, not merely unknown.
    bare.store.type_metadata[stop.type].propulsion =
        entity_collision_state::RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
    entity::Entity actor = bare.prepared(1, stop.type, 4);
    // Calls `publish_birth` itself, past the metadata check that guards it in a normal birth, so
    // the stop can be reached. Only a FatalStop is caught; another exception fails the test by
    // itself.
    try {
      if (stop.type == 76) {
        (void)native_type76::publish_birth(bare.input(actor), bare.random);
      } else {
        (void)native_type12::publish_birth(bare.input(actor), bare.random);
      }
      ADD_FAILURE() << stop.type << ": no stop";
    } catch (const qel_core::FatalStop& stopped) {
      EXPECT_EQ(std::string(stopped.what()), stop.text);
    }
  }
}

TEST(GroundFamilyPublication, AcquiringClassesWriteTheMembersFilterWord) {
  // `filter` is compared only for the search-and-attack class, so the 0 in other rows makes no
  // claim. `draws` counts steps of the random generator and is checked in every row.
  struct Case { std::uint32_t type; std::uint32_t class_id; bool published; std::uint16_t filter; int draws; };
  constexpr Case CASES[] = {
      {127, bc::SEARCH_AND_ATTACK_TARGET, true, 1, 2},   {12, bc::SEARCH_AND_ATTACK_TARGET, true, 5, 2},
      {30, bc::SEARCH_AND_ATTACK_TARGET, true, 165, 2},  {77, bc::SEARCH_AND_ATTACK_TARGET, true, 261, 2},
      {12, bc::TRASH_FURNITURE, false, 0, 0},            {12, bc::RUN_AWAY, false, 0, 0},
      {31, bc::WANDER_NEAR_LOCATION, false, 0, 0},       {73, bc::WANDER_NEAR_LOCATION, true, 0, 1},
      {76, bc::DEFECATE_MORBEX, false, 0, 0},
  };
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    entity::Entity e = w.prepared(1, c.type, 4);
    // The follow-up behaviour is published on a born actor. The birth may use the generator too,
    // so the state is recorded after it and not before.
    ASSERT_TRUE(born(w, e)) << c.type;
    const entity_behavior::BehaviorProgram& program = *entity_behavior::behavior_program(c.class_id);
    const auto context = entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(program);
    ASSERT_TRUE(context);
    const auto before = e.actor_common_axis.known_value()->raw_word_at_0x04;
    const std::uint32_t state_before = w.random.state;
    // Types 12 and 127, like 76 and 77, go through separate profiles of the same family, which is
    // how one class ends in different filter words: 5 against 1 for the first pair.
    const bool published = [&] {
      switch (c.type) {
        case 12: return native_type12::Type12Profile::publish_acquiring(e, w.metadata(12), program, *context, w.random);
        case 127: return native_type12::Type127Profile::publish_acquiring(e, w.metadata(127), program, *context, w.random);
        case 30: return native_type30::Type30Profile::publish_acquiring(e, w.metadata(30), program, *context, w.random);
        case 76: return native_type76::Type76Profile::publish_acquiring(e, w.metadata(76), program, *context, w.random);
        case 77: return native_type76::Type77Profile::publish_acquiring(e, w.metadata(77), program, *context, w.random);
        default: return native_type31::publish_type31_acquiring(e, w.metadata(c.type), program, *context, w.random);
      }
    }();
    EXPECT_EQ(published, c.published) << c.type << " class " << c.class_id;
    // Counts draws by replay: a second generator starts from the recorded state and steps `draws`
    // times, and both must end in the same state. With 0 draws the state must not have moved, so a
    // declined class may not use up randomness.
    qel_formats::world_random::WorldRandom counted{state_before};
    for (int i = 0; i < c.draws; ++i) counted.next();
    EXPECT_EQ(w.random.state, counted.state) << c.type << " class " << c.class_id << ": draws";
    // A declined class must leave the filter word as the birth wrote it, so that the caller can go
    // on with an unchanged actor.
    if (!c.published) {
      EXPECT_EQ(e.actor_common_axis.known_value()->raw_word_at_0x04, before) << c.type;
      continue;
    }
    if (c.class_id == bc::SEARCH_AND_ATTACK_TARGET) {
      EXPECT_EQ(e.actor_common_axis.known_value()->raw_word_at_0x04, c.filter) << c.type;
      // Attacking takes two slots at once: acquisition runs in Secondary while the retarget task
      // holds Primary.
      const auto* acquisition = e.actor_task_state(ActorTaskSlot::Secondary);
      ASSERT_NE(acquisition, nullptr) << c.type;
      EXPECT_EQ(acquisition->family(), ActorTaskRuntimeFamily::TargetAcquisition);
      ASSERT_NE(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
      EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary)->family(), ActorTaskRuntimeFamily::SharedRetarget);
    }
  }
}

TEST(GroundFamilyPublication, Type30TrashesAnyKindOfFurnitureAtItsOwnHeight) {
  testkit::GroundFamilyWorld w;
  entity::Entity e = w.prepared(1, 30, 4);
  ASSERT_TRUE(born(w, e));
  const entity_behavior::BehaviorProgram& program = *entity_behavior::behavior_program(bc::TRASH_FURNITURE);
  const auto context = entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(program);
  ASSERT_TRUE(native_type30::Type30Profile::publish_acquiring(e, w.metadata(30), program, *context, w.random));
  const auto* task = e.actor_task_state(ActorTaskSlot::Primary);
  ASSERT_NE(task, nullptr);
  const auto* trash = task->get_if<ActorTaskRuntimeFamily::TrashFurniture>();
  ASSERT_NE(trash, nullptr);
  // The filter value -1 lets furniture of any kind through.
  EXPECT_EQ(trash->kind_filter, -1);
  EXPECT_TRUE(trash->target_y_is_approximation);
  // The packed position holds y in bits 16 to 31. The shift brings it to the bottom and the cast
  // drops what lies above, so a raw value ending in 0x12345678 gives 0x1234.
  const auto y = static_cast<std::int16_t>(e.position_raw() >> 16);
  EXPECT_EQ(trash->target_y, entity_collision_state::RetailRuntimeValue<std::int16_t>::known(y));
  // A type-30 actor whose chain is not its own ten limbs declines every class.
  (*e.sub_h_runtime.known_value())->nodes.resize(4);
  EXPECT_FALSE(native_type30::Type30Profile::publish_acquiring(e, w.metadata(30), program, *context, w.random));
}

// The opening world prepares its type-30 and type-33 actors itself; the
// family's birth alone makes them its members, whom the family's tick then
// takes as family-born actors.
TEST(GroundFamilyBirth, TheOpeningWorldsType30ActorsAreBornAsFamilyMembers) {
  namespace gfb = entity::ground_family_births;
  struct Case { std::uint32_t type; std::uint8_t slot; std::size_t limbs; };
  constexpr Case CASES[] = {{30, 0, 10}, {33, 1, 4}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    // The place differs from the default x of 100, so a birth that put the actor back there would
    // show in the position check below.
    entity::Entity e = w.prepared(1, c.type, 4, 120.0f, 90.0f);
    const std::uint64_t placed = e.position_raw();
    // Id and spawn index repeat the values the entity was prepared with; the spawn index 4 comes
    // back as the runtime's `origin`.
    const entity::Intro2Type30Birth birth{
        .kl_components = {}, .frame_token = w.store.actor_lease(1), .entity_id = 1, .spawn_index = 4, .steering = {}};
    const auto born = gfb::publish_opening_type30(e, w.metadata(c.type), birth, w.random);
    ASSERT_TRUE(born) << c.type << ": " << born.error();
    ASSERT_TRUE(e.type30_runtime) << c.type;
    EXPECT_EQ(e.type30_runtime->slot, c.slot);
    EXPECT_EQ(e.type30_runtime->origin, 4u);
    EXPECT_EQ(e.position_raw(), placed) << c.type << ": the construction's place";
    const auto* chain = e.sub_h_runtime.known_value();
    ASSERT_TRUE(chain != nullptr && chain->has_value()) << c.type;
    EXPECT_EQ((*chain)->nodes.size(), c.limbs);
    EXPECT_NE(e.actor_task_state(ActorTaskSlot::Primary), nullptr) << c.type << ": its first behaviour's tasks";
    // Adoption looks the actor up in the store by id. The move empties `e`, so everything read
    // from it has to be checked above.
    w.store.append_live_entity(std::move(e));
    const auto owner = native_type30::adopt_type30_family(w.store, 1);
    ASSERT_TRUE(owner) << c.type << ": " << native_ground_actor::debug_text(owner.error());
    EXPECT_EQ(owner->slot, c.slot);
    EXPECT_TRUE(owner->native_frame);
  }
  // Another type is none of the family's.
  testkit::GroundFamilyWorld w;
  entity::Entity e = w.prepared(1, 31, 4);
  const entity::Intro2Type30Birth birth{
      .kl_components = {}, .frame_token = w.store.actor_lease(1), .entity_id = 1, .spawn_index = 4, .steering = {}};
  const auto refused = gfb::publish_opening_type30(e, w.metadata(31), birth, w.random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Identity");
  // A refusal must not leave a family state behind, since that state is what marks an actor as a
  // member.
  EXPECT_FALSE(e.type30_runtime);
}

// A hive's type-76 or type-77 child: its record is checked as its member's,
// it is born on the body the hive placed, and the scheduler takes it as that
// member.
TEST(GroundFamilyBirth, AHivesType76FamilyChildIsBornAndAdoptedAsItsMember) {
  namespace gfb = entity::ground_family_births;
  constexpr std::uint32_t ID = 9;
  struct Case { std::uint32_t type; std::uint8_t member; };
  constexpr Case CASES[] = {{76, 0}, {77, 1}};
  for (const Case& c : CASES) {
    testkit::GroundFamilyWorld w;
    // `nullopt` means that the record fits the member; otherwise the result is the refusal's text.
    EXPECT_EQ(gfb::authenticate_play_ground_metadata(entity::PlayBirthFamily::Type76Family, w.metadata(c.type), c.member),
              std::nullopt)
        << c.type;
    const std::uint32_t other = c.type == 76 ? 77 : 76;
    EXPECT_EQ(gfb::authenticate_play_ground_metadata(entity::PlayBirthFamily::Type76Family, w.metadata(other), c.member),
              std::optional<std::string>("Metadata"))
        << c.type << ": the other member's record";

    // A hive's child has no spawn index, unlike the authored actors in the tests above.
    entity::Entity body = w.prepared(ID, c.type, std::nullopt);
    std::uint8_t sub_d_slots = 0;
    const entity::PlayFamilyBirth birth = w.play_birth(entity::PlayBirthFamily::Type76Family, c.member, body, c.type);
    const auto born = gfb::publish_play_ground_birth(birth, {w.random, sub_d_slots, nullptr});
    ASSERT_TRUE(born) << c.type << ": " << born.error();
    ASSERT_TRUE(body.type76_runtime) << c.type;
    // The comparison on the right is a truth value, so the slot must be 0 for type 76 and 1 for
    // type 77.
    EXPECT_EQ(body.type76_runtime->slot, c.member == 1);
    EXPECT_NE(body.actor_task_state(ActorTaskSlot::Primary), nullptr) << c.type;
    w.store.append_live_entity(std::move(body));

    // The owner is worked out from the hive's route, the actor's lease and its id, and needs the
    // body to be in the store already.
    const auto owner = specialized_actor_task_production::hive::owner_of_hive_birth(
        {entity::hive_child::HiveRoute::Type76Family, w.store.actor_lease(ID), ID}, w.store);
    const auto* record = owner.get_if<specialized_actor_task_production::SpecializedActorTaskFamily::NativeType76Family>();
    ASSERT_NE(record, nullptr) << c.type;
    EXPECT_EQ(record->slot, c.member) << c.type;
    const auto adopted = native_type76::adopt_type76_family(w.store, ID);
    ASSERT_TRUE(adopted) << c.type;
    // The owner from the hive's route and the one from the family's own adoption must agree in
    // every compared field, or the scheduler would treat a child differently depending on how it
    // was taken in.
    EXPECT_EQ(*record, *adopted) << c.type;
  }
}

// An outside pass (a particle's hit, a blast, a contact) may change a family's
// member only while the scheduler holds the owner its adoption gives: the
// family's entry says the actor carries the family's state, so custody is not
// asked of it as of a person.
TEST(GroundFamilyCustody, AnOutsidePassTakesABornMemberWithItsAdoptedOwner) {
  namespace sat = specialized_actor_task_production;
  constexpr std::uint32_t ID = 1;
  for (const std::uint32_t type : {12u, 127u, 31u, 73u, 109u, 76u, 77u, 30u, 33u}) {
    for (const bool adopted : {true, false}) {
      SCOPED_TRACE(testing::Message() << type << (adopted ? " adopted" : " without an owner"));
      testkit::GroundFamilyWorld w;
      entity::Entity e = w.prepared(ID, type, 4);
      const auto receipt = born(w, e);
      ASSERT_TRUE(receipt) << debug_text(receipt.error());
      w.store.append_live_entity(std::move(e));
      sat::SpecializedActorTaskScheduler scheduler;
      if (adopted) {
        // All four adoptions run whatever the type is. Exactly one owner afterwards shows that the
        // actor's own family took it and the others passed it over.
        scheduler.adopt_type12_family(w.store);
        scheduler.adopt_type31_family(w.store);
        scheduler.adopt_type76_family(w.store);
        scheduler.adopt_type30(w.store);
        ASSERT_EQ(scheduler.owners.size(), 1u);
      }
      // Without an owner the answer must be false even though the actor was born properly: the
      // birth alone does not give an outside pass the right to change it.
      EXPECT_EQ(sat::prepare_intro2_radial_actor_mutation(scheduler.owners, w.store, ID), adopted);
    }
  }
}

}  // namespace qel_game::ground_family_birth::ground_family_birth_test
