/*
 * Runs the factory output functions against a small hand-built store: a factory with id 2, one
 * type's metadata and doubles for the worker and family services. A test appends an output, checks
 * its handle, its place in the store and how far the random generator moved, then links it to the
 * factory. Handles are predictable because the store fixes both the lease word and the next id, so
 * the first output is id 10 under lease 5. The refusal cases matter as much as the successes,
 * since they pin what is still used up when nothing is built.
 */
#include "qel_game/population/factory_outputs.hpp"

#include <gtest/gtest.h>

#include "qel_formats/collision.hpp"
#include "testkit/doubles/family_services.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/doubles/native_worker.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::factory_outputs_test {
namespace {

using qel_formats::world_random::WorldRandom;

// The first output's handle is the lease above the id: 5 << 32 | 10, or 21474836490.
constexpr std::uint32_t FACTORY_ID = 2;
constexpr std::uint32_t LEASE = 5;
const FactoryProductionEntityVersion FACTORY{FACTORY_ID, 0x1234, 7};

// The spec is written to bytes and parsed back, so the metadata comes through the collision parser
// instead of being filled in by hand. One entry is written, hence entry 0.
EntityTypeRuntimeMetadata metadata_of_entry(const testkit::CollisionSpec& e) {
  const auto parsed = qel_formats::collision::parse_collision(testkit::CollisionWriter().entry(e).section().payload);
  return EntityTypeRuntimeMetadata::from_section12(parsed->entries.at(0));
}

// Each row of the table is a weight rule, a weight and a behaviour class: {1, 10, 23} is an
// always-weighing row of weight 10 for class 23.
testkit::CollisionSpec table_spec(std::vector<std::array<std::uint32_t, 3>> choices) {
  testkit::CollisionSpec spec;
  spec.component('A', testkit::propulsion_component(1000, 0, 0));
  spec.component('D', testkit::steering_component(7, 0, 0));
  spec.trailer = std::move(choices);
  return spec;
}

// A store with a factory (id 2) and `spec` as the record of type `type`.
EntityManager factory_store(std::uint32_t type, const testkit::CollisionSpec& spec) {
  EntityManager m;
  // The table holds at least 62 types, so index 61 exists whatever type is asked for; type 79
  // gives 80 blank records and type 116 gives 117.
  m.type_metadata.assign(std::max<std::size_t>(type + 1, 62), EntityTypeRuntimeMetadata::blank({}));
  m.type_metadata[type] = metadata_of_entry(spec);
  m.lease_high_word = LEASE;
  // Outputs start at id 10, well clear of the factory's id 2.
  m.next_entity_id = 10;
  m.native_allocation = true;
  Entity factory = Entity::unresolved_port_entity(FACTORY_ID, 5, 66, 66);
  factory.factory_production = FactoryProductionRecord{};
  m.append_live_entity(factory);
  return m;
}

// Packs x into the low half and y into the high half of one word: the default place gives
// 0x00402000, with z apart as 0x3000. The cast of y to 16 unsigned bits keeps a negative height
// from spilling over x.
FactoryOutputDescriptor output_of(std::uint32_t type, RawPosition at = {0x2000, 64, 0x3000}) {
  return {type, 0, std::uint32_t{at.x} | std::uint32_t{static_cast<std::uint16_t>(at.y)} << 16, at.z, 0};
}

TEST(FactoryPickup, OnlyTheFirstAlwaysEntryOfAPickupTableGivesAPickup) {
  struct Case {
    const char* name;
    std::vector<std::array<std::uint32_t, 3>> table;
    bool built;
    int draws;
  };
  // The draws column separates two refusals: a table holding a kind-3 row is turned down before
  // the generator moves, while a zero weight, an empty table or a wrong class is found out after
  // one step.
  const Case cases[] = {
      {"one always entry of class 23", {{1, 10, 23}}, true, 1},
      {"a first entry of weight 0", {{1, 0, 23}, {1, 5, 23}}, false, 1},
      {"a kind-3 entry", {{1, 10, 23}, {3, 10, 23}}, false, 0},
      {"an empty table", {}, false, 1},
      {"another class", {{1, 10, 6}}, false, 1},
  };
  for (const Case& c : cases) {
    EntityManager m = factory_store(61, table_spec(c.table));
    testkit::NativeWorkerServicesDouble services;
    FamilyServicesDouble families;
    WorldRandom random{99};
    std::uint8_t counter = 0;
    const auto handle = append_factory_pickup(m, FACTORY, output_of(61), {random, counter}, families, services);
    // A second generator with the same seed is stepped the expected number of times, so equal
    // states prove the number of draws.
    WorldRandom expected{99};
    for (int i = 0; i < c.draws; ++i) expected.next();
    EXPECT_EQ(random.state, expected.state) << c.name << " left the generator at " << random.state;
    EXPECT_EQ(m.allocation_counter, 1) << c.name;  // the slot is taken before the draw
    if (!c.built) {
      EXPECT_FALSE(handle.has_value()) << c.name;
      EXPECT_EQ(m.entities().size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(handle, std::optional<std::uint64_t>{std::uint64_t{LEASE} << 32 | 10}) << c.name;
    const Entity& pickup = m.entities().back();
    EXPECT_EQ(pickup.id, 10u);
    EXPECT_EQ(m.next_entity_id, 11u);
    // Raw coordinates are in 1/256 units: 0x2000 is 8192 / 256 = 32, 64 / 256 = 0.25 and 0x3000 is
    // 12288 / 256 = 48.
    EXPECT_EQ(pickup.position, (std::array<float, 3>{32.0f, 0.25f, 48.0f}));
    // The pickup keeps the upper 16 bits of the generator's state after its single draw.
    EXPECT_EQ(pickup.factory_pickup_origin->draw_word, static_cast<std::uint16_t>(random.state >> 16));
    EXPECT_EQ(pickup.owner_link, (OwnerLink{OwnerLink::UNLINKED, 0}));

    // Handle and id must name the same pickup; a handle one too high is refused although the id is
    // right, and the link after it still succeeds.
    EXPECT_FALSE(link_factory_pickup_owner(m, *handle + 1, 10, FACTORY, services));
    EXPECT_TRUE(link_factory_pickup_owner(m, *handle, 10, FACTORY, services));
    EXPECT_EQ(m.entities().back().owner_link, (OwnerLink{OwnerLink::LINKED, FACTORY_ID}));
    EXPECT_FALSE(link_factory_pickup_owner(m, *handle, 10, FACTORY, services));
  }
}

TEST(FactoryPickup, AFactoryThatMovedOnGetsNothing) {
  EntityManager m = factory_store(61, table_spec({{1, 10, 23}}));
  testkit::NativeWorkerServicesDouble services;
  FamilyServicesDouble families;
  WorldRandom random{99};
  std::uint8_t counter = 0;
  const auto handle = append_factory_pickup(m, FACTORY, output_of(61), {random, counter}, families, services);
  ASSERT_TRUE(handle.has_value());
  // The double now reports the factory as having moved on, so both the link of an existing pickup
  // and a new append are refused.
  services.moved_on = {FACTORY_ID};
  EXPECT_FALSE(link_factory_pickup_owner(m, *handle, 10, FACTORY, services));
  EXPECT_FALSE(append_factory_pickup(m, FACTORY, output_of(61), {random, counter}, families, services).has_value());
  // Only type 61 is a pickup; nothing is drawn for another.
  services.moved_on.clear();
  const std::uint32_t before = random.state;
  EXPECT_FALSE(append_factory_pickup(m, FACTORY, output_of(62), {random, counter}, families, services).has_value());
  EXPECT_EQ(random.state, before);
}

TEST(FactoryConvertedOutput, WorkersAndDiversAreAcceptedOtherTypesNot) {
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  struct Case {
    std::uint32_t type;
    std::uint32_t reserved;
    std::vector<std::array<std::uint32_t, 3>> table;
    bool built;
    std::uint32_t surface_bits;  // of the built output, above the sea at 0
  };
  // Columns are type, reserved word, table, whether it is built, and the surface bits. Type 80
  // fails on its type alone and the first refused type 8 on its reserved word, since their tables
  // are ones that pass elsewhere.
  const Case cases[] = {
      {8, 0, {{1, 1, 6}}, true, 0x400000}, {79, 0, {{1, 1, 54}}, true, 0x400000}, {116, 0, {{1, 1, 6}}, true, 0x400000},
      {7, 0, {{1, 1, 6}}, true, 0x400000}, {80, 0, {{1, 1, 6}}, false, 0},        {8, 1, {{1, 1, 6}}, false, 0},
      {8, 0, {{13, 1, 6}}, false, 0},  // weighs only while a free job lies nearby
      {8, 0, {{1, 1, 10}}, false, 0},  // not a worker's first task
  };
  for (const Case& c : cases) {
    EntityManager m = factory_store(c.type, table_spec(c.table));
    testkit::NativeWorkerServicesDouble services;
    WorldRandom random{5};
    std::uint8_t counter = 0;
    FactoryOutputDescriptor output = output_of(c.type);
    output.reserved = c.reserved;
    const auto handle = append_factory_converted_output(m, FACTORY, output, 0, terrain, {random, counter}, services);
    EXPECT_EQ(handle.has_value(), c.built) << c.type;
    if (!handle) continue;
    EXPECT_EQ(*handle, std::uint64_t{LEASE} << 32 | 10) << c.type;
    const Entity& e = m.entities().back();
    EXPECT_EQ(e.entity_type, c.type);
    // The mask picks bits 21 and 22; on this flat ground only bit 22 is set.
    EXPECT_EQ(e.state_flags.value & 0x600000, c.surface_bits) << c.type;
    ASSERT_EQ(m.factory_converted_outputs.size(), 1u);
    EXPECT_EQ(m.factory_converted_outputs[0].entity_id, 10u);
    // The factory is recorded with the output at the append, before the owner link is made.
    EXPECT_EQ(m.factory_converted_outputs[0].factory, FACTORY);

    EXPECT_TRUE(link_factory_converted_output_owner(m, *handle, 10, FACTORY, services)) << c.type;
    EXPECT_EQ(m.entities().back().owner_link, (OwnerLink{OwnerLink::LINKED, FACTORY_ID}));
    EXPECT_FALSE(link_factory_converted_output_owner(m, *handle, 10, FACTORY, services)) << c.type;
  }
}

TEST(FactoryConvertedOutput, AFreeJobNearbyLetsAFreeJobEntryWeigh) {
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  EntityManager m = factory_store(8, table_spec({{13, 1, 54}}));
  testkit::NativeWorkerServicesDouble services;
  // The same rule-13 row is tried with two answers of the double: it weighs when nothing decisive
  // is near and a job is free, and not when a closed job is near.
  services.nearby = {JobNearby::Kind::NothingDecisive, 0, true};
  WorldRandom random{5};
  std::uint8_t counter = 0;
  EXPECT_TRUE(append_factory_converted_output(m, FACTORY, output_of(8), 0, terrain, {random, counter}, services));
  services.nearby = {JobNearby::Kind::ClosedJob, 2, true};
  EXPECT_FALSE(append_factory_converted_output(m, FACTORY, output_of(8), 0, terrain, {random, counter}, services));
}

TEST(FactoryMaterialiser, DeliversAConvertedOutputOnce) {
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  EntityManager m = factory_store(93, table_spec({{1, 4, 30}}));
  // The store needs both records, type 93 for the materialiser and type 8 for the worker it
  // delivers.
  m.type_metadata[8] = metadata_of_entry(table_spec({{1, 1, 6}}));
  testkit::NativeWorkerServicesDouble services;
  services.materialiser_program = entity_behavior::behavior_program(30);
  WorldRandom random{5};
  std::uint8_t counter = 0;

  // A word after the type other than 0 touches nothing.
  FactoryOutputDescriptor odd = output_of(93);
  odd.reserved = 1;
  EXPECT_FALSE(append_factory_output_materialiser(m, FACTORY, odd, terrain, {random, counter}, services));
  EXPECT_EQ(random.state, 5u);
  EXPECT_EQ(m.allocation_counter, 0);

  const auto worker =
      append_factory_converted_output(m, FACTORY, output_of(8), 0, terrain, {random, counter}, services);
  ASSERT_TRUE(worker.has_value());
  const auto materialiser =
      append_factory_output_materialiser(m, FACTORY, output_of(93), terrain, {random, counter}, services);
  // The worker took id 10, so the materialiser is id 11.
  ASSERT_EQ(materialiser, std::optional<std::uint64_t>{std::uint64_t{LEASE} << 32 | 11});
  ASSERT_EQ(m.factory_output_materialisers.size(), 1u);
  EXPECT_EQ(m.factory_output_materialisers[0].entity_id, 11u);
  EXPECT_EQ(m.entities().back().entity_type, 93u);

  // The materialiser is offered as its own output and is refused, as it is no converted output.
  EXPECT_FALSE(link_factory_materialiser_output(m, *materialiser, 11, *materialiser, 11, {random, counter}, services));
  services.attach = false;
  EXPECT_FALSE(link_factory_materialiser_output(m, *materialiser, 11, *worker, 10, {random, counter}, services));
  services.attach = true;
  EXPECT_TRUE(link_factory_materialiser_output(m, *materialiser, 11, *worker, 10, {random, counter}, services));
  // One plan, output type 8, output 10, materialiser 11: the two refused attempts committed
  // nothing.
  EXPECT_EQ(services.committed, (std::vector<MaterialiserAttachPlan>{{8, 10, 11}}));

  // An unusable materialiser delivers nothing.
  m.factory_output_materialisers[0].publication_tag = FactoryMaterialiserRecord::UNUSABLE;
  EXPECT_FALSE(link_factory_materialiser_output(m, *materialiser, 11, *worker, 10, {random, counter}, services));
}

TEST(FactoryScientistDestroy, QueuedOnceWithItsFlagWords) {
  EntityManager m;
  Entity scientist = Entity::unresolved_port_entity(3, 5, 8, 8);
  // Bits 17, 18 and 2 are set, and bit 19 is known to be clear.
  scientist.state_flags = {0x00060004, 0x000E0004};
  m.append_live_entity(scientist);
  testkit::NativeWorkerServicesDouble services;
  EXPECT_FALSE(queue_factory_scientist_destroy(m, 4, services));
  EXPECT_TRUE(queue_factory_scientist_destroy(m, 3, services));
  const RetailStateWord absorbed = m.entities()[0].state_flags;
  EXPECT_EQ(absorbed.known_mask, 0x001E0004u);
  // Queueing sets bit 20 and makes it known, clears bits 17 and 18, and leaves bit 2 alone:
  // 0x00060004 becomes 0x00100004.
  EXPECT_EQ(absorbed.value, 0x00100004u);
  EXPECT_FALSE(queue_factory_scientist_destroy(m, 3, services));
  EXPECT_EQ(m.factory_scientist_queue, std::vector<std::uint32_t>{3});
  EXPECT_EQ(m.entities()[0].state_flags, absorbed);
}

}  // namespace
}  // namespace qel_game::entity::factory_outputs_test
