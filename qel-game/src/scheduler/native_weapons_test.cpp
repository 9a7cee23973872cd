/*
 * Runs single weapon turns through tick_native_weapon_in_pass against a three-entity store and a
 * scripted services double, then checks the outcome, the body and where the owners ended up.
 * WeaponPass holds the state a turn shares: the store, the resource cache, the random generator
 * and the two owner lists, with the pass halted just before the weapon. A test changes one thing,
 * ticks, and compares whole values, so an unexpected side effect also fails. The later tests call
 * lend_owners, return_lent_owners and native_weapon_owner directly, to pin down list order and
 * owner matching without a turn around them.
 */
#include "qel_game/scheduler/native_weapons.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/native_weapon.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::specialized_actor_task_production::native_weapons::native_weapons_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = NativeWeaponProductionOutcome::Kind;
using Family = SpecializedActorTaskFamily;

// The lease the stores are built with and owner_of writes into its token. An owner made with LEASE
// - 1 is therefore stale.
constexpr std::uint32_t LEASE = 4;
constexpr std::uint32_t WEAPON = 2;
constexpr std::uint32_t FRAME = 20000;
constexpr std::uint16_t MODEL = 3;
// Nine bits of the state word that must be known, whether set or clear, before a turn may start;
// the body state test removes them from the known mask one at a time.
constexpr std::uint32_t BODY_STATE_BITS = 0x8a9e1000;

// The payload is arbitrary. What counts is that each installation gets its own identity: putting
// an equal task into a slot again still reads as a changed task.
ActorTaskRuntime some_task() { return ActorTaskRuntime::make<ActorTaskRuntimeFamily::RemoteBeamer>(std::uint16_t{7}); }

// A grenade in free flight whose prefix runs every frame (bit 25), callback
// driven unless told otherwise, with a task in each of `slots` slots.
Entity grenade(bool callback_driven = true, int slots = 1) {
  Entity e = Entity::unresolved_port_entity(WEAPON, 5, 59, 59);
  e.entity_weapon = entity::EntityWeaponRecord{0, 0};
  e.position = {10.0f, 10.0f, 10.0f};
  // The first word is the value, the second the mask of known bits. Each bit set in the value is
  // also in the mask, and 0x20000 stays known when callback_driven is false, so such a grenade has
  // a callback bit known to be clear, not an unknown one.
  e.state_flags = {0x2000000u | 0x40000u | (callback_driven ? 0x20000u : 0u),
                   BODY_STATE_BITS | 0x88c0000u | 0x2000000u | 0x6000u};
  e.scheduler_clock = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  // Tag 0 lets the prefix run; the checks below set tag 1 to get a "scheduler prefix" block.
  e.scheduler_mode.tag = 0;
  for (int s = 0; s < slots; ++s)
    e.actor_tasks.replace_prepared_with_retirement(static_cast<ActorTaskSlot>(s), some_task());
  return e;
}

// Takes a snapshot of the entity's task slots as they are at the call, so a test that needs a
// mismatch must build the owner before it changes the entity. Slots without a task are copied as
// empty. The entity must carry a weapon record, as entity_weapon is dereferenced unchecked.
NativeEntityWeaponOwner owner_of(const Entity& e, std::uint32_t lease = LEASE) {
  NativeEntityWeaponOwner o;
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    o.task_slots[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
  }
  // The lease fills the high 32 bits and the entity id the low ones: lease 4 and id 2 give
  // 0x400000002.
  o.frame_token = std::uint64_t{lease} << 32 | e.id;
  o.entity_id = e.id;
  o.weapon_kind = e.entity_weapon->weapon_class;
  return o;
}

// Builds two levels: a preloaded one with the models and an appended one for the terrain. With
// terrain false the second level still exists but has no grid, so the turn fails for want of
// terrain and not for want of a level.
resource_cache::ResourceCache weapon_cache(bool terrain = true) {
  level::LevelState models;
  models.system_id = 2;
  models.models.emplace();
  // Four entries make MODEL, index 3, the last valid one; the missing model check uses index 9.
  models.models->entries.resize(4);
  // The extent is the upper half of the word: 0x00280000 >> 16 is 0x28, the value the callback is
  // later expected to receive.
  models.models->entries[MODEL].plane_info = 0x00280000;  // extent word 0x28
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(models));
  resource_cache::ResourceCache cache(std::move(preload));
  level::LevelState level;
  if (terrain) level.terrain = testkit::terrain_grid(testkit::flat_terrain(1, -1000));
  cache.append_level(std::move(level));
  return cache;
}

// A store [1, the weapon, 3] with a scheduler pass half done: entity 1 walked.
struct WeaponPass {
  entity::EntityManager store;
  resource_cache::ResourceCache cache = weapon_cache();
  world_fx::WorldFx fx;
  gameplay_notifications::GameplayNotifications notifications;
  testkit::NativeWeaponServicesDouble services;
  SpecializedActorTaskScheduler scheduler;
  // Owners still to be walked. Entity 99 is not in the store, which shows what happens to an owner
  // without a place there. The weapon's own owner is in neither list: it has been taken out for
  // its turn and is handed to tick.
  OwnerVector current{testkit::stub_owner(Family::NativeType18, 3, 0), testkit::stub_owner(Family::NativeType18, 99, 0)};
  OwnerVector next{testkit::stub_owner(Family::NativeType18, 1, 0)};

  explicit WeaponPass(Entity weapon = grenade()) {
    store = testkit::stub_store(LEASE, {testkit::stub_entity(1, 18), std::move(weapon), testkit::stub_entity(3, 18)});
    // Sixty rows make the grenade's type, 59, the last valid index. Shrinking the table to 40
    // later puts the type out of range.
    store.type_metadata.resize(60);
    store.type_metadata[59].model_slots[0] = MODEL;
    store.type_metadata[59].mass = 100;
    // A fixed generator state makes each run draw the same numbers.
    fx.random.state = 12345;
  }
  // Looks the entity up afresh on each call and dereferences the result, so it must not be used
  // once the weapon has left the store. That includes tick without an owner, which calls it too.
  Entity& weapon() { return *store.find_entity(WEAPON); }
  // Without an argument the owner is built from the weapon as it now stands and so matches it.
  // Pass one explicitly to test an owner that has fallen behind its entity.
  NativeWeaponProductionOutcome tick(std::optional<NativeEntityWeaponOwner> owner = std::nullopt) {
    NativeWeaponPassContext context{store, current, next, cache, fx, notifications, false, FRAME, 10, services};
    return tick_native_weapon_in_pass(scheduler, owner ? *owner : owner_of(weapon()), context);
  }
  std::vector<std::uint32_t> ids(const OwnerVector& list) const {
    std::vector<std::uint32_t> out;
    for (const auto& o : list) out.push_back(o.entity_id());
    return out;
  }
};

NativeWeaponProductionBlock runtime_block(std::string_view message) {
  return NativeWeaponProductionBlock::owned(EntityWeaponBlock::runtime(message));
}

// The grenade has a task in its primary slot, yet with the callback bit clear nothing is visited
// and no basis is published. The outcome still carries the frame clock. Its last field is false
// although the prefix ran; that field reports a committed prefix on blocked outcomes.
TEST(NativeWeaponTick, WeaponWithoutItsCallbackBitOnlyRunsPrefixAndMotion) {
  WeaponPass pass(grenade(false));
  pass.weapon().velocity = {0.0f, 1.0f, 0.0f};
  const NativeWeaponProductionOutcome outcome = pass.tick();
  EXPECT_EQ(outcome, (NativeWeaponProductionOutcome{Kind::Advanced, WEAPON, EntityWeaponKind::Grenade, FRAME, 0,
                                                    std::nullopt, false}));
  EXPECT_TRUE(pass.services.visited.empty());
  EXPECT_TRUE(pass.services.published.empty());
  // No free flight: the velocity is as it was, and the master motion moved the body with it.
  EXPECT_EQ(pass.weapon().velocity[1], 1.0f);
  EXPECT_GT(pass.weapon().position[1], 10.0f);
}

// Takes each required bit out of the known mask in turn. The whole entity must equal its copy
// afterwards, which shows that the block comes before the prefix could write a timer or clear the
// pending mass.
TEST(NativeWeaponTick, BodyLackingAnyOfItsStateBitsIsBlockedBeforeThePrefix) {
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t missing = 1u << bit;
    if ((BODY_STATE_BITS & missing) == 0) continue;
    Entity e = grenade();
    e.state_flags.known_mask &= ~missing;
    // Clears the value bit along with its mask bit, so the value holds nothing in a position that
    // is no longer known.
    e.state_flags.value &= e.state_flags.known_mask;
    WeaponPass pass(std::move(e));
    const Entity before = pass.weapon();
    const NativeWeaponProductionOutcome outcome = pass.tick();
    EXPECT_EQ(outcome, NativeWeaponProductionOutcome::blocked(WEAPON, EntityWeaponKind::Grenade,
                                                              runtime_block("body state"), false))
        << std::hex << missing;
    EXPECT_EQ(pass.weapon(), before) << std::hex << missing;
  }
  EXPECT_EQ(debug_text(NativeWeaponProductionOutcome::blocked(WEAPON, EntityWeaponKind::Grenade,
                                                              runtime_block("body state"), false)),
            "Blocked { reason: Owned(Runtime(\"body state\")), entity_id: 2, prefix_committed: false, kind: "
            "Grenade }");
}

// A dropped owner is parked nowhere: it appears in neither list, and both keep their contents and
// order. The scheduler's own vector stays empty. The first case fails on the lease, 3 against 4;
// the second has the right lease but no entity.
TEST(NativeWeaponTick, StaleLeaseOrGoneEntityDropsTheOwnerAndLendsNothing) {
  WeaponPass stale;
  const NativeWeaponProductionOutcome dropped = stale.tick(owner_of(stale.weapon(), LEASE - 1));
  EXPECT_EQ(dropped, NativeWeaponProductionOutcome::dropped(WEAPON, EntityWeaponKind::Grenade));
  EXPECT_EQ(stale.ids(stale.current), (std::vector<std::uint32_t>{3, 99}));
  EXPECT_EQ(stale.ids(stale.next), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(stale.scheduler.owners.empty());

  WeaponPass gone;
  // Built before the removal, since weapon() has nothing to return afterwards.
  const NativeEntityWeaponOwner owner = owner_of(gone.weapon());
  gone.store.remove_live_entity_ids(std::vector<std::uint32_t>{WEAPON});
  EXPECT_EQ(gone.tick(owner).kind, Kind::Dropped);
  EXPECT_EQ(gone.ids(gone.current), (std::vector<std::uint32_t>{3, 99}));
}

// During the turn the owners are lent to the scheduler in the order 3, 99, 1, 1, 2. On return,
// those whose entity stands at or before the weapon in the store go to next and the others to
// current. The second owner of entity 1 thus changes lists, while 99, which has no place, stays in
// current.
TEST(NativeWeaponTick, OwnersReturnToTheListOfTheirPlaceInTheStore) {
  WeaponPass pass;
  pass.current.push_back(testkit::stub_owner(Family::NativeType18, 1, 0));  // a second owner of a walked entity
  pass.tick();
  EXPECT_EQ(pass.ids(pass.next), (std::vector<std::uint32_t>{1, 1, WEAPON}));
  EXPECT_EQ(pass.ids(pass.current), (std::vector<std::uint32_t>{3, 99}));
  EXPECT_TRUE(pass.scheduler.owners.empty());
  ASSERT_NE(pass.next[2].get_if<Family::NativeWeapon>(), nullptr);
  EXPECT_EQ(*pass.next[2].get_if<Family::NativeWeapon>(), owner_of(pass.weapon()));
}

TEST(NativeWeaponTick, WaitingPrefixOnlyKeepsTimersAndClearsThePendingMass) {
  // Early callbacks allowed: find a generator state at which this frame waits.
  Entity e = grenade();
  // Clears bit 25 in the value but leaves it known, so the prefix may now decide to wait,
  // depending on a random draw.
  e.state_flags.value &= ~0x2000000u;
  // With the flag at 1 a frame that runs would be blocked as "callback mass". A waiting frame
  // discards the pair instead.
  e.pending_callback_mass = {1, 9};
  std::uint32_t seed = 1;
  for (;; ++seed) {
    // A new generator for each candidate seed, so the draw depends on that seed alone and the tick
    // can repeat it.
    qel_formats::world_random::WorldRandom r{seed};
    if (entity_scheduler::plan_common_scheduler_prefix(e, FRAME, r).kind ==
        entity_scheduler::SchedulerPrefixKind::Waiting)
      break;
  }
  WeaponPass pass(std::move(e));
  pass.fx.random.state = seed;
  const Entity before = pass.weapon();
  EXPECT_EQ(pass.tick().kind, Kind::Waiting);
  Entity expected = before;
  expected.pending_callback_mass = {};
  // The two timers are copied from the result so that the comparison covers all the other fields,
  // among them the clock, which must not move. The step timer's value is then checked by itself.
  expected.scheduler_step_timer = pass.weapon().scheduler_step_timer;
  expected.scheduler_secondary_timer = pass.weapon().scheduler_secondary_timer;
  EXPECT_EQ(pass.weapon(), expected);
  EXPECT_EQ(pass.weapon().scheduler_step_timer, entity::RetailRuntimeValue<std::uint32_t>::known(FRAME));
  EXPECT_TRUE(pass.services.visited.empty());
}

// Two passes with the same script. In the first, a body matrix marked as physical blocks the turn
// before the prefix, so the outcome has clock 0 and no trails. The second runs through and reports
// the three trails.
TEST(NativeWeaponTick, CallbackFliesTheBodyWithGravityAndCountsItsTrails) {
  WeaponPass pass;
  pass.weapon().pending_callback_mass = {0, 5};
  pass.weapon().physical_body_matrix = 1;
  pass.services.steps.push_back({{}, 3, std::nullopt, false});
  const NativeWeaponProductionOutcome outcome = pass.tick();
  EXPECT_EQ(outcome, (NativeWeaponProductionOutcome{Kind::Blocked, WEAPON, EntityWeaponKind::Grenade, 0, 0,
                                                    runtime_block("physical body matrix"), false}));

  WeaponPass flying;
  flying.weapon().pending_callback_mass = {0, 5};
  // A scripted step holds three flags (death, arming, plain expiry), the trail count, an optional
  // block, and whether the task has retired by the end of its callback.
  flying.services.steps.push_back({{}, 3, std::nullopt, false});
  const NativeWeaponProductionOutcome advanced = flying.tick();
  EXPECT_EQ(advanced, (NativeWeaponProductionOutcome{Kind::Advanced, WEAPON, EntityWeaponKind::Grenade, FRAME, 3,
                                                     std::nullopt, false}));
  EXPECT_EQ(flying.services.visited, std::vector<ActorTaskSlot>{ActorTaskSlot::Primary});
  EXPECT_EQ(flying.services.extents, std::vector<std::uint16_t>{0x28});
  EXPECT_EQ(flying.services.published, std::vector<std::uint32_t>{WEAPON});
  const Entity& body = flying.weapon();
  // The metadata mass of 100 plus the pending adjustment of 5.
  EXPECT_EQ(body.mass, 105);
  // Gravity of one 20 ms frame is 29 raw; the master motion then moves the body by floor(-29 × 625 / 2^15).
  EXPECT_EQ(body.velocity[1], -29.0f / 256.0f);
  // -29 × 625 is -18125, and divided by 32768 that is about -0.55. Floor makes it -1, one step of
  // 1/256; rounding towards zero would leave the body where it was.
  EXPECT_EQ(body.position[1], 10.0f - 1.0f / 256.0f);
  // The adjustment is used up; left in place it would be applied again on the next callback.
  EXPECT_EQ(body.pending_callback_mass, entity::PendingCallbackMass{});
}

TEST(NativeWeaponTick, CallbackMassIsAtLeastOne) {
  struct MassCase {
    std::uint16_t base, adjustment, mass;
  };
  // In the fourth case 1 + 0xFFFF wraps to 0 in 16 bits and is then raised to 1. The second shows
  // that the minimum is not added on top: 0 + 1 stays 1.
  constexpr MassCase CASES[] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 2}, {1, 0xFFFF, 1}, {100, 5, 105}};
  for (const auto& m : CASES) {
    WeaponPass pass;
    pass.store.type_metadata[59].mass = m.base;
    pass.weapon().pending_callback_mass = {0, m.adjustment};
    pass.tick();
    EXPECT_EQ(pass.weapon().mass, m.mass) << m.base << " + " << m.adjustment;
  }
}

// Each case spoils one thing in an otherwise good pass. prefix_committed tells the two groups
// apart: false means that the turn stopped before the prefix took effect, true that the entity's
// timers have already moved when the block is reported.
TEST(NativeWeaponTick, ChecksBeforeAndAfterThePrefix) {
  struct CheckCase {
    const char* name;
    // A plain function pointer, so an arrange step may capture nothing and works only on the pass
    // it is given.
    void (*arrange)(WeaponPass&);
    NativeWeaponProductionBlock reason;
    bool prefix_committed;
  };
  using BlockKind = EntityWeaponBlock::Kind;
  const auto owned = [](BlockKind kind) { return NativeWeaponProductionBlock::owned(EntityWeaponBlock::of(kind)); };
  const CheckCase cases[] = {
      {"owner no longer matches", [](WeaponPass& p) { p.services.authenticates = false; }, owned(BlockKind::Allocation),
       false},
      {"metadata table too short", [](WeaponPass& p) { p.store.type_metadata.resize(40); }, owned(BlockKind::Metadata),
       false},
      {"grenade check fails",
       [](WeaponPass& p) {
         // The double answers Graph, but a grenade is expected to report Metadata: for this kind
         // the cause is replaced, not passed on.
         p.services.metadata_blocks[EntityWeaponKind::Grenade] = EntityWeaponBlock::of(BlockKind::Graph);
       },
       owned(BlockKind::Metadata), false},
      {"no level terrain", [](WeaponPass& p) { p.cache = weapon_cache(false); }, owned(BlockKind::Terrain), false},
      {"no wind", [](WeaponPass& p) { p.services.wind = std::unexpected(std::string_view("world wind descriptor")); },
       runtime_block("world wind descriptor"), false},
      {"model missing", [](WeaponPass& p) { p.store.type_metadata[59].model_slots[0] = 9; }, owned(BlockKind::Metadata),
       false},
      {"not a free projectile", [](WeaponPass& p) { p.weapon().state_flags.value |= 0x100000; },
       runtime_block("body is not an ordinary free projectile"), false},
      {"prefix blocked", [](WeaponPass& p) { p.weapon().scheduler_mode.tag = 1; }, runtime_block("scheduler prefix"),
       false},
      {"mass change pending", [](WeaponPass& p) { p.weapon().pending_callback_mass.flag = 1; },
       runtime_block("callback mass"), true},
      {"task changed",
       [](WeaponPass& p) {
         // The new task equals the old one, but its identity differs from the one in the owner's
         // snapshot. This is noticed only once the prefix has run.
         p.weapon().actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, some_task());
       },
       owned(BlockKind::TaskChanged), true},
      {"callback fails",
       [](WeaponPass& p) {
         p.services.steps.push_back({{}, 0, runtime_block("rolling model extent"), false});
       },
       runtime_block("rolling model extent"), true},
      {"death blocked",
       [](WeaponPass& p) {
         p.services.steps.push_back({{true, false, false}, 0, std::nullopt, false});
         // The step asks for a death and the death itself is refused, which gives a terminal block
         // with the list of causes instead of an owned one.
         p.services.death_block = Class49TerminalBlock{{"Terrain"}};
       },
       NativeWeaponProductionBlock::terminal({{"Terrain"}}), true},
      {"mine not armed",
       [](WeaponPass& p) {
         p.services.steps.push_back({{false, true, false}, 0, std::nullopt, false});
         // The arming flag alone leads to the arming service, even for a grenade; its refusal is
         // passed on unchanged.
         p.services.arm_block = EntityWeaponBlock::runtime("mine behavior");
       },
       runtime_block("mine behavior"), true},
  };
  for (const auto& c : cases) {
    WeaponPass pass;
    // Taken before arrange, so that the task change case sees a snapshot older than the entity.
    const NativeEntityWeaponOwner owner = owner_of(pass.weapon());
    c.arrange(pass);
    const NativeWeaponProductionOutcome outcome = pass.tick(owner);
    EXPECT_EQ(outcome,
              NativeWeaponProductionOutcome::blocked(WEAPON, EntityWeaponKind::Grenade, c.reason, c.prefix_committed))
        << c.name << ": " << debug_text(outcome);
    // The owner is parked, and goes with its entity to the next list.
    ASSERT_EQ(pass.next.size(), 2u) << c.name;
    EXPECT_NE(pass.next[1].contact_prefix(), nullptr) << c.name;
    EXPECT_EQ(pass.next[1].family(), Family::NativeWeapon) << c.name;
  }
}

TEST(NativeWeaponTick, RocketAndMineChecksReportTheirOwnBlocks) {
  for (const auto kind : {EntityWeaponKind::Rocket, EntityWeaponKind::ProximityMine, EntityWeaponKind::GuidedMissile,
                          EntityWeaponKind::Meteor, EntityWeaponKind::DepthCharge}) {
    Entity e = grenade();
    // Type and weapon class change together: the metadata row is filled at the type's index, while
    // the double's block is keyed by the kind.
    e.entity_type = entity_weapon_type(kind);
    e.entity_weapon->weapon_class = static_cast<std::uint8_t>(kind);
    WeaponPass pass(std::move(e));
    pass.store.type_metadata.resize(60);
    pass.store.type_metadata[entity_weapon_type(kind)].model_slots[0] = MODEL;
    pass.services.metadata_blocks[kind] = EntityWeaponBlock::of(EntityWeaponBlock::Kind::Graph);
    // The double gives the same Graph block for each kind. Rockets, mines and guided missiles pass
    // it on; meteors and depth charges turn it into Metadata, as grenades do.
    const auto expected = kind == EntityWeaponKind::Meteor || kind == EntityWeaponKind::DepthCharge
                              ? EntityWeaponBlock::Kind::Metadata
                              : EntityWeaponBlock::Kind::Graph;
    EXPECT_EQ(pass.tick().reason, NativeWeaponProductionBlock::owned(EntityWeaponBlock::of(expected)))
        << debug_name(kind);
  }
}

TEST(NativeWeaponTick, DeathRunsOnlyForALiveTaskAndEndsTheVisits) {
  // Two tasks, so that a visit to the secondary slot shows whether the first step ended the turn.
  WeaponPass dies(grenade(true, 2));
  dies.services.steps.push_back({{true, false, false}, 0, std::nullopt, false});
  EXPECT_EQ(dies.tick().kind, Kind::Terminal);
  EXPECT_EQ(dies.services.visited, std::vector<ActorTaskSlot>{ActorTaskSlot::Primary});
  EXPECT_EQ(dies.services.deaths, std::vector<std::uint32_t>{WEAPON});
  // The death service must see the whole set of owners in the scheduler's vector, so lending has
  // to come before it and the return after it.
  EXPECT_EQ(dies.services.owners_lent_at_death, std::vector<std::size_t>{4});  // 3, 99, 1 and the weapon's

  WeaponPass retired(grenade(true, 2));
  // The same death flag, but the task has retired. The death is then skipped and the walk goes on
  // to the secondary slot.
  retired.services.steps.push_back({{true, false, false}, 0, std::nullopt, true});
  EXPECT_EQ(retired.tick().kind, Kind::Advanced);
  EXPECT_TRUE(retired.services.deaths.empty());
  EXPECT_EQ(retired.services.visited, (std::vector<ActorTaskSlot>{ActorTaskSlot::Primary, ActorTaskSlot::Secondary}));

  WeaponPass expired(grenade(true, 2));
  // Expiry ends the turn as terminal and stops the visits, but does not call the death service.
  expired.services.steps.push_back({{false, false, true}, 0, std::nullopt, false});
  EXPECT_EQ(expired.tick().kind, Kind::Terminal);
  EXPECT_TRUE(expired.services.deaths.empty());
  EXPECT_EQ(expired.services.visited, std::vector<ActorTaskSlot>{ActorTaskSlot::Primary});
}

// Arming replaces the mine's task, so the owner handed back must carry the new identity. With the
// old one it would no longer match its entity on the next turn. The frame token stays the same, as
// neither lease nor entity id changes.
TEST(NativeWeaponTick, ArmedMineOwnerTakesTheNewSlots) {
  Entity mine = grenade();
  mine.entity_type = 48;
  mine.entity_weapon->weapon_class = static_cast<std::uint8_t>(EntityWeaponKind::ProximityMine);
  WeaponPass pass(std::move(mine));
  pass.store.type_metadata[48].model_slots[0] = MODEL;
  pass.services.steps.push_back({{false, true, false}, 0, std::nullopt, false});
  // Keeps the identity from before arming, for the comparison after the tick.
  const NativeEntityWeaponOwner before = owner_of(pass.weapon());
  EXPECT_EQ(pass.tick().kind, Kind::Advanced);
  ASSERT_EQ(pass.next.size(), 2u);
  const auto* record = pass.next[1].get_if<Family::NativeWeapon>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->task_slots[0], pass.weapon().actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  EXPECT_NE(record->task_slots[0], before.task_slots[0]);
  EXPECT_EQ(record->frame_token, before.frame_token);
}

TEST(NativeWeaponTick, GuidedMissileKeepsItsBasisAndMissingPhysicsStops) {
  Entity missile = grenade();
  missile.entity_type = 45;
  missile.entity_weapon->weapon_class = static_cast<std::uint8_t>(EntityWeaponKind::GuidedMissile);
  WeaponPass pass(std::move(missile));
  pass.store.type_metadata.resize(60);
  pass.store.type_metadata[45].model_slots[0] = MODEL;
  pass.services.guided = std::unexpected(EntityWeaponBlock::runtime("guided missile relation age"));
  EXPECT_EQ(pass.tick().reason, runtime_block("guided missile relation age"));
  pass.services.guided = GuidedMissileInputs{};
  // The blocked tick has put its owner back into the lists. Emptying them and the scheduler leaves
  // one owner of the missile for the second tick.
  pass.current.clear();
  pass.next.clear();
  pass.scheduler.owners.clear();
  EXPECT_EQ(pass.tick().kind, Kind::Advanced);
  // The missile's turn runs to its end without a basis being published, unlike the grenade's.
  EXPECT_TRUE(pass.services.published.empty());

  WeaponPass fixed;
  // This flag also suppresses publication, here for a grenade that would otherwise publish.
  fixed.services.physics_flags = 0x4000;
  fixed.tick();
  EXPECT_TRUE(fixed.services.published.empty());

  // A callback that leaves the body's matrix physical, and a publication that does not clear it.
  WeaponPass stale_matrix;
  stale_matrix.services.callback_sets_physical_matrix = true;
  stale_matrix.services.basis_publication_clears_flag = false;
  // A matrix still physical after publication stops the program instead of giving a blocked
  // outcome; absent physics flags below do the same.
  EXPECT_THROW(stale_matrix.tick(), qel_core::FatalStop);

  WeaponPass no_physics;
  no_physics.services.physics_flags = std::nullopt;
  EXPECT_THROW(no_physics.tick(), qel_core::FatalStop);
}

// The order is what the vector already held, then current, next and the owner being ticked: 50,
// then 3 and 4, then 1, then 2. The return keeps this relative order within each list.
TEST(LentOwners, LendingKeepsOrderAndEmptiesBothLists) {
  OwnerVector owners{testkit::stub_owner(Family::NativeType18, 50, 0)};
  OwnerVector current{testkit::stub_owner(Family::NativeType18, 3, 0), testkit::stub_owner(Family::NativeType18, 4, 0)};
  OwnerVector next{testkit::stub_owner(Family::NativeType18, 1, 0)};
  lend_owners(owners, current, next, testkit::stub_owner(Family::NativeType18, 2, 0));
  std::vector<std::uint32_t> ids;
  for (const auto& o : owners) ids.push_back(o.entity_id());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{50, 3, 4, 1, 2}));
  EXPECT_TRUE(current.empty());
  EXPECT_TRUE(next.empty());

  // Lent into an empty vector, as during a pass, and again after the lists
  // filled once more.
  OwnerVector lent;
  // The second round shifts the ids by ten, giving 13, 14, 11, 12, so an owner left over from the
  // first would show.
  for (const std::uint32_t round : {0u, 10u}) {
    lent.clear();
    current = {testkit::stub_owner(Family::NativeType18, round + 3, 0),
               testkit::stub_owner(Family::NativeType18, round + 4, 0)};
    next = {testkit::stub_owner(Family::NativeType18, round + 1, 0)};
    lend_owners(lent, current, next, testkit::stub_owner(Family::NativeType18, round + 2, 0));
    ids.clear();
    for (const auto& o : lent) ids.push_back(o.entity_id());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{round + 3, round + 4, round + 1, round + 2}));
    EXPECT_TRUE(current.empty());
    EXPECT_TRUE(next.empty());
  }
}

// An owner goes to next if its entity's last place in the store is at or before the current
// entity's last place, otherwise to current. An entity without a place counts as not walked, and
// if the current one has none, all owners go to current. In the store 5, 1, 4, 5, 3 with current
// entity 5, the cut is at index 3, so 1 and 4 are walked and 3 is not.
TEST(LentOwners, ReturnSortsByStorePlaceWithTheLastDuplicateCountingAndKeepsTheBuffer) {
  struct ReturnCase {
    const char* name;
    std::vector<std::uint32_t> store_ids;
    std::uint32_t current_entity;
    std::vector<std::uint32_t> next_ids;
    std::vector<std::uint32_t> current_ids;
    // Owners of this entity are discarded, however many there are. It may be the current entity,
    // whose place still decides the split for the others.
    std::optional<std::uint32_t> dropped = std::nullopt;
  };
  const ReturnCase cases[] = {
      {"walked and not", {1, 2, 3, 4}, 2, {1, 2, 1}, {4, 3, 77}},
      // The cases run in turn over the one table the returns keep: the ids
      // behind the last current entity are not behind this one.
      {"the walk further on", {1, 2, 3, 4}, 4, {1, 4, 3, 2, 1}, {77}},
      {"current entity gone", {1, 3, 4}, 2, {}, {1, 4, 3, 2, 77, 1}},
      {"empty store", {}, 2, {}, {1, 4, 3, 2, 77, 1}},
      {"duplicate id: the later place", {5, 1, 4, 5, 3}, 5, {1, 4, 1}, {3, 2, 77}},
      {"an owner's entity both before and after the current one", {1, 4, 2, 1, 3}, 2, {4, 2}, {1, 3, 77, 1}},
      {"the current entity last in the store", {3, 77, 1, 4, 2}, 2, {1, 4, 3, 2, 77, 1}, {}},
      {"every owner of the dropped entity goes", {1, 2, 3, 4}, 2, {2}, {4, 3, 77}, 1},
      {"the dropped entity is the current one", {1, 2, 3, 4}, 2, {1, 1}, {4, 3, 77}, 2},
  };
  for (const auto& c : cases) {
    std::vector<Entity> entities;
    for (const auto id : c.store_ids) entities.push_back(testkit::stub_entity(id, 18));
    const entity::EntityManager store = testkit::stub_store(1, std::move(entities));
    OwnerVector owners;
    // Entity 1 has two owners, and 77 is in just one of the stores, so each case covers repeated
    // owners and most an owner without an entity.
    for (const std::uint32_t id : {1u, 4u, 3u, 2u, 77u, 1u})
      owners.push_back(testkit::stub_owner(Family::NativeType18, id, 0));
    OwnerVector current, next;
    const std::size_t lent = owners.capacity();
    return_lent_owners(owners, store, c.current_entity, current, next, c.dropped);
    std::vector<std::uint32_t> got_next, got_current;
    for (const auto& o : next) got_next.push_back(o.entity_id());
    for (const auto& o : current) got_current.push_back(o.entity_id());
    EXPECT_EQ(got_next, c.next_ids) << c.name;
    EXPECT_EQ(got_current, c.current_ids) << c.name;
    EXPECT_TRUE(owners.empty());
    // The vector has to be emptied in place; moving it away as a whole would give up its storage.
    EXPECT_EQ(owners.capacity(), lent) << c.name << ": the next lending reuses the buffer";
  }
}

// The first owner has the right entity id but another family, the second a slot that does not
// match the entity. Both must be passed over to reach the third.
TEST(NativeWeaponOwnerLookup, FirstMatchingOwnerWhoseTasksAreIdle) {
  Entity e = grenade(true, 2);
  const NativeEntityWeaponOwner good = owner_of(e);
  NativeEntityWeaponOwner stale_slots = good;
  stale_slots.task_slots[2] = 44;  // no such task
  entity::EntityManager store = testkit::stub_store(LEASE, {std::move(e)});
  testkit::NativeWeaponServicesDouble services;
  const OwnerVector owners{testkit::stub_owner(Family::NativeType18, WEAPON, 0),
                         SpecializedActorTaskOwner::make<Family::NativeWeapon>(stale_slots),
                         SpecializedActorTaskOwner::make<Family::NativeWeapon>(good)};
  EXPECT_EQ(native_weapon_owner(owners, store, WEAPON, services), good);
  EXPECT_EQ(native_weapon_owner(owners, store, 9, services), std::nullopt);

  // A task in its callback makes the owner unavailable.
  Entity& weapon = *store.find_entity(WEAPON);
  // Begins a visit without finishing it, which leaves the secondary task inside its callback for
  // the next lookup.
  weapon.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *good.task_slots[1], [](auto&) {});
  EXPECT_EQ(native_weapon_owner(owners, store, WEAPON, services), std::nullopt);
  // Ends the visit first, so that the last lookup can fail only because authentication is refused.
  weapon.actor_tasks.finish_exact_visit(*good.task_slots[1]);
  services.authenticates = false;
  EXPECT_EQ(native_weapon_owner(owners, store, WEAPON, services), std::nullopt);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::native_weapons::native_weapons_test
