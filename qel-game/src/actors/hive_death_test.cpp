/*
 * Emits the dying hive's burst into a fresh effects object and inspects the particles, network
 * sends and sounds it leaves. One test varies the sea around a fixed burst height; the other
 * checks that the lookup by id gives the same burst as the direct call, and nothing for an unknown
 * id.
 */
#include "qel_game/actors/hive_death.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::hive_death::hive_death_test {
namespace {

constexpr std::uint32_t HIVE = 5;

// Feeds eight equal frame steps before any burst, then turns on network sends so that the scatter
// is recorded for the peers.
world_fx::WorldFx full_density() {
  world_fx::WorldFx fx;
  for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(20000);
  fx.set_network_sends(true);
  return fx;
}

// Skips empty pool places and sorts, so the comparison does not depend on where particles land in
// the pool.
std::vector<std::uint8_t> classes(const world_fx::WorldFx& fx) {
  std::vector<std::uint8_t> out;
  for (const auto& p : fx.pool.particles) {
    if (p) out.push_back(p->particle_class);
  }
  std::ranges::sort(out);
  return out;
}

// Ten particles of class 16 over the extent, told to the peers, then dust on
// dry land or a splash where the sea stands at or above the burst.
TEST(HiveDyingSurfaceBurst, ScattersOverTheExtentAndTellsThePeers) {
  const entity::RawPosition at{0x2000, 0x0180, 0x3000};
  struct Case {
    const char* name;
    bool sea_present;
    std::int16_t sea_level;
    std::vector<std::uint8_t> tail;  // the surface tail's classes
  };
  // The burst's height is 0x0180: a sea at 0x0100 lies below it and gives dust, one at 0x0200
  // covers it and gives the splash. The case without a sea also uses 0x0200, to show that the
  // level is ignored then.
  const Case cases[] = {
      {"dry land", true, 0x0100, {18}},
      {"no sea", false, 0x0200, {18}},
      {"under the sea", true, 0x0200, {45, 46}},
  };
  for (const Case& c : cases) {
    world_fx::WorldFx fx = full_density();
    emit_hive_dying_surface_burst(fx, at.packed(), 700, c.sea_present, c.sea_level, HIVE);
    // Ten elements of value 16, one for each scattered particle.
    std::vector<std::uint8_t> expected(10, 16);
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    std::ranges::sort(expected);
    EXPECT_EQ(classes(fx), expected) << c.name;
    std::vector<world_fx::ScatterSend> scatters;
    // Other kinds of send are passed over; exactly one scatter must remain.
    for (const auto& send : fx.take_network_sends()) {
      if (const auto* scatter = std::get_if<world_fx::ScatterSend>(&send)) scatters.push_back(*scatter);
    }
    EXPECT_EQ(scatters, (std::vector{world_fx::ScatterSend{10, 0x2000, 0x0180, 0x3000, 700, 16, 16}})) << c.name;
    EXPECT_EQ(fx.emitted_sounds.size(), 1u) << c.name;
    for (const auto& p : fx.pool.particles) {
      if (p) {
        EXPECT_EQ(p->owner.id, HIVE) << c.name;
      }
    }
  }
}

TEST(HiveDyingSurfaceBurst, ForAnEntityAtItsOwnPositionOrNotAtAll) {
  entity::EntityManager store;
  entity::Entity hive;
  hive.id = HIVE;
  hive.position = {32.0f, 1.5f, 48.0f};
  store.append_live_entity(hive);

  world_fx::WorldFx fx = full_density();
  emit_hive_dying_surface_burst_for_entity(store, fx, HIVE, 300, false, 0);
  // The twin has the same frame history, so sends and particle classes can be compared directly.
  world_fx::WorldFx twin = full_density();
  emit_hive_dying_surface_burst(twin, store.find_entity(HIVE)->position_raw(), 300, false, 0, HIVE);
  EXPECT_EQ(fx.take_network_sends(), twin.take_network_sends());
  EXPECT_EQ(classes(fx), classes(twin));

  world_fx::WorldFx none = full_density();
  // Id 99 is not in the store.
  emit_hive_dying_surface_burst_for_entity(store, none, 99, 300, false, 0);
  EXPECT_EQ(none.pool.live_count, 0u);
  EXPECT_TRUE(none.take_network_sends().empty());
}

}  // namespace
}  // namespace qel_game::hive_death::hive_death_test
