#include "qel_game/scheduler/radial_readiness_services.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_game/scheduler/radial_custody.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::radial_readiness_services_test {
namespace {

using enum SpecializedActorTaskFamily;

constexpr std::uint32_t LEASE = 3;
constexpr std::uint32_t WEAPON = 5;

// A grenade whose record names it, as a launch leaves it.
entity::Entity grenade() {
  entity::Entity e = testkit::stub_entity(WEAPON, 59);
  e.entity_weapon = entity::EntityWeaponRecord{};
  e.entity_weapon->owner_id = WEAPON;
  e.entity_weapon->stamp = std::uint64_t{LEASE} << 32 | WEAPON;
  return e;
}

// The leading word is the spawn record the level built the entity from: a
// launched grenade has none and is asked about its weapon owner; one the
// level placed has one (even the first record, 0) and is not.
TEST(ShippedRadialReadiness, OnlyAWeaponTheLevelPlacedCarriesALeadingWord) {
  const ShippedRadialReadinessServices shipped;
  entity::Entity launched = grenade();
  launched.authored_spawn_index = 4;  // no record built it: the index means nothing
  EXPECT_EQ(shipped.leading_callback_word(launched), std::nullopt);
  for (const std::uint64_t record : {0ull, 4ull}) {
    entity::Entity placed = grenade();
    placed.creation_kind = 1;
    placed.authored_spawn_index = record;
    EXPECT_EQ(shipped.leading_callback_word(placed), record);
  }

  testkit::StubFamilies families;
  families.add(NativeWeapon, {59});
  families.table.set_radial_readiness(shipped);
  const auto owner = [] {
    SpecializedActorTaskOwner o = testkit::stub_owner(NativeWeapon, WEAPON, std::uint64_t{LEASE} << 32 | WEAPON);
    o.get_if<NativeWeapon>()->weapon_kind = 0;
    return o;
  };
  auto flying = testkit::stub_store(LEASE, {grenade()});
  std::vector<SpecializedActorTaskOwner> owners = {owner()};
  EXPECT_TRUE(prepare_intro2_radial_actor_mutation(owners, flying, WEAPON, families.table));
  std::vector<SpecializedActorTaskOwner> none;
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(none, flying, WEAPON, families.table));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::radial_readiness_services_test
