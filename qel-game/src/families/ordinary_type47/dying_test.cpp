/*
 * Checks the dying frame of a type-47 gunner from its death to its queued removal. Most tests
 * build a small world, kill the gunner through the real death code and tick the owner which that
 * death hands on, after spoiling one thing or setting one input. They check both the outcome and
 * what the body, the random state and the removal queue look like afterwards. The last test goes
 * from a hit through the shipped scheduler table instead, and runs twice to show that the same
 * start gives the same end.
 */
#include "qel_game/families/ordinary_type47/dying.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type47_type.hpp"

namespace qel_game::ordinary_type47::dying_test {
namespace {

namespace s47 = shared_type47;
namespace ecs = entity_collision_state;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using BKind = Type47CommonDyingBlockKind;
using OKind = Type47CommonDyingTickOutcome::Kind;
using DKind = Type47CommonDyingProductionDrop::Kind;

constexpr std::uint32_t GUNNER = 7;
constexpr std::uint16_t X = 0x4D80;
constexpr std::uint16_t Z = 0x3A80;
// In microseconds, so one frame adds 20 ms to the clocks; well under the 125,000 cap.
constexpr std::uint32_t FRAME = 20000;
// The height sits above the low 8 bits, so this word reads as -1000. Less the depth of 45, the
// level is -1045, far below a gunner at y 0.
constexpr std::uint32_t DRY_SURFACE = static_cast<std::uint32_t>(-1000 * 256);

// The gunner's type as the dying frame reads it: its one carrying slot
// holds nothing but its count word.
ecs::EntityTypeRuntimeMetadata dead_gunner_type() {
  ecs::EntityTypeRuntimeMetadata m = test_gunner::dying_type();
  // Count 1, no offset and a zero byte: the one descriptor shape that the dying frame accepts.
  m.sub_j = decltype(m.sub_j)::known(ecs::SubJAttachmentDescriptor{{ecs::SubJAttachmentSlot{1, {}}}, 0});
  return m;
}

// The first world's gunner at spawn 12, killed by its standard death: the
// owner its death handed on.
struct DeadGunnerWorld {
  // The store, the effects and the owner live together so that a test can spoil one of them
  // between the death and the tick.
  entity::EntityManager store;
  world_fx::WorldFx fx{};
  ecs::EntityTypeRuntimeMetadata metadata = dead_gunner_type();
  qel_formats::terrain::TerrainGrid terrain;
  Type47CommonDyingOwner owner;

  // With killed false the gunner stays alive and the owner keeps its defaults; a test then has to
  // bring about the death itself. A type passed in replaces the default before anything is built,
  // so the death sees it as well as the dying frame.
  explicit DeadGunnerWorld(bool killed = true, std::optional<ecs::EntityTypeRuntimeMetadata> type = std::nullopt) {
    if (type) metadata = std::move(*type);
    // Without this flag the tick drops the owner as NotFreshNewGameFirstWorld, unless the entity
    // belongs to the other accepted cohort.
    store.fresh_level_one_construction = true;
    // Makes 47 a valid index, the last one in the table.
    store.type_metadata.resize(48);
    store.type_metadata[47] = metadata;
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    test_gunner::add_authored_gunner(store, metadata, terrain, fx, GUNNER, 12, X, Z);
    // Without the native record the gunner is accepted by its spawn index, 12, which lies in the
    // first world's range of 11 to 13.
    gunner().native_type47_construction.reset();
    if (!killed) return;
    const Type47DeathResult death = publish_fresh_level_one_type47_standard_death(store, GUNNER, metadata, fx);
    EXPECT_TRUE(death) << (death ? "" : debug_text(death.error()));
    // Failures are recorded with EXPECT and guarded by hand, because the fatal ASSERT macros
    // return from the function and cannot be used in a constructor.
    const auto* published = death ? std::get_if<Type47DyingPublished>(&*death) : nullptr;
    EXPECT_NE(published, nullptr);
    if (published != nullptr) {
      // The visit task is carried over, so the tick insists on the very task that the death
      // published.
      owner = {published->owner.entity_id, published->owner.authored_spawn_index, published->owner.visit_task};
    }
  }
  // Looks the gunner up afresh on each call, so a test does not hold on to a reference from before
  // a tick.
  Entity& gunner() { return *store.find_entity(GUNNER); }
  Type47CommonDyingTickOutcome tick(std::uint32_t elapsed = FRAME, std::uint32_t surface = DRY_SURFACE) {
    return tick_type47_common_dying_owner(store, owner, surface, elapsed, fx);
  }
  // Ticks until the frame runs (a callback may first wait).
  Type47CommonDyingTickOutcome tick_until_run(std::uint32_t elapsed = FRAME, std::uint32_t surface = DRY_SURFACE) {
    // The bound keeps a gunner that is never due from hanging the test. A block or a drop also
    // ends the loop and is handed back for the test to judge.
    for (int i = 0; i < 64; ++i) {
      auto out = tick(elapsed, surface);
      if (out.kind != OKind::Waited) return out;
    }
    ADD_FAILURE() << "the dying frame never ran";
    // The default outcome is Waited, so a caller that expects another kind fails here too.
    return {};
  }
};

TEST(Type47CommonDying, TheDueFrameFallsRunsTheTaskOnceAndStagesTheBodyForRemoval) {
  DeadGunnerWorld w;
  // Read before the tick because the frame overwrites the velocity.
  const std::int16_t y_before = entity::raw_velocity(w.gunner())[1];
  const auto out = w.tick_until_run();
  ASSERT_EQ(out.kind, OKind::Executed) << debug_text(out);
  EXPECT_FALSE(out.owner) << "the owner ends with its frame";
  EXPECT_EQ(out.frame.task_id, w.owner.visit_task);
  // 20,000 microseconds give 20 ms. This also shows that the clock starts at 0 and that waiting
  // frames add nothing to it.
  EXPECT_EQ(out.frame.dying_ms, FRAME / 1000);
  EXPECT_FALSE(out.frame.lifetime_reached);
  // The type's mass alone, since nothing has adjusted it.
  EXPECT_EQ(out.frame.impact_mass, 100);
  EXPECT_EQ(out.frame.callback, 0x4BE170u);
  EXPECT_EQ(out.frame.callback_word, 0x9C01);
  const Entity& e = w.gunner();
  EXPECT_LT(entity::raw_velocity(e)[1], y_before) << "it falls";
  // Exactly once: a second entry would mean that the body had been staged twice.
  EXPECT_EQ(std::ranges::count(w.store.actor_terminal_queue, GUNNER), 1);
  EXPECT_NE(e.state_flags.value & entity::state_bit::DESTRUCTION_PENDING, 0u);
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << "its tasks are retired";
  EXPECT_FALSE(out.bubble) << "it died above the surface";
  // A second tick finds the body staged and gives the owner up.
  const auto again = w.tick();
  // Only the kind is checked, not which of the owner checks refused, since the finished frame
  // changes several things that they look at.
  EXPECT_EQ(again.kind, OKind::Dropped) << debug_text(again);
}

// The gunner's carrying slot: the gunner's record (1, then six zero bytes)
// lets it die; a slot that lies elsewhere, as a walker's at (0, 10, 110),
// blocks the dying frame before the body changes.
TEST(Type47CommonDying, OnlyACarryingSlotAtTheBodyLetsTheGunnerDie) {
  struct Case {
    const char* name;
    testkit::CollisionSpec record;
    OKind kind;
  };
  testkit::CollisionSpec offset_slot = testkit::type47_collision_type();
  // Replaces only the attachment component; the rest of the collision record stays the gunner's.
  offset_slot.component('J', testkit::attachment_component(0, {std::array<std::uint8_t, 8>{1, 0, 0, 0, 10, 0, 110, 0}}));
  const Case cases[] = {{"the gunner's record", testkit::type47_collision_type(), OKind::Executed},
                        {"a slot at (0, 10, 110)", offset_slot, OKind::Blocked}};
  for (const Case& c : cases) {
    ecs::EntityTypeRuntimeMetadata type = test_gunner::dying_type();
    // Only the attachment descriptor is taken from the record, so the two cases differ in nothing
    // else and the block can have no other cause.
    type.sub_j = testkit::metadata_from_entry(c.record).sub_j;
    // The type has to be in place before the death, so it goes through the constructor. The gunner
    // still dies in both cases; it is the frame after the death that blocks.
    DeadGunnerWorld w(true, type);
    const std::int16_t y_before = entity::raw_velocity(w.gunner())[1];
    const auto out = w.tick_until_run();
    EXPECT_EQ(out.kind, c.kind) << c.name << ": " << debug_text(out);
    if (c.kind == OKind::Blocked) {
      EXPECT_EQ(out.block.kind, BKind::UnexpectedSubJDescriptor) << c.name;
      // The fall is planned after the descriptor check, so a blocked frame leaves the velocity
      // untouched.
      EXPECT_EQ(entity::raw_velocity(w.gunner())[1], y_before) << c.name << ": the body is as it was";
    }
  }
}

TEST(Type47CommonDying, TheFrameIsCappedAtTheRetailStepAndTheMassFollowsItsAdjustment) {
  struct Case {
    std::uint32_t elapsed;
    std::uint32_t mass_adjust;
    OKind kind;
    std::uint16_t mass;
  };
  // The first two cases sit on either side of the cap. In the third, 100 + 0xFF9C is 65,536, which
  // wraps to 0 in 16 bits and is raised to 1. In the fourth, 100 + 5 is 105.
  for (const Case c : {Case{125'000, 0, OKind::Executed, 100}, Case{125'001, 0, OKind::Blocked, 0},
                       Case{FRAME, 0xFF9C, OKind::Executed, 1}, Case{FRAME, 5, OKind::Executed, 105}}) {
    // A new world for each case, because a frame that runs uses up its gunner.
    DeadGunnerWorld w;
    w.gunner().attached_particles.attached_mass = c.mass_adjust;
    const auto out = w.tick_until_run(c.elapsed);
    ASSERT_EQ(out.kind, c.kind) << c.elapsed << " " << debug_text(out);
    if (c.kind == OKind::Blocked) {
      // Compares the whole block, so the refused time must be reported and the attachment words
      // must stay 0.
      EXPECT_EQ(out.block, (Type47CommonDyingProductionBlock{BKind::ElapsedExceedsRetailCap, c.elapsed}));
      EXPECT_EQ(out.owner, w.owner) << "a block keeps its owner";
      EXPECT_TRUE(w.gunner().actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << "and changes nothing";
    } else {
      EXPECT_EQ(out.frame.impact_mass, c.mass) << c.mass_adjust;
      // The adjusted mass is written to the body as well as reported in the frame.
      EXPECT_EQ(w.gunner().mass, c.mass);
      EXPECT_EQ(w.gunner().attached_particles.attached_mass, 0u) << "the callback word is cleared";
    }
  }
}

TEST(Type47CommonDying, TheSurfaceTimerCountsUnderWaterAndRecoversAbove) {
  // Level: the surface word's height less 45 raw units; the gunner stands at y 0.
  constexpr std::uint32_t FLOODED = 100u * 256;
  struct Case {
    std::uint32_t surface;
    std::uint32_t timer_before;
    std::uint32_t timer_after;
    bool bubble_flag;
    bool expired;
  };
  const std::uint32_t ms = FRAME / 1000;
  // Each frame is 20 ms. Under water 480 becomes 500 without a bubble and 481 becomes 501 with
  // one, so the cue turns on just past 500. At 2,000 the body has expired and bubbles; at 2,010 it
  // has expired without a bubble. Above water the timer runs down, 300 to 280, and stops at 0 when
  // only 5 are left instead of wrapping.
  for (const Case c : {Case{FLOODED, 480, 500, false, false}, Case{FLOODED, 481, 501, true, false},
                       Case{FLOODED, 1980, 2000, true, true}, Case{FLOODED, 1990, 2010, false, true},
                       Case{DRY_SURFACE, 300, 300 - ms, false, false}, Case{DRY_SURFACE, 5, 0, false, false}}) {
    DeadGunnerWorld w;
    w.gunner().surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(c.timer_before);
    // Called directly first to see the flags that the tick does not report. It only reads, so the
    // tick below starts from the same timer.
    const auto suffix = preflight_type47_suffix(w.gunner(), c.surface, FRAME, 100);
    const auto* s = std::get_if<Type47DyingSuffix>(&suffix);
    ASSERT_NE(s, nullptr) << c.timer_before;
    EXPECT_TRUE(s->timer_written);
    EXPECT_EQ(s->timer_ms, c.timer_after) << c.timer_before;
    EXPECT_EQ(s->bubble, c.bubble_flag) << c.timer_before;
    // The id is filled in only together with a bubble; otherwise it stays 0.
    EXPECT_EQ(s->bubble_entity_id, c.bubble_flag ? GUNNER : 0u);
    EXPECT_EQ(s->expired, c.expired) << c.timer_before;
    const auto out = w.tick_until_run(FRAME, c.surface);
    ASSERT_EQ(out.kind, OKind::Executed) << debug_text(out);
    // One step exactly, however many frames were spent waiting, because a waiting frame does not
    // store the timer.
    EXPECT_EQ(*w.gunner().surface_timer.known_value(), c.timer_after);
    if (c.expired) {
      EXPECT_EQ(w.gunner().state_flags.value & 0x800, 0x800u) << "an expired body is marked drowned";
    }
  }
}

TEST(Type47CommonDying, AnOwnerThatNoLongerFitsItsBodyIsDroppedAndABlockedOneKept) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(DeadGunnerWorld&);
    OKind kind;
    Type47CommonDyingProductionDrop drop;
    BKind block;
  };
  using OE = Type47CommonDyingOwnerError;
  // Builds the expected drop for an owner error; the slot matters only for an extra task.
  const auto owner = [](OE e, std::uint8_t slot = 0) { return Type47CommonDyingProductionDrop{DKind::Owner, e, slot}; };
  // Each row breaks one thing in a world that would otherwise run. The first rows end the owner;
  // those from the missing metadata on keep it. The carried row sets the id but not the relation
  // bit, so it must be caught by the separate id check. The unknown timer is the latest block of
  // the set, found in the surface step just before the random state is used.
  const Case cases[] = {
      {"gone", [](DeadGunnerWorld& w) { w.owner.entity_id = 99; }, OKind::Dropped, {DKind::EntityUnavailable}, {}},
      {"not the first world",
       [](DeadGunnerWorld& w) { w.store.fresh_level_one_construction = false; }, OKind::Dropped,
       owner(OE::NotFreshNewGameFirstWorld), {}},
      {"inactive", [](DeadGunnerWorld& w) { w.gunner().live = 0; }, OKind::Dropped, owner(OE::EntityInactive), {}},
      {"another spawn", [](DeadGunnerWorld& w) { w.owner.authored_spawn_index = 11; }, OKind::Dropped,
       owner(OE::UnauthenticatedSpawn), {}},
      {"not yet dying", [](DeadGunnerWorld& w) { w.gunner().state_flags.value &= ~0x4000u; }, OKind::Dropped,
       owner(OE::WrongActiveModelSlot), {}},
      {"another model", [](DeadGunnerWorld& w) { w.gunner().active_model = 273; }, OKind::Dropped,
       owner(OE::EntityModelMismatch), {}},
      {"Secondary occupied",
       [](DeadGunnerWorld& w) {
         // The extra task belongs to the right family, so it can be refused only for being in the
         // slot; the error then names slot 1.
         w.gunner().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary,
             actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying>());
       },
       OKind::Dropped, owner(OE::AdditionalPublishedTask, 1), {}},
      {"another task", [](DeadGunnerWorld& w) { w.owner.visit_task += 100; }, OKind::Dropped,
       owner(OE::TaskLeaseUnavailable), {}},
      {"no metadata", [](DeadGunnerWorld& w) { w.store.type_metadata.resize(47); }, OKind::Blocked, {},
       BKind::MissingTypeMetadata},
      {"remote", [](DeadGunnerWorld& w) { w.gunner().state_flags.value |= 0x80000000u; }, OKind::Blocked, {},
       BKind::RemoteSchedulerOwnerUnsupported},
      {"carried", [](DeadGunnerWorld& w) { w.gunner().carrier_id = 3; }, OKind::Blocked, {},
       BKind::UnexpectedRelationAttachment},
      {"callback in progress", [](DeadGunnerWorld& w) { w.gunner().attached_particles.update_flag = 1; },
       OKind::Blocked, {}, BKind::UnresolvedAnimationOffset},
      {"timer unknown", [](DeadGunnerWorld& w) { w.gunner().surface_timer = {}; }, OKind::Blocked, {},
       BKind::UnresolvedSurfaceLifetimeTimer},
  };
  for (const Case& c : cases) {
    DeadGunnerWorld w;
    c.spoil(w);
    const std::uint32_t random_before = w.fx.random.state;
    // A single tick, not a loop: the refusal has to come at once, before the scheduler can make
    // the owner wait.
    const auto out = w.tick();
    ASSERT_EQ(out.kind, c.kind) << c.name << ": " << debug_text(out);
    if (c.kind == OKind::Dropped) {
      EXPECT_EQ(out.drop, c.drop) << c.name;
      EXPECT_FALSE(out.owner) << c.name;
    } else {
      EXPECT_EQ(out.block.kind, c.block) << c.name;
      // The owner comes back unchanged, ready to be tried again.
      EXPECT_EQ(out.owner, w.owner) << c.name;
    }
    // Holds because the checks run on a preview that takes no random state. A draw on a refused
    // frame would shift the numbers for whatever uses them next.
    EXPECT_EQ(w.fx.random.state, random_before) << c.name << ": nothing drawn";
    EXPECT_TRUE(w.store.actor_terminal_queue.empty()) << c.name;
  }
}

// What a hit gunner leaves behind, frame by frame.
struct DeathTrace {
  // The packed raw position after each tick, so two runs are compared exactly and not within a
  // tolerance.
  std::vector<std::uint64_t> positions;
  std::vector<std::string> outcomes;
  // The final random state. It catches a difference in the number of draws even where positions
  // and outcomes agree.
  std::uint32_t random = 0;
  std::vector<std::uint32_t> queued;
  bool operator==(const DeathTrace&) const = default;
};

// Takes a living gunner through hit, death and dying frames and records what can be compared. If
// an early step fails, it returns the trace as it stands, with no outcomes in it.
DeathTrace hit_die_and_fall() {
  namespace sched = specialized_actor_task_production;
  // Left alive, so that the death comes from the hit below and not from the fixture.
  DeadGunnerWorld w(false);
  Entity& e = w.gunner();
  e.damage_profile = std::array<std::uint32_t, 14>{0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 256, 256};
  e.shield_state = decltype(e.shield_state)::known(30);
  e.health_state = decltype(e.health_state)::known(60);
  e.state_flags.value |= 0x8000;
  e.checked_hit.accepted_hit_sound = decltype(e.checked_hit.accepted_hit_sound)::known(std::nullopt);
  ShippedType47StandardDeath death;
  const Type47DamageRecord hit{.packet = {{1, 1}, {100, 0}}, .source_type = 46, .hit_stamp = 5, .particle_callback = false};
  // Applies the hit and the death in one call. A lethal result carries the entity id and the
  // primary task that the owner is built from.
  const auto outcome = apply_type47_checked_damage_after_c690(w.store, w.fx, GUNNER, hit, death);
  const auto* lethal = std::get_if<checked::Lethal>(&outcome);
  EXPECT_NE(lethal, nullptr) << debug_text(outcome);
  DeathTrace trace;
  if (lethal == nullptr) return trace;
  // Ticks through the shipped table, not the function itself, so a missing or wrongly wired entry
  // fails here.
  const sched::SpecializedActorTaskFamilyTable& table = sched::shipped_family_table();
  const auto* entry = table.find(sched::SpecializedActorTaskFamily::Type47CommonDying);
  EXPECT_NE(entry, nullptr);
  if (entry == nullptr) return trace;
  // No spawn index is given, so the owner is matched by entity and task only, unlike the fixture's
  // owner, which carries the index too.
  std::optional<sched::SpecializedActorTaskOwner> owner = sched::SpecializedActorTaskOwner::make<
      sched::SpecializedActorTaskFamily::Type47CommonDying>(
      Type47CommonDyingOwner{lethal->standard_death.entity_id, std::nullopt, lethal->standard_death.primary_task});
  // Ends when no successor comes back; 32 frames bound a gunner that would go on waiting.
  for (int frame = 0; frame < 32 && owner; ++frame) {
    sched::FamilyTickContext context;
    context.frame_micros = FRAME;
    context.world_fx = &w.fx;
    // The same height as DRY_SURFACE, given as plain raw units without the 8-bit shift.
    context.sea_level_raw = -1000;
    sched::FamilyTickResult ticked = entry->tick(w.store, std::move(*owner), context);
    // The owner was moved into the tick, so it must be replaced by the successor before the loop
    // tests it again.
    owner = std::move(ticked.successor);
    trace.outcomes.push_back(debug_text(ticked.outcome));
    // Can still be read after the last frame because the body is only queued for removal and stays
    // in the store.
    trace.positions.push_back(w.gunner().position_raw());
  }
  // An owner that is dropped also ends here; the queue check in the test below tells the two
  // apart.
  EXPECT_FALSE(owner) << "the dying frame ran";
  trace.random = w.fx.random.state;
  trace.queued = {w.store.actor_terminal_queue.begin(), w.store.actor_terminal_queue.end()};
  return trace;
}

TEST(Type47CommonDying, AHitGunnerDiesAndItsDyingOwnerRunsThroughTheShippedEntryTheSameTwice) {
  // Each call builds its own world, so equal traces cannot come from state shared between the
  // runs.
  const DeathTrace first = hit_die_and_fall();
  // Only a frame that ran queues the body, so one entry shows that the owner was not merely
  // dropped.
  EXPECT_EQ(first.queued, std::vector<std::uint32_t>{GUNNER});
  // Guards the comparison below: two runs that both failed early would give equal, empty traces.
  ASSERT_FALSE(first.outcomes.empty());
  EXPECT_EQ(first, hit_die_and_fall());
}

}  // namespace
}  // namespace qel_game::ordinary_type47::dying_test
