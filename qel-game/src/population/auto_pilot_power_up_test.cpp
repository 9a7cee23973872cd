/*
 * Checks how a network power-up is born, from its input checks to the stored entity, in a small
 * in-play world with a double standing in for the family services. The readiness check and the
 * append run on the same inputs, so a change to one that the other does not follow shows up here.
 * The allocation counter tells the two sorts of refusal apart: it stays at 0 when the inputs are
 * turned down and stands at 1 when a body was allocated and then dropped.
 */
#include "qel_game/population/auto_pilot_power_up.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::entity::auto_pilot_power_up::auto_pilot_power_up_test {
namespace {

constexpr std::uint32_t POWER_UP = 61;
const std::uint64_t AT = RawPosition{0x1000, 0x0100, 0x2000}.packed();

// The table is indexed by type, so 62 records is the smallest size that still has an entry 61.
testkit::InPlayWorld power_up_world(std::size_t types = 62) {
  return testkit::InPlayWorld(types, {{POWER_UP, testkit::level_one_power_up_type()}},
                              testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
}

const qel_formats::terrain::TerrainGrid& terrain_of(const testkit::InPlayWorld& w) { return *w.level().terrain; }

TEST(NetworkPowerUp, IsAppendedWithItsWordAndOwnerIdentity) {
  testkit::InPlayWorld w = power_up_world();
  w.manager.next_entity_id = 30;
  FamilyServicesDouble families;
  const auto id = append_network_power_up(w.manager, AT, 0x0305, terrain_of(w), 0, w.world_fx, families);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 30u);

  const Entity& power_up = w.manager.entities().back();
  EXPECT_EQ(power_up.id, 30u);
  EXPECT_EQ(power_up.entity_type, POWER_UP);
  // Only bits 0-47 hold the position, so the mask keeps the upper 16 bits out of the comparison.
  EXPECT_EQ(power_up.position_raw() & 0xFFFF'FFFF'FFFF, AT);
  EXPECT_EQ(power_up.power_up_kind, 0x0305u);
  // The owner is the power-up itself: id 30 fills the low 32 bits of the lease's first value and
  // is repeated as its second.
  EXPECT_EQ(power_up.power_up_owner, (ActorLease{std::uint64_t{7} << 32 | 30, 30}));
  EXPECT_EQ(power_up.allocation_handle, std::uint16_t{3 * 1024});
  EXPECT_EQ(w.manager.next_entity_id, 31u);
  EXPECT_EQ(w.manager.allocation_counter, 1);
  EXPECT_EQ(families.power_up_surface_bits, std::vector<std::uint32_t>{0x400000}) << "above the sea";
}

TEST(NetworkPowerUp, InputsThatCannotBuildAPowerUpChangeNothing) {
  // Each case breaks one condition of a world that would otherwise be ready, so a refusal can only
  // come from that condition.
  struct Case {
    const char* what;
    std::function<void(testkit::InPlayWorld&, FamilyServicesDouble&)> arrange;
  };
  const Case cases[] = {
      {"a type table of 61 records", [](auto& w, auto&) { w.manager.type_metadata.resize(61); }},
      {"a record that is not the level-one power-up's", [](auto&, auto& f) { f.level_one_type61 = false; }},
      {"native allocation off", [](auto& w, auto&) { w.manager.native_allocation = false; }},
      // Unlike the other births during play, 0 does not count as 1 here.
      {"a next entity id of 0", [](auto& w, auto&) { w.manager.next_entity_id = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::InPlayWorld w = power_up_world();
    FamilyServicesDouble families;
    c.arrange(w, families);
    // Read after `arrange`, because one case sets the next id to 0 itself.
    const std::uint32_t next_id = w.manager.next_entity_id;
    EXPECT_FALSE(auto_pilot_power_up_constructor_ready(w.manager, AT, terrain_of(w).cells, families));
    EXPECT_EQ(append_network_power_up(w.manager, AT, 1, terrain_of(w), 0, w.world_fx, families).error(),
              "Type61 network constructor inputs");
    EXPECT_TRUE(w.manager.entities().empty());
    EXPECT_EQ(w.manager.next_entity_id, next_id);
    EXPECT_EQ(w.manager.allocation_counter, 0);
    EXPECT_TRUE(families.power_up_surface_bits.empty());
  }

  testkit::InPlayWorld ready = power_up_world();
  // No double is passed here, so the shipped family services must accept the test record too.
  EXPECT_TRUE(auto_pilot_power_up_constructor_ready(ready.manager, AT, terrain_of(ready).cells));
}

TEST(NetworkPowerUp, AFailedPublicationDropsTheBodyAfterItsAllocation) {
  testkit::InPlayWorld w = power_up_world();
  FamilyServicesDouble families;
  families.power_up_error = "Type61 empty selector";
  EXPECT_EQ(append_network_power_up(w.manager, AT, 1, terrain_of(w), 0, w.world_fx, families).error(),
            "Type61 empty selector");
  EXPECT_TRUE(w.manager.entities().empty());
  // The id is not used up by the failed birth, while the counter below keeps its step.
  EXPECT_EQ(w.manager.next_entity_id, 1u);
  EXPECT_EQ(w.manager.allocation_counter, 1);
}

TEST(NetworkPowerUp, APositionOutsideTheTerrainIsAFatalStop) {
  testkit::InPlayWorld w = power_up_world();
  qel_formats::terrain::TerrainGrid small = terrain_of(w);
  // With 256 cells per x high byte, 0x2000 cells cover 32 of them. The outside point has x high
  // byte 32 and z high byte 0, index 32 × 256 = 8192, the first one past the end. The last check
  // uses 31 × 256 + 255 = 8191, the last cell left.
  small.cells.resize(0x1000 * 2);  // the cells of x high bytes 0 to 31
  const std::uint64_t outside = RawPosition{0x2000, 0, 0x0000}.packed();
  EXPECT_THROW(auto_pilot_power_up_constructor_ready(w.manager, outside, small.cells), qel_core::FatalStop);
  EXPECT_THROW((void)append_network_power_up(w.manager, outside, 1, small, 0, w.world_fx), qel_core::FatalStop);
  EXPECT_TRUE(auto_pilot_power_up_constructor_ready(w.manager, RawPosition{0x1F00, 0, 0xFF00}.packed(), small.cells));
}

}  // namespace
}  // namespace qel_game::entity::auto_pilot_power_up::auto_pilot_power_up_test
