/*
 * Tests ring registration, the draining of pending weapon births and the authentication of a
 * weapon owner against actors really constructed in a small in-play world. Construction yields a
 * lease or receipt, which the tests pass to a scheduler or alter before checking it. Stub owners
 * of other families are placed in the list beforehand to fix positions or to provoke conflicts.
 * Worlds are built afresh by one helper, so changes made to one do not reach another.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::specialized_actor_task_production::birth_registration_test {
namespace {

using enum SpecializedActorTaskFamily;
using entity::type60_exploding_ring_live::Type60ConstructionProvenance;
using entity::type60_exploding_ring_live::Type60ExplodingRingTaskLease;
namespace ewc = entity::entity_weapon_construction;

// The world registers just the two types these tests construct, 60 for the ring and 59 for the
// weapon, over flat terrain.
testkit::InPlayWorld births_world() {
  return testkit::InPlayWorld(70,
                              {{60, testkit::exploding_ring_type()}, {59, testkit::in_play_weapon_types(0, 0).at(59)}},
                              testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
}

TEST(BirthRegistration, ARingsOwnerIsAppendedReplacedOrRefused) {
  testkit::InPlayWorld w = births_world();
  const auto receipt = entity::type60_exploding_ring_live::construct_type60_exploding_ring_with_allocator(
      w.manager,
      entity::type60_exploding_ring_live::pack_ring_position({0x100, 0, 0x100},
                                                             Type60ConstructionProvenance::Class49ExplosionTail),
      nullptr, w.world_fx);
  ASSERT_TRUE(receipt);
  const Type60ExplodingRingTaskLease& lease = receipt->lease;
  const std::uint32_t id = lease.actor.entity_id;

  SpecializedActorTaskScheduler s;
  // An unrelated owner takes index 0, so the ring must turn up at index 1 and the first owner must
  // survive the registration.
  s.owners.push_back(testkit::stub_owner(MainBase, 90));
  const auto appended = s.register_type60_exploding_ring(lease);
  ASSERT_TRUE(appended);
  // The result has two layers: the outer one says that registration succeeded, and the empty inner
  // one says that no earlier owner was replaced.
  EXPECT_FALSE(*appended);
  ASSERT_EQ(s.owners.size(), 2u);
  const auto* owner = s.owners[1].get_if<Type60ExplodingRing>();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(*owner, (Type60ExplodingRingProductionOwner{lease.actor.frame_token, id, 0, lease.task_id, 1}));

  // Same actor with the next task id, so this registration meets an owner of its own family and
  // replaces it in place.
  Type60ExplodingRingTaskLease later = lease;
  later.task_id += 1;
  // The copy has to be taken before the second registration, because owner points into the list
  // element that is about to be overwritten.
  const Type60ExplodingRingProductionOwner first = *owner;
  const auto replaced = s.register_type60_exploding_ring(later);
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ(**replaced, first) << "the previous owner is handed back";
  EXPECT_EQ(s.owners.size(), 2u);
  EXPECT_EQ(s.owners[1].get_if<Type60ExplodingRing>()->task_id, later.task_id);

  SpecializedActorTaskScheduler other;
  // The ring's own id is already driven by another family here. Unlike a same-family owner it is
  // not replaced: the list stays at one entry and the attempted record comes back with the
  // conflict.
  other.owners.push_back(testkit::stub_owner(NativeType38Family, id));
  const auto refused = other.register_type60_exploding_ring(lease);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().conflict,
            (SpecializedActorTaskRegistrationConflict{id, NativeType38Family, Type60ExplodingRing}));
  EXPECT_EQ(refused.error().rejected.task_id, lease.task_id);
  EXPECT_EQ(other.owners.size(), 1u);
}

// Three weapons are born and two are spoiled in different ways, so one pass shows a registration,
// an unavailable owner and a conflict side by side.
TEST(BirthRegistration, PendingWeaponsAreRegisteredOrReportedAndTheListEmptied) {
  testkit::InPlayWorld w = births_world();
  ewc::EntityWeaponLaunch launch;
  launch.position_raw = {0x1000, 0x0400, 0x2000};
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    const auto receipt = ewc::construct_entity_weapon(w.manager, launch, w.cache, w.world_fx, 0);
    ASSERT_TRUE(receipt);
    // The receipt is itself the owner record, so pushing it onto the store's list is all that
    // makes the birth pending.
    w.manager.pending_entity_weapon_births.push_back(*receipt);
    ids.push_back(receipt->entity_id);
  }
  // The second weapon's task changed since its birth; another family drives the third.
  w.manager.find_entity(ids[1])->actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Primary);
  SpecializedActorTaskScheduler s;
  // This weapon still authenticates, so it gets as far as the registration and is refused there,
  // not by the birth check.
  s.owners.push_back(testkit::stub_owner(NativeType38Family, ids[2]));

  testkit::StdCapture capture;
  const auto blocks = s.register_pending_entity_weapon_births(w.manager);
  // Capturing ends before the expectations, so any failure message they print goes to the real
  // output and not into the compared text.
  capture.stop();

  EXPECT_TRUE(w.manager.pending_entity_weapon_births.empty());
  // The list holds the stub owner and the first weapon only; neither blocked birth left an entry
  // behind.
  ASSERT_EQ(s.owners.size(), 2u);
  const auto* registered = s.owners[1].get_if<NativeWeapon>();
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->entity_id, ids[0]);

  const SpecializedActorTaskRegistrationConflict conflict{ids[2], NativeType38Family, NativeWeapon};
  // Blocks come out in the order of the pending list, the changed weapon before the contested one.
  EXPECT_EQ(blocks, (std::vector<std::pair<std::uint32_t, NativeWeaponRegistrationBlock>>{
                        {ids[1], {NativeWeaponRegistrationBlock::Kind::OwnerUnavailable, {}}},
                        {ids[2], {NativeWeaponRegistrationBlock::Kind::Conflict, conflict}},
                    }));
  EXPECT_EQ(capture.err(), fmt::format("Native meteor {} owner registration blocked: OwnerUnavailable\n"
                                       "Native meteor {} owner registration blocked: Conflict({})\n",
                                       ids[1], ids[2], debug_text(conflict)));
}

// The untouched receipt has to pass first, since otherwise the refusals that follow would prove
// nothing about the altered field.
TEST(BirthRegistration, AWeaponAuthenticatesOnlyAsItWasBorn) {
  testkit::InPlayWorld w = births_world();
  ewc::EntityWeaponLaunch launch;
  launch.position_raw = {0x1000, 0x0400, 0x2000};
  const auto receipt = ewc::construct_entity_weapon(w.manager, launch, w.cache, w.world_fx, 0);
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(native_entity_weapon_owner_authenticates(*receipt, w.manager));

  struct Case {
    const char* what;
    std::function<void(entity::Entity&, NativeEntityWeaponOwner&)> change;
  };
  // Each case disturbs one agreement between store and owner. The token cases add 1 shifted by 32,
  // which alters the lease half and leaves the id half alone. The last case sets the kind to 6 on
  // both sides, so the two agree and only the range check can refuse it.
  const Case cases[] = {
      {"another lease", [](auto&, auto& o) { o.frame_token += std::uint64_t{1} << 32; }},
      {"another kind", [](auto&, auto& o) { o.weapon_kind = 3; }},
      {"no weapon record", [](auto& e, auto&) { e.entity_weapon.reset(); }},
      {"another entity type", [](auto& e, auto&) { e.entity_type = 34; }},
      {"a record of another entity", [](auto& e, auto&) { e.entity_weapon->owner_id += 1; }},
      {"a record stamped otherwise", [](auto& e, auto&) { e.entity_weapon->stamp += std::uint64_t{1} << 32; }},
      {"another task", [](auto&, auto& o) { o.task_slots[2] = 99; }},
      {"a kind beyond the six", [](auto& e, auto& o) { o.weapon_kind = e.entity_weapon->weapon_class = 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world per case keeps one change from leaking into the next. The receipt of the first
    // world is reused for it, which relies on identical construction giving the weapon the same
    // id.
    testkit::InPlayWorld copy = births_world();
    ASSERT_TRUE(ewc::construct_entity_weapon(copy.manager, launch, copy.cache, copy.world_fx, 0));
    NativeEntityWeaponOwner owner = *receipt;
    c.change(*copy.manager.find_entity(owner.entity_id), owner);
    EXPECT_FALSE(native_entity_weapon_owner_authenticates(owner, copy.manager));
  }
  EXPECT_FALSE(native_entity_weapon_owner_authenticates(*receipt, entity::EntityManager{})) << "no such entity";
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::birth_registration_test
