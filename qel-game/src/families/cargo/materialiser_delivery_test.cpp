// Deliveries through materialisers: the pass over them, frame by frame,
// with cargo operations that release whatever they are asked to.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::entity::cargo_runtime::materialiser_delivery_test {
namespace {

using type93_materialiser::MATERIALISER_TYPE;

// Frame time handed to the pass, in microseconds. Six frames make 750000, which is as long as an
// undisturbed delivery takes in these tests.
constexpr std::uint32_t FRAME = 125000;
// Raw height of the flat terrain below. point() packs it into each drop point, so the two have to
// agree.
constexpr std::int16_t GROUND = 64;

// Releases what the pass asks for, unless told to hold one cargo.
class ReleasingCargo {
 public:
  using ReleasePlan = std::uint32_t;
  using AttachPlan = std::uint32_t;

  // Release requests in the order they arrive, refused ones included. Attach requests are not
  // recorded, so an empty list means that no release was tried.
  std::vector<std::string> calls;
  std::vector<std::pair<std::uint32_t, std::string>> log;
  // An empty optional equals no cargo id, so by default nothing is refused.
  std::optional<std::uint32_t> refuse;

  // This stub and the next are here to satisfy the concept checked below. The tests build their
  // materialisers directly instead.
  std::expected<void, PlayerCargoAttachmentError> attach_to_player(EntityManager&, std::uint32_t) { return {}; }
  std::optional<MaterialiserRecord> spawn_materialiser(EntityManager&, std::uint32_t, std::uint64_t,
                                                       const TerrainGrid&) {
    return std::nullopt;
  }
  // The plan is just the cargo id. The call is recorded before the refusal is decided, so a held
  // cargo still leaves a trace of each attempt.
  std::optional<ReleasePlan> prepare_release(EntityManager&, std::uint32_t cargo, std::uint32_t parent,
                                             std::uint64_t placement) {
    calls.push_back(fmt::format("prepare_release {} {} {:#x}", cargo, parent, placement));
    if (refuse == cargo) return std::nullopt;
    return cargo;
  }
  // Clearing the carrier is the whole release here, and carried() reads exactly that. The cargo
  // must still be in the store, as the lookup is not checked.
  void commit_release(EntityManager& m, ReleasePlan cargo) {
    calls.push_back(fmt::format("commit_release {}", cargo));
    m.find_entity(cargo)->carrier_id.reset();
  }
  std::optional<AttachPlan> prepare_attach(EntityManager&, std::uint32_t cargo, std::uint32_t) { return cargo; }
  // Does nothing, so the carrier id seen after a link was set by the linking code itself and not
  // by these callbacks.
  void commit_attach(EntityManager&, const AttachPlan&) {}
  std::vector<CargoNotice> take_notices() { return {}; }
  void note(std::uint32_t cargo, std::string text) { log.emplace_back(cargo, std::move(text)); }
};
static_assert(CargoRelationCallbacks<ReleasingCargo>);

// The store, terrain and cargo operations that a pass needs. The type table is indexed by type,
// hence its size of MATERIALISER_TYPE + 1. New ids start at 100, clear of the bodies 10 and 11.
struct World {
  EntityManager m;
  TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(2, -4096));  // ground at 64
  qel_formats::world_random::WorldRandom random{99};
  ReleasingCargo cargo;

  World() {
    m.type_metadata =
        test_world::authored_types(MATERIALISER_TYPE + 1, {{MATERIALISER_TYPE, testkit::type93_materialiser_type()}});
    m.lease_high_word = 3;
    m.next_entity_id = 100;
  }

  // A body of type 5 with its model known, owned here and not dying.
  std::uint32_t body(std::uint32_t id) {
    Entity e = Entity::unresolved_port_entity(id, 5, 5, 5);
    // Value first, then the mask of known bits. 0x40800 is left out of the mask, so a test can see
    // the link make those bits known.
    e.state_flags = {0x2000, 0x80006000u | 0x4000};
    e.active_model = 33;
    // 10.0 and 20.0 times 256 are 0x0A00 and 0x1400, the x and z of the usual drop point.
    e.position = {10.0f, 8.0f, 20.0f};
    m.append_live_entity(e);
    return id;
  }
  // Packs x into bits 0 to 15, the height into 16 to 31 and z from bit 32. point(0x0A00, 0x1400)
  // gives 0x1400'0040'0A00. The height is narrowed to 16 unsigned bits first, because a negative
  // one would otherwise spread its sign over z.
  static std::uint64_t point(std::uint16_t x, std::uint16_t z) {
    return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(GROUND)} << 16 | std::uint64_t{z} << 32;
  }
  // A materialiser at the point with the body linked to it.
  MaterialiserRecord deliver(std::uint32_t cargo_id, std::uint64_t at, std::uint32_t kind = delivery_kind::PLAYER_DROP) {
    // Construction and link are separate steps, and either can fail. The ASSERT macros need a
    // function returning void, so this helper stops the program instead. The cargo id is passed
    // twice because it also serves as the attach plan.
    const auto receipt = type93_materialiser::construct_type93_materialiser(m, at, terrain, random);
    if (!receipt) qel_core::fatal_stop("the test's materialiser is built");
    if (!link_cargo_to_materialiser(m, cargo, cargo_id, cargo_id, *receipt, at, kind)) {
      qel_core::fatal_stop("the test's delivery is linked");
    }
    return *receipt;
  }
  void pass(std::uint32_t micros = FRAME) { update_late_tail_materialisers(m, cargo, terrain, micros); }
  bool carried(std::uint32_t id) { return m.find_entity(id)->carrier_id.has_value(); }
};

TEST(MaterialiserDelivery, TheLinkDressesTheMaterialiserAsItsCargo) {
  World w;
  const std::uint32_t c = w.body(10);
  const std::uint64_t at = World::point(0x0A00, 0x1400);
  const MaterialiserRecord r = w.deliver(c, at);
  const Entity& m = *w.m.find_entity(r.entity_id);
  // The cargo's model 33 goes into slots 0 and 2, while slots 1 and 3 stay empty.
  EXPECT_EQ(m.model_slots, (std::array<std::optional<std::uint16_t>, 4>{33, std::nullopt, 33, std::nullopt}));
  EXPECT_EQ(m.active_model, 33);
  EXPECT_EQ(raw_position(m).y, GROUND + 1) << "one raw unit above the point";
  EXPECT_EQ(w.m.find_entity(c)->carrier_id, r.entity_id);
  EXPECT_EQ((*m.sub_j_runtime.known_value())->ids, (std::vector<std::uint32_t>{c}));
  ASSERT_EQ(w.m.materialiser_links.size(), 1u);
  const MaterialiserLink& d = w.m.materialiser_links[0];
  EXPECT_EQ(d.drop_point_raw, at);
  EXPECT_EQ(d.allocation, r.allocation);
  EXPECT_EQ(d.word, delivery_kind::PLAYER_DROP);
  // The body began with these bits unknown. The link has to make them known and clear them, so
  // mask and value are checked apart.
  EXPECT_EQ((w.m.find_entity(c)->state_flags.known_mask & 0x40800), 0x40800u);
  EXPECT_EQ((w.m.find_entity(c)->state_flags.value & 0x40800), 0u);
}

// One link a cargo, one a materialiser: a second one is refused before it
// changes anything.
TEST(MaterialiserDelivery, ASecondLinkIsRefused) {
  World w;
  const std::uint32_t c = w.body(10);
  const MaterialiserRecord first = w.deliver(c, World::point(0x0A00, 0x1400));
  // Built without deliver(), which would stop the program on the very refusal this test expects.
  const auto second = type93_materialiser::construct_type93_materialiser(w.m, World::point(0x0B00, 0x1400), w.terrain,
                                                                         w.random);
  ASSERT_TRUE(second);
  const std::uint32_t other = w.body(11);
  // The second materialiser is free, so the refusal comes from the cargo's existing link.
  EXPECT_FALSE(link_cargo_to_materialiser(w.m, w.cargo, c, c, *second, World::point(0x0B00, 0x1400), 0));
  EXPECT_EQ(w.m.find_entity(c)->carrier_id, first.entity_id);
  EXPECT_TRUE((*w.m.find_entity(second->entity_id)->sub_j_runtime.known_value())->ids.empty());
  EXPECT_EQ(w.m.materialiser_links.size(), 1u);
  EXPECT_EQ(w.cargo.log, (std::vector<std::pair<std::uint32_t, std::string>>{{c, "materialiser delivery already linked"}}));
  // Nor may the first materialiser take a second cargo.
  EXPECT_FALSE(place_materialiser_link(w.m, other, first, World::point(0x0A00, 0x1400), 0));
}

// The materialiser shows its effect when placed, then stands still: its
// cargo is released on the fifth pass after the timer restarted.
TEST(MaterialiserDelivery, ReleasedOnTheFifthPassAfterTheLastRestart) {
  World w;
  const std::uint32_t c = w.body(10);
  const std::uint64_t at = World::point(0x0A00, 0x1400);
  const MaterialiserRecord r = w.deliver(c, at);
  // Five passes leave the cargo held and the sixth releases it. Counted from a restart in pass 1,
  // that sixth pass is the fifth one after it.
  for (int pass = 1; pass <= 5; ++pass) {
    w.pass();
    EXPECT_TRUE(w.carried(c)) << pass;
    EXPECT_NE(w.m.find_entity(r.entity_id), nullptr) << pass;
    // Held on the ground under the materialiser.
    EXPECT_EQ(raw_position(*w.m.find_entity(c)).y, GROUND) << pass;
  }
  // Has to be read before the next pass, which empties the link list.
  EXPECT_EQ(w.m.materialiser_links[0].phase, 2u) << "its effect shown once, then stopped";
  w.pass();
  EXPECT_FALSE(w.carried(c));
  EXPECT_EQ(w.m.find_entity(r.entity_id), nullptr);
  EXPECT_TRUE(w.m.materialiser_links.empty());
  // The drop point already carries the terrain height, so the ground point below it is the same
  // value.
  const std::uint64_t ground = at;
  // The release is prepared once and then committed, with the materialiser as the parent being
  // left. The placement is derived from the ground point by placement_at.
  EXPECT_EQ(w.cargo.calls, (std::vector<std::string>{fmt::format("prepare_release {} {} {:#x}", c, r.entity_id,
                                                                  placement_at(ground)),
                                                      fmt::format("commit_release {}", c)}));
  ASSERT_EQ(w.m.cargo_events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<MaterialiserEffectEvent>(w.m.cargo_events[0]));
  EXPECT_EQ(w.m.cargo_events[1], CargoEvent(CargoDeliveredEvent{.materialiser_id = r.entity_id,
                                                                .cargo_id = c,
                                                                .position = cargo_event_point(ground)}));
}

TEST(MaterialiserDelivery, ARefusedReleaseWaitsForALaterFrame) {
  World w;
  const std::uint32_t c = w.body(10);
  const MaterialiserRecord r = w.deliver(c, World::point(0x0A00, 0x1400));
  w.cargo.refuse = c;
  // Two passes more than a delivery needs, so the release has been asked for and refused by then.
  // Link and materialiser must survive that.
  for (int pass = 1; pass <= 8; ++pass) w.pass();
  EXPECT_TRUE(w.carried(c));
  EXPECT_NE(w.m.find_entity(r.entity_id), nullptr);
  w.cargo.refuse.reset();
  // One pass is enough: a refusal does not start the wait over.
  w.pass();
  EXPECT_FALSE(w.carried(c));
  EXPECT_EQ(w.m.find_entity(r.entity_id), nullptr);
}

// A delivery of kind 5 ends the frame's releases: nothing behind it goes.
TEST(MaterialiserDelivery, AHoldBackDeliveryStopsTheLaterReleases) {
  struct Case {
    std::uint32_t first_kind;
    bool second_released;
  };
  // The same two deliveries run with a different kind in front. PLAYER_DROP lets both go by the
  // sixth pass, while HOLD_BACK keeps itself and the one linked after it.
  for (const Case k : {Case{delivery_kind::PLAYER_DROP, true}, Case{delivery_kind::HOLD_BACK, false}}) {
    World w;
    const std::uint32_t a = w.body(10), b = w.body(11);
    w.deliver(a, World::point(0x0A00, 0x1400), k.first_kind);
    w.deliver(b, World::point(0x0C00, 0x1400));
    for (int pass = 1; pass <= 6; ++pass) w.pass();
    EXPECT_EQ(!w.carried(b), k.second_released) << k.first_kind;
    EXPECT_EQ(!w.carried(a), k.first_kind != delivery_kind::HOLD_BACK) << k.first_kind;
  }
}

// A materialiser removed by other means takes its cargo with it on the next pass.
TEST(MaterialiserDelivery, AVanishedMaterialiserRemovesItsCargo) {
  World w;
  const std::uint32_t c = w.body(10);
  const std::uint32_t bystander = w.body(11);
  const MaterialiserRecord r = w.deliver(c, World::point(0x0A00, 0x1400));
  // A copy taken before the removal, so the list can be put back whatever the removal does to it.
  const std::vector<MaterialiserLink> links = w.m.materialiser_links;
  w.m.remove_live_entity_ids(std::vector<std::uint32_t>{r.entity_id});
  w.m.materialiser_links = links;  // the record outlived its materialiser
  w.pass();
  // The cargo is deleted from the store, not set down, so no release is asked for. The unlinked
  // body shows that the removal stops at the linked one.
  EXPECT_EQ(w.m.find_entity(c), nullptr);
  EXPECT_NE(w.m.find_entity(bystander), nullptr);
  EXPECT_TRUE(w.m.materialiser_links.empty());
  EXPECT_TRUE(w.cargo.calls.empty());
}

// Two records naming one cargo leave the pose without authority: logged
// every frame, nothing released.
TEST(MaterialiserDelivery, TwoRecordsForOneCargoReleaseNothing) {
  World w;
  const std::uint32_t c = w.body(10);
  w.deliver(c, World::point(0x0A00, 0x1400));
  // Duplicates the record itself, which link_cargo_to_materialiser would refuse to do. Appending a
  // vector's own element is allowed even when the vector has to grow.
  w.m.materialiser_links.push_back(w.m.materialiser_links[0]);
  for (int pass = 1; pass <= 7; ++pass) w.pass();
  EXPECT_TRUE(w.carried(c));
  EXPECT_TRUE(w.cargo.calls.empty());
  // Two records over seven passes make 14 notes. Seven is one pass more than a normal release
  // takes.
  EXPECT_EQ(w.cargo.log.size(), 14u) << "both records, every pass";
  EXPECT_EQ(w.cargo.log.back().second, "native Type93 Sub-J pose authority unavailable");
}

}  // namespace
}  // namespace qel_game::entity::cargo_runtime::materialiser_delivery_test
