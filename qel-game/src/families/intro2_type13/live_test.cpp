/*
 * Tests the birth and the metadata checks of a type-13 gunner with GoogleTest. A test builds a
 * type table from the test record, changed or not, prepares an entity against entry 13 and then
 * calls a publishing or checking function. Seeds are fixed, and the number of draws is measured by
 * replaying the seed, so the tests pin what a path consumes as well as what it returns. Changes to
 * the record go in before the table is built, changes to the body after the entity is prepared.
 */
#include "qel_game/families/intro2_type13/live.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/metadata.hpp"
#include "qel_game/families/intro2_type13/world.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/type13_type.hpp"

namespace qel_game::intro2_type13::live_test {

using entity::Entity;
using testkit::CollisionSpec;
using PubKind = Intro2Type13PublicationError::Kind;
using SelKind = Type13SelectionError::Kind;
using CE = Type13ConstructorError;

// The type table with type 13's own record (or a changed copy of it).
std::vector<ecs::EntityTypeRuntimeMetadata> type_table(const std::function<void(CollisionSpec&)>& change = {}) {
  // The record is taken by value, so a change stays local to the table being built. An empty
  // function tests false and leaves the record as it is.
  CollisionSpec record = testkit::type13_collision_type();
  if (change) change(record);
  return entity::test_world::authored_types(14, {{TYPE13, record}});
}

// The opening world's gunner as its construction leaves it, at raw (x, y, z).
Entity opening_gunner(std::uint16_t x = 0xB300, std::uint16_t y = 0x0200, std::uint16_t z = 0x2800) {
  Entity e;
  e.id = 40;
  e.entity_type = TYPE13;
  e.authored_spawn_index = 0;
  e.model_slots.fill(TYPE13_MODEL);
  e.active_model = TYPE13_MODEL;
  // The three raw coordinates share one word, 16 bits each with x lowest: the defaults give
  // 0x28000200B300. They are widened to 64 bits before shifting, because a promoted 16-bit value
  // is too narrow for a shift by 32.
  e.set_position_raw(std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32);
  e.state_flags = {0, 0x5000};
  return e;
}

// Replays the generator from the seed until its state equals the end state, and returns the steps
// that took. The state is compared before each step, so an untouched generator gives 0 and up to
// 15 draws are recognised. Beyond that the result is 99, which no case expects.
std::uint32_t draws_between(std::uint32_t seed, std::uint32_t end) {
  qel_formats::world_random::WorldRandom r{seed};
  for (std::uint32_t n = 0; n < 16; ++n) {
    if (r.state == end) return n;
    r.next();
  }
  return 99;
}

TEST(Type13Births, TheDrawPicksTheClassAndCountsItsDraws) {
  struct Case {
    std::uint32_t seed;
    std::uint16_t x;
    std::optional<std::uint32_t> countdown;  // the birth reset's
    std::optional<std::uint32_t> choice;     // the second draw
    // Left empty when the birth must be refused, and the loop below branches on that.
    std::optional<std::uint32_t> behavior_class;
    std::uint32_t draws;
  };
  // The second draws 0x3FFFFFFF and 0x40000000 are neighbours, so the first two cases pin the
  // boundary between class 5 and class 7 from both sides. The class 7 birth also takes one draw
  // more.
  const Case cases[] = {
      {0x6328849D, 0xB300, 239, 0x3FFFFFFF, 5, 3},
      {0x43882AD6, 0xB300, std::nullopt, 0x40000000, 7, 4},
      // One raw unit off the opening place: refused before any draw.
      {0x6328849D, 0xB301, std::nullopt, std::nullopt, std::nullopt, 0},
  };
  const auto table = type_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.seed << " x " << c.x);
    Entity e = opening_gunner(c.x);
    prepare_type13_construction(e, table[TYPE13]);
    qel_formats::world_random::WorldRandom random{c.seed};
    if (c.choice) {
      // A second generator replays the seed, so checking the choice does not advance the one whose
      // end state is measured below. Its first draw belongs to the birth reset and is dropped.
      qel_formats::world_random::WorldRandom two{c.seed};
      two.next();
      EXPECT_EQ(two.next(), *c.choice);
    }
    const auto born = publish_intro2_type13(e, table[TYPE13], random);
    EXPECT_EQ(draws_between(c.seed, random.state), c.draws);
    if (!c.behavior_class) {
      // A failed ASSERT leaves the whole test function, not just this case, so the cases after it
      // do not run.
      ASSERT_FALSE(born);
      EXPECT_EQ(born.error().kind, PubKind::EntityIdentityMismatch);
      EXPECT_FALSE(e.intro2_type13);
      continue;
    }
    ASSERT_TRUE(born) << debug_text(born.error());
    const auto* initial = e.initial_behavior.known_value();
    // Both levels are tested before the double dereference below: the behaviour may be unresolved,
    // and a resolved one may still hold nothing.
    ASSERT_TRUE(initial && *initial);
    EXPECT_EQ((*initial)->program->class_id, *c.behavior_class);
    if (c.countdown) {
      EXPECT_EQ(e.intro2_type13->sub_g->lift_half, 0x5000);
    }
    // Reads the graph back from the entity alone, which shows that the publication left enough
    // there to recognise it by.
    const auto graph = adopt_published(e);
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->graph, *c.behavior_class == 5 ? Type13PublishedGraph::Class5Aimless : Type13PublishedGraph::B6c0);
  }
  // The birth reset's countdown of the first seed: 200 + (first draw >> 24).
  qel_formats::world_random::WorldRandom first{0x6328849D};
  // The shift keeps the top byte of a 32-bit draw, so the countdown lies between 200 and 455. Here
  // 239 means that the top byte is 0x27, or 39.
  EXPECT_EQ(200 + (first.next() >> 24), 239u);
}

// Publishes the same entity twice without preparing it again. The second refusal comes from the
// constructor, unlike the "a published body" case further down, where an allocation handle set by
// hand gives AlreadyPublished.
TEST(Type13Births, ASecondPublicationIsRefused) {
  const auto table = type_table();
  Entity e = opening_gunner();
  prepare_type13_construction(e, table[TYPE13]);
  qel_formats::world_random::WorldRandom random{1};
  ASSERT_TRUE(publish_intro2_type13(e, table[TYPE13], random));
  const auto again = publish_intro2_type13(e, table[TYPE13], random);
  ASSERT_FALSE(again);
  EXPECT_EQ(debug_text(again.error()), "Constructor(CurrentBehaviorContextAlreadyResolved)");
}

// Each refusal of the publication itself, from one changed fact of the body
// or its record; the flight runtime's reset and the choice are drawn first,
// except when there is no flight runtime to reset.
TEST(Type13Births, EachPublicationRefusalHasItsError) {
  struct Case {
    const char* name;
    std::function<void(CollisionSpec&)> record;
    std::function<void(Entity&)> body;
    std::string error;
    // Draws already consumed when the refusal comes: one for the reset and one for the choice, or
    // none if the reset cannot run.
    std::uint32_t draws;
  };
  const auto keep_record = [](CollisionSpec&) {};
  const Case cases[] = {
      {"no flight runtime", keep_record, [](Entity& e) { e.intro2_type13 = Type13Body{}; }, "SubGRuntimeUnavailable",
       0},
      {"a dead body", keep_record, [](Entity& e) { e.live = 0; }, "Constructor(EntityInactive)", 2},
      {"another type", keep_record, [](Entity& e) { e.entity_type = 12; }, "Constructor(UnexpectedEntityType(12))", 2},
      {"an unresolved box", keep_record, [](Entity& e) { e.actor_common_axis = {}; },
       "Constructor(ActorCommonAxisDescriptorUnresolved)", 2},
      {"a record with a component more",
       [](CollisionSpec& e) { e.component('A', std::vector<std::uint8_t>(12, 0)); }, [](Entity&) {},
       "Constructor(UnexpectedComponentTopology)", 2},
  };
  constexpr std::uint32_t SEED = 0x6328849D;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = type_table(c.record);
    Entity e = opening_gunner();
    prepare_type13_construction(e, table[TYPE13]);
    // The function is called without a test for emptiness, and an empty std::function would throw,
    // so cases that leave the body alone pass a lambda that does nothing.
    c.body(e);
    // Saved after the case's own change, so the comparison at the end sees only what the
    // publication did.
    const auto pending = e.initial_behavior;
    qel_formats::world_random::WorldRandom random{SEED};
    // Calls the inner publishing step directly, past the birth check. That is why an unresolved
    // box shows up here as a constructor error, while authenticate_type13_birth reports the same
    // body as ComponentStorage.
    const auto published = publish_birth(e, table[TYPE13], Type13SubDBirthBlock{}, random);
    ASSERT_FALSE(published);
    EXPECT_EQ(debug_text(published.error()), c.error);
    EXPECT_EQ(draws_between(SEED, random.state), c.draws);
    EXPECT_TRUE(e.initial_behavior == pending) << "no behaviour is committed";
  }
}

// Each failure of the metadata check, from one changed value of the record.
TEST(Type13Metadata, EachCheckRefusesItsValue) {
  using F = Type13MetadataFailure;
  struct Case {
    const char* name;
    std::function<void(CollisionSpec&)> change;
    // Empty means that the check must pass.
    std::optional<F> failure;
    // What the record's writer cannot leave out, changed in the loaded record.
    std::function<void(ecs::EntityTypeRuntimeMetadata&)> loaded = {};
  };
  using Payloads = ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>;
  // Each bad case departs from the good record in one respect, so the checks ahead of the one
  // under test still pass. The radius and the filter are each off by one, 6401 for 6400 and 3076
  // for 3077. The blank flight record has the full 104 bytes, so its content is refused and not
  // its length.
  const Case cases[] = {
      {"the record", {}, std::nullopt},
      {"search radius", [](CollisionSpec& e) { e.u32_at(testkit::type13_type_offsets::SEARCH_RADIUS, 6401); },
       F::UnexpectedMetadataCommonAxis},
      {"search filter", [](CollisionSpec& e) { e.u32_at(testkit::type13_type_offsets::SEARCH_FILTER, 3076); },
       F::UnexpectedMetadataCommonAxis},
      {"a component more", [](CollisionSpec& e) { e.component('A', std::vector<std::uint8_t>(12, 0)); },
       F::UnexpectedComponentTopology},
      {"no flight record", [](CollisionSpec& e) { e.components.erase('G'); }, F::UnexpectedComponentTopology},
      {"a blank flight record", [](CollisionSpec& e) { e.component('G', std::vector<std::uint8_t>(104, 0)); },
       F::UnexpectedSubGPayload},
      {"another flight record", [](CollisionSpec& e) { e.components['G'][4] = 101; }, F::UnexpectedSubGPayload},
      {"an unresolved topology", {}, F::ComponentTopologyUnresolved,
       [](ecs::EntityTypeRuntimeMetadata& m) { m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::unresolved(); }},
      {"unresolved mover records", {}, F::SubGPayloadUnresolved,
       [](ecs::EntityTypeRuntimeMetadata& m) { m.gkl_payloads = Payloads::unresolved(); }},
      {"mover records without the flight record", {}, F::SubGPayloadAbsent,
       [](ecs::EntityTypeRuntimeMetadata& m) {
         // Edits a copy and stores it as known, which keeps "resolved but without a flight record"
         // apart from "unresolved". The two have different failures.
         ecs::CommonMoverGklPayloads payloads = *m.gkl_payloads.known_value();
         payloads.sub_g.reset();
         m.gkl_payloads = Payloads::known(payloads);
       }},
  };
  for (const Case& c : cases) {
    auto table = type_table(c.change);
    if (c.loaded) c.loaded(table[TYPE13]);
    const auto checked = authenticate_type13_metadata(&table[TYPE13]);
    if (!c.failure) {
      EXPECT_TRUE(checked) << c.name;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), *c.failure) << c.name;
    }
  }
  // The null pointer is tested apart, since the cases above all work on a loaded entry.
  EXPECT_EQ(authenticate_type13_metadata(nullptr).error(), F::MissingTypeRecord);
}

// Each refusal of the birth checks and of the initializer, none of which
// draws or changes the body.
TEST(Type13Births, EachRefusalComesBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<void(CollisionSpec&)> record;
    std::function<void(Entity&)> body;
    std::string error;
  };
  const auto keep_record = [](CollisionSpec&) {};
  const auto keep_body = [](Entity&) {};
  // The mass, the steering and the unresolved box share the error ComponentStorage, so its text
  // alone does not tell which of them was refused.
  const Case cases[] = {
      {"a model slot", keep_record, [](Entity& e) { e.model_slots[2] = 290; }, "UnexpectedModel"},
      {"the active model", keep_record, [](Entity& e) { e.active_model.reset(); }, "UnexpectedModel"},
      {"the choices", [](CollisionSpec& e) { e.trailer = {{1, 1, 5}, {1, 2, 7}}; }, keep_body,
       "Selection(UnexpectedBehaviorChoices)"},
      {"the rule reference", [](CollisionSpec& e) { e.u32_at(testkit::type13_type_offsets::RULE_REFERENCE, 4); },
       keep_body, "Selection(UnexpectedBehaviorRuleRef(4))"},
      {"the alternate class", [](CollisionSpec& e) { e.u32_at(testkit::type13_type_offsets::ALTERNATE_CLASS, 2); },
       keep_body, "Selection(UnexpectedAlternateBehaviorClass(2))"},
      {"the mass", [](CollisionSpec& e) { e.u16_at(testkit::type13_type_offsets::MASS, 99); }, keep_body,
       "ComponentStorage"},
      {"the steering", [](CollisionSpec& e) { e.components['D'][5] = 1; }, keep_body, "ComponentStorage"},
      {"a published body", keep_record,
       [](Entity& e) {
         Type13Body body;
         body.allocation = Type13AllocationHandle{1, e.id};
         e.intro2_type13 = body;
       },
       "AlreadyPublished"},
      {"an unresolved box", keep_record, [](Entity& e) { e.actor_common_axis = {}; }, "ComponentStorage"},
  };
  for (const Case& c : cases) {
    const auto table = type_table(c.record);
    Entity e = opening_gunner();
    prepare_type13_construction(e, table[TYPE13]);
    c.body(e);
    // This check is given no generator, so a refusal here cannot cost a draw.
    const auto checked = authenticate_type13_birth(e, table[TYPE13]);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(debug_text(checked.error()), c.error) << c.name;
  }
}

TEST(Type13Births, AnAuthoredGunnerIsPublishedUnderItsLease) {
  auto table = type_table();
  Entity e = opening_gunner(0x4000, 0x0800, 0x4000);
  e.authored_spawn_index = 13;
  prepare_type13_construction(e, table[TYPE13]);
  qel_formats::world_random::WorldRandom random{7};
  // The lease carries 9 in its upper 32 bits and the entity id 40 in its lower ones. The request
  // refers to e itself: the publication is read back from e further down.
  const AuthoredType13Request request{.lease = std::uint64_t{9} << 32 | 40,
                                      .entity_id = 40,
                                      .entity = e,
                                      .metadata = table[TYPE13],
                                      .spawn_index = 13,
                                      .spawn_type = 13,
                                      .spawn_position_raw = e.position_raw(),
                                      .surface_bits = 0x400000,
                                      .steering = type13_steering()};
  // A surface word outside 0x600000 is refused before any draw.
  AuthoredType13Request wet = request;
  wet.surface_bits = 0x800000;
  EXPECT_EQ(publish_authored_type13(wet, random).error().kind, PubKind::ComponentStorage);
  EXPECT_EQ(random.state, 7u);
  const auto published = publish_authored_type13(request, random);
  ASSERT_TRUE(published) << debug_text(published.error());
  EXPECT_EQ(*published, 13u);
  ASSERT_TRUE(e.intro2_type13->allocation);
  EXPECT_EQ(e.intro2_type13->allocation->lease, request.lease);

  entity::EntityManager store;
  store.type_metadata = table;
  // Must equal the upper half of the lease for the handle to authenticate. Raising it to 10 below
  // makes the same handle stale, with the entity unchanged.
  store.lease_high_word = 9;
  store.append_live_entity(e);
  EXPECT_TRUE(type13_manager_allocation_authenticates(store, 40));
  store.lease_high_word = 10;  // a handle of an older generation
  EXPECT_FALSE(type13_manager_allocation_authenticates(store, 40));
}

}  // namespace qel_game::intro2_type13::live_test
