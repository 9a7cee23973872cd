/*
 * Tests the slot gunner's authentication and publication on a body built at slot 6 over flat
 * ground. One test runs a table of single changes through the authentication; the others publish
 * with terrain, twice in a row, without terrain, and with a drive that must be refused. A new
 * fixture for each case keeps one change from reaching the next.
 */
#include "qel_game/families/intro2_type47/publication.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type47/world.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "testkit/type47_type.hpp"

namespace qel_game::intro2_type47::publication_test {
namespace {

namespace s47 = shared_type47;
namespace ecs = entity_collision_state;
using entity::Entity;
using Err = s47::Intro2Type47PublicationError;

constexpr std::uint32_t GUNNER = 9;
constexpr std::uint16_t SLOT6_X = 0xC000;
constexpr std::uint16_t SLOT6_Z = 0x1600;
// Differs from the height the flat ground gives with the lift, so a test can tell whether the
// publication replaced it.
constexpr std::uint16_t BUILT_Y = 0x0140;

// The opening world's constructed body at slot 6, as its construction hands
// it to the publication, on flat ground at height 0.
struct SlotGunner {
  ecs::EntityTypeRuntimeMetadata metadata = testkit::type47_metadata();
  qel_formats::terrain::TerrainGrid terrain;
  // The fixed seed gives each fixture the same draws, so a failure repeats.
  qel_formats::world_random::WorldRandom random{0x1234};
  Entity e;

  SlotGunner() {
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    e.id = GUNNER;
    e.entity_type = 47;
    e.authored_spawn_index = 6;
    e.capability_flags = s47::TYPE47_GUNNER_KIND;
    const std::uint16_t model = s47::TYPE47_MODEL;
    e.model_slots = {model, model, model, model};
    e.active_model = model;
    e.set_position_raw(SLOT6_X | std::uint64_t{BUILT_Y} << 16 | std::uint64_t{SLOT6_Z} << 32);
    // Comes last, when the type, slot, models and position are already on the body.
    s47::prepare_type47_construction(e, metadata);
  }
  // Draws from the fixture's own generator, so a second call goes on from the state the first one
  // left.
  auto publish(const qel_formats::terrain::TerrainGrid* ground) {
    return publish_intro2_type47(e, metadata, ground, random);
  }
};

// An empty error means the body must be accepted. The height case passes because only x and z are
// compared, while a single raw unit off in either of those refuses. The type-71 case also drops
// the initializer, yet expects the identity error, which shows that the identity is checked before
// the type record.
TEST(Intro2Type47Publication, AuthenticationChecksTheSlotTheModelAndTheType) {
  struct Case {
    const char* what;
    std::function<void(SlotGunner&)> change;
    std::optional<Err> error;
  };
  const Case cases[] = {
      {"the slot's gunner", [](SlotGunner&) {}, std::nullopt},
      {"another height", [](SlotGunner& g) { g.e.set_position_raw(SLOT6_X | std::uint64_t{SLOT6_Z} << 32); },
       std::nullopt},
      {"one raw unit off in x",
       [](SlotGunner& g) { g.e.set_position_raw((SLOT6_X + 1) | std::uint64_t{BUILT_Y} << 16 | std::uint64_t{SLOT6_Z} << 32); },
       Err::EntityIdentityMismatch},
      {"one raw unit off in z",
       [](SlotGunner& g) { g.e.set_position_raw(SLOT6_X | std::uint64_t{BUILT_Y} << 16 | std::uint64_t{SLOT6_Z - 1} << 32); },
       Err::EntityIdentityMismatch},
      {"at slot 7's anchor", [](SlotGunner& g) { g.e.authored_spawn_index = 7; }, Err::EntityIdentityMismatch},
      {"spawn index 5", [](SlotGunner& g) { g.e.authored_spawn_index = 5; }, Err::EntityIdentityMismatch},
      {"a type-71 body", [](SlotGunner& g) { g.e.entity_type = 71; g.metadata.initializer.reset(); },
       Err::EntityIdentityMismatch},
      {"not live", [](SlotGunner& g) { g.e.live = 0; }, Err::EntityIdentityMismatch},
      {"another model slot", [](SlotGunner& g) { g.e.model_slots[2] = 273; }, Err::UnexpectedModel},
      {"no active model", [](SlotGunner& g) { g.e.active_model.reset(); }, Err::UnexpectedModel},
      {"another guard radius", [](SlotGunner& g) { g.metadata.initializer->raw_dword_at_0xc8 = 1793; },
       Err::MetadataMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlotGunner g;
    c.change(g);
    const auto authenticated = authenticate_intro2_type47(g.e, g.metadata);
    if (!c.error) {
      ASSERT_TRUE(authenticated) << s47::debug_name(authenticated.error());
      // The cohort byte equals the spawn index, hence 6 twice.
      EXPECT_EQ(*authenticated, (std::pair<std::uint64_t, std::uint8_t>{6, 6}));
    } else {
      ASSERT_FALSE(authenticated);
      EXPECT_EQ(authenticated.error(), *c.error) << s47::debug_name(authenticated.error());
    }
  }
}

// The first publication must leave a complete gunner; the second must refuse and leave the
// compared fields as they were.
TEST(Intro2Type47Publication, PublishesOnTheGroundWithItsAnchorAndIsRefusedASecondTime) {
  SlotGunner g;
  const auto published = g.publish(&g.terrain);
  ASSERT_TRUE(published) << s47::debug_name(published.error());
  EXPECT_EQ(*published, (std::pair<std::uint64_t, std::uint8_t>{6, 6}));
  const std::uint64_t at = g.e.position_raw() & s47::RAW_POSITION_48;
  // The mask keeps x in the low 16 bits and z in bits 32 to 47 and drops y, which the next check
  // looks at alone.
  EXPECT_EQ(at & 0xFFFF'0000'FFFFull, SLOT6_X | std::uint64_t{SLOT6_Z} << 32);
  EXPECT_NE(static_cast<std::uint16_t>(at >> 16), BUILT_Y) << "the ground's height with the lift, not the built one";
  ASSERT_TRUE(g.e.type47_anchor);
  EXPECT_EQ(g.e.type47_anchor->kind, 0);
  // The anchor starts from height 0 and the position from the built height, so their equality
  // shows that the ground decides both.
  EXPECT_EQ(g.e.type47_anchor->raw, at) << "the slot's anchor on the same ground";
  ASSERT_TRUE(g.e.type47_sub_d);
  EXPECT_EQ(g.e.type47_sub_d->cohort, 6);
  EXPECT_EQ(g.e.type47_sub_d->family, s47::TYPE47_SUB_D_PUBLISHED);
  EXPECT_TRUE(g.e.type47_aim);
  EXPECT_FALSE(g.e.native_type47_construction) << "a slot gunner carries no construction record";
  // The draw picks the first behaviour, so the test accepts either of the two classes a slot
  // gunner can start with.
  EXPECT_TRUE(s47::type47_live_graph_is_initial_guard(g.e) || s47::type47_live_graph_is_initial_wander(g.e));
  const std::int32_t speed = *(*g.e.propulsion_runtime.known_value())->target_speed_raw.known_value();
  EXPECT_GE(speed, 300);
  EXPECT_LE(speed, 329);

  // A full copy from before the second call, to compare the gunner with after the refusal.
  const Entity first = g.e;
  const auto again = g.publish(&g.terrain);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), Err::AlreadyPublished);
  EXPECT_TRUE(g.e.type47_anchor == first.type47_anchor && g.e.type47_sub_d == first.type47_sub_d &&
              g.e.position_raw() == first.position_raw() && g.e.behavior_context == first.behavior_context);
}

// With a null terrain the publication still succeeds, and x, y and z all stay as built.
TEST(Intro2Type47Publication, WithoutTerrainTheBuiltHeightStands) {
  SlotGunner g;
  ASSERT_TRUE(g.publish(nullptr));
  EXPECT_EQ(static_cast<std::uint16_t>(g.e.position_raw() >> 16), BUILT_Y);
  EXPECT_EQ(g.e.position_raw() & 0xFFFF'0000'FFFFull, SLOT6_X | std::uint64_t{SLOT6_Z} << 32);
}

TEST(Intro2Type47Publication, ADriveInAnotherModeIsRefusedBeforeAnythingIsWritten) {
  SlotGunner g;
  auto drive = **g.e.propulsion_runtime.known_value();
  // Only the phase changes; the drive itself stays known and present, so it is the phase test that
  // refuses.
  drive.phase = entity::sub_a_phase::ABSENT;
  g.e.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(drive);
  const Entity before = g.e;
  // The generator's state is kept because a draw made before the refusal would shift the later
  // draws without showing on the gunner.
  const std::uint32_t state = g.random.state;
  const auto published = g.publish(&g.terrain);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), Err::SubARuntimeUnavailable);
  EXPECT_EQ(g.random.state, state) << "nothing drawn";
  // The limb chain is the first thing the publication may write, so an unchanged chain shows that
  // the drive check comes ahead of it.
  EXPECT_TRUE(g.e.sub_h_runtime == before.sub_h_runtime && g.e.position_raw() == before.position_raw() &&
              !g.e.type47_aim && !g.e.type47_anchor);
}

}  // namespace
}  // namespace qel_game::intro2_type47::publication_test
