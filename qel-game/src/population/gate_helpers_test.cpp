/*
 * Checks gate helpers from terrain scan to cleanup, on small hand-built worlds. Markers are
 * collected from a grid with warp objects in two cells, helpers are built on them, and the cleanup
 * runs separately on actors placed by hand. Building is tried first with a services double, whose
 * class-0 error can be set, then with the shipped services, which check the type-111 metadata
 * themselves. Positions appear both as floats and as raw units, 256 raw units to one world unit.
 */
#include "qel_game/population/gate_helpers.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "testkit/class0_types.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::gate_helpers_test {
namespace {

// The cleanup asks whether an actor is known to be alive, so the DEAD bit is committed as zero;
// leaving it unset would mean unknown, and the actor would not qualify.
Entity standing(std::uint32_t id, std::uint32_t type, float x, float z) {
  Entity e = Entity::unresolved_port_entity(id, 5, type, type);
  e.position = {x, 1.0f, z};
  e.state_flags.commit(state_bit::DEAD, 0);  // known alive
  return e;
}

TEST(GateHelpers, AHelperTooCloseToALaterOneGoes) {
  struct Case {
    float first_x;
    float second_x;
    std::uint32_t second_type;
    bool second_alive_known;
    std::vector<std::uint32_t> queued;
  };
  // Both actors share z, so x alone decides the distance: 12.0 - 10.0 is 2 × 256 = 512 raw units,
  // and taking 1/256 off gives 511. The last case wraps: raw 256 and 65281 lie 65025 apart
  // directly, but 65536 - 65025 = 511 across the edge.
  const Case cases[] = {
      {10.0f, 12.0f, 111, true, {}},                // 512 raw units: kept, the limit is strict
      {10.0f, 12.0f - 1 / 256.0f, 111, true, {1}},  // 511
      {10.0f, 12.0f - 1 / 256.0f, 111, false, {}},  // the later one does not qualify
      {10.0f, 13.9f, 67, true, {1}},                // a hive reaches farther
      {1.0f, 255.0f + 1 / 256.0f, 111, true, {1}},  // 511 across the world's edge
  };
  for (const Case& c : cases) {
    EntityManager m;
    m.append_live_entity(standing(1, 111, c.first_x, 20.0f));
    Entity second = standing(2, c.second_type, c.second_x, 20.0f);
    // Replaces the whole word, so the DEAD bit that standing() committed is no longer known to be
    // zero.
    if (!c.second_alive_known) second.state_flags = {};
    m.append_live_entity(second);
    remove_duplicate_gate_helpers(m);
    EXPECT_EQ(m.actor_terminal_queue, c.queued) << c.second_x;
    if (!c.queued.empty()) {
      // The marked helper is still in the store at index 0; the cleanup sets its destruction mark
      // and queues its id but does not erase it.
      EXPECT_EQ(m.entities()[0].state_flags.value & state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
    }
  }
}

TEST(GateHelpers, AHiveMarksEveryLaterHelperNearIt) {
  EntityManager m;
  m.append_live_entity(standing(1, 67, 10.0f, 20.0f));
  m.append_live_entity(standing(2, 111, 11.0f, 20.0f));
  m.append_live_entity(standing(3, 111, 30.0f, 20.0f));
  m.append_live_entity(standing(4, 111, 13.0f, 20.0f));
  remove_duplicate_gate_helpers(m);
  EXPECT_EQ(m.actor_terminal_queue, (std::vector<std::uint32_t>{2, 4}));
}

// The id counter wraps past zero: 0xFFFFFFFF is still handed out, then 1.
TEST(GateHelpers, TheNextIdAfterTheLastIsOne) {
  EntityManager m;
  m.next_entity_id = 0xFFFFFFFF;
  EXPECT_EQ(m.take_next_entity_id(), 0xFFFFFFFFu);
  EXPECT_EQ(m.take_next_entity_id(), 1u);
}

// A terrain with warp objects in two cells and one other object.
struct MarkedTerrain {
  // Cells are indexed x << 8 | z and hold a height byte, an object number and flags. The height
  // byte is signed, so 255 reads as -1.
  qel_formats::terrain::TerrainGrid grid = testkit::terrain_grid(testkit::flat_terrain(2, -2000));
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects{4};
  MarkedTerrain() {
    objects[1].value = 22;
    objects[2].value = 26;
    // Kind 8 lies outside 22 to 26, so the cell at 7:7 must yield no marker.
    objects[3].value = 8;
    grid.cells[3 << 8 | 100] = {static_cast<std::uint8_t>(-1), 1, 0x08};
    grid.cells[200 << 8 | 5] = {3, 2, 0};
    grid.cells[7 << 8 | 7] = {3, 3, 0};
  }
};

TEST(GateHelpers, MarkersComeInCellOrder) {
  MarkedTerrain t;
  const auto markers = collect_gate_markers(t.grid.cells, t.objects);
  ASSERT_TRUE(markers);
  ASSERT_EQ(markers->size(), 2u);
  // Centre of cell 3:100: x is 3 × 256 + 128 = 896, z is 100 × 256 + 128 = 25728, and the height
  // is -1 × 32 + 512 = 480.
  EXPECT_EQ((*markers)[0], (GateMarker{22, 3, 100, RawPosition{896, 480, 25728}, 0x08, 1}));
  EXPECT_EQ((*markers)[1], (GateMarker{26, 200, 5, RawPosition{51328, 608, 1408}, 0, 5}));
  // The table has four entries, 0 to 3, so object 4 fails the whole collection despite the valid
  // markers. The message numbers the cell with z in the high byte: 1 × 256 + 9 = 265, not the grid
  // index 2305.
  t.grid.cells[9 << 8 | 1] = {0, 4, 0};
  EXPECT_EQ(collect_gate_markers(t.grid.cells, t.objects).error(), "MissingDescriptor { cell: 265, attribute: 4 }");
}

TEST(GateHelpers, HelpersStandOnTheirMarkers) {
  MarkedTerrain t;
  FamilyServicesDouble families;
  EntityManager m;
  // Type 111 needs an entry at index 111, hence 112 rows.
  m.type_metadata.resize(112);
  m.native_allocation = true;
  m.allocation_base = 2;
  ConstructionProvenance provenance;
  provenance.kind = ProvenanceKind::Fresh;
  provenance.world_index = 2;
  // A marker's visited bit is its number plus 3: marker 5 tests bit 8, while marker 1 tests bit 4,
  // which stays clear.
  provenance.visited_gate_mask = 1u << (5 + 3);  // the second marker's gate was visited
  WorldConstructionContext world;
  world.terrain = &t.grid;
  world.objects = std::span(t.objects);
  world.families = &families;
  qel_formats::world_random::WorldRandom random{1};
  std::uint8_t slots = 0;
  const auto built = build_gate_helpers(m, world, provenance, {0, {random, slots}}, false);
  ASSERT_TRUE(built) << built.error().debug();
  ASSERT_EQ(m.entities().size(), 2u);
  const Entity& first = m.entities()[0];
  // The raw marker position divided by 256: 896, 480 and 25728 become 3.5, 1.875 and 100.5.
  EXPECT_EQ(first.position, (std::array<float, 3>{3.5f, 1.875f, 100.5f}));
  EXPECT_EQ(first.allocation_handle, 2048);
  EXPECT_EQ(first.state_flags.value & 0x601804, 0x401004u);  // above the sea, unvisited, view detail kept
  EXPECT_EQ(first.capability_flags & 0x8000, 0u);
  const Entity& second = m.entities()[1];
  EXPECT_EQ(second.state_flags.value & 0x1800, 0u);  // visited; view detail cleared
  EXPECT_EQ(second.state_flags.known_mask & 0x800, 0x800u);
  EXPECT_EQ(second.capability_flags & 0x8000, 0x8000u);
  EXPECT_EQ(m.class0_runtimes.size(), 2u);

  // The world holds a pointer to the double, so the error set here reaches the next build without
  // rebuilding the context.
  families.class0_error = "MetadataMismatch";
  EntityManager again;
  again.type_metadata.resize(112);
  const auto failed = build_gate_helpers(again, world, provenance, {0, {random, slots}}, false);
  ASSERT_FALSE(failed);
  // A class-0 failure is reported with the marker's cell as x:z, here the first marker in cell
  // order.
  EXPECT_EQ(failed.error().debug(), R"(GateHelperConstruction("Type111 3:100: MetadataMismatch"))");
  // With 111 rows the last index is 110, so the missing metadata is reported instead of the
  // double's error.
  again.type_metadata.resize(111);
  EXPECT_EQ(build_gate_helpers(again, world, provenance, {0, {random, slots}}, false).error().debug(),
            R"(GateHelperConstruction("Type111 metadata"))");
}

// The shipped game's gate helpers: with the gate's metadata each is a class-0
// actor whose allocation the class-0 checks accept, timing its class-0 task;
// metadata of another profile stops the world's construction with the
// class-0 error.
TEST(GateHelpers, TheShippedHelpersAreClass0TimersOfTheGatesProfile) {
  MarkedTerrain t;
  WorldConstructionContext world;
  world.terrain = &t.grid;
  world.objects = std::span(t.objects);
  world.families = &shipped_family_services();
  ConstructionProvenance provenance;
  provenance.kind = ProvenanceKind::Fresh;
  qel_formats::world_random::WorldRandom random{1};
  std::uint8_t slots = 0;
  EntityManager m;
  m.type_metadata.resize(112);
  m.type_metadata[111] = testkit::metadata_from_entry(testkit::class0_gate_type(20));
  ASSERT_TRUE(build_gate_helpers(m, world, provenance, {0, {random, slots}}, false));
  ASSERT_EQ(m.entities().size(), 2u);
  for (const Entity& helper : m.entities()) {
    EXPECT_TRUE(class0_actor::native_class0_allocation_authenticates(m, helper.id)) << helper.id;
    const auto* state = helper.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
    ASSERT_NE(state, nullptr);
    EXPECT_NE(state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::Class0Timer>(), nullptr);
  }

  // Differs from the accepted gate type only in its trailer, which is enough for the shipped
  // services to refuse it.
  testkit::CollisionSpec stationary = testkit::class0_gate_type(20);
  stationary.trailer = {{1, 1, 68}};
  EntityManager other;
  other.type_metadata.resize(112);
  other.type_metadata[111] = testkit::metadata_from_entry(stationary);
  const auto refused = build_gate_helpers(other, world, provenance, {0, {random, slots}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), R"(GateHelperConstruction("Type111 3:100: Metadata"))");
  // The refusal comes before the first helper is appended, so the store stays empty.
  EXPECT_TRUE(other.entities().empty());
}

}  // namespace
}  // namespace qel_game::entity::gate_helpers_test
