/*
 * Drives the shared frame body `run_frame_with` on one actor in a small test world and compares
 * its outcome text, its prefix flag and the recorded order of steps. `Framing<P>` owns the world,
 * the recording steps, the profile's operations and the context; a test changes one of these,
 * calls `run()` and reads the results back from the same object. Most cases are rows of a table,
 * with a new fixture for each row because a frame writes to the actor and to the record. The
 * remaining tests call the limb sound flush, the mover error mapping and the block type directly,
 * and the last group covers captors that carry.
 */
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/ground_frame_steps.hpp"
#include "testkit/ground_profile_kit.hpp"

namespace qel_game::native_ground_actor::live::live_frame_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using testkit::CommonDyingWorld;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using K = GroundCustodyKind;
using Family = intro2_common_dying::CommonDyingFamily;
namespace ecs = entity_collision_state;
// The expected texts below spell this id out as 5, as in `Ran(5, 20000, world)`, so they depend on
// the world's actor keeping that id.
constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;
using Calls = std::vector<std::string>;

// A pursuing captor with an aim, a turret profile, and their recorded steps.
struct Type12WithSteps : testkit::KitGroundProfile<12, K::NativeGroundCustody, 0x39> {
  // The signature has to satisfy `HasCapturePrimary`; if it did not, `frame_profile_ops` would
  // leave the hook null without a compile error and a pursuit task would end in a Graph block.
  static ProfileStepResult tick_capture_primary(entity::EntityManager&, std::uint32_t, const NativeGroundStepInput&,
                                                world_fx::WorldFx&) {
    // The hook is static and has no fixture to write to, so it goes through the current record.
    // `calls()` reads the same list, which lets a test check the hook's place among the recorded
    // steps.
    testkit::GroundFrameRecord::current().calls.push_back("capture primary");
    // True asks the frame for a reselection, so a "reselect" entry is expected right after this
    // step.
    return true;
  }
  // Takes the world effects and so matches `HasAim`, the first of the two aim forms
  // `frame_profile_ops` tries. Its true result asks for a second reselection, this time after the
  // secondary acquisitions.
  static ProfileStepResult tick_aim(entity::EntityManager&, std::uint32_t, std::uint32_t, bool, world_fx::WorldFx&) {
    testkit::GroundFrameRecord::current().calls.push_back("aim");
    return true;
  }
};
struct Type107WithTurret : testkit::KitGroundProfile<107, K::TurretCustody, 0x8039> {
  // Writes the step length into the entry, so a test sees what the frame put in the record: a
  // 20000 microsecond step gives "turret 20000". False means that no reselection is asked for.
  static ProfileStepResult tick_turret(entity::EntityManager&, std::uint32_t, const TurretStepRecord& record,
                                       world_fx::WorldFx&) {
    testkit::GroundFrameRecord::current().calls.push_back("turret " + std::to_string(record.step_micros));
    return false;
  }
};

// One actor of profile P in a level of its own, every state bit assigned,
// stepping this frame (bit 25 set: no early random timing), its steps and
// acquisitions recorded and its effective flags 0.
template <class P>
struct Framing {
  testkit::GroundProfileKit kit;
  // Has to stay declared before `context`, which is initialised from this world's cache and
  // effects; members are built in declaration order.
  CommonDyingWorld w;
  testkit::RecordingGroundFrameSteps steps;
  // A copy owned by this fixture, so a test can replace a single operation without touching the
  // static table inside `run_frame`.
  FrameProfileOps ops = testkit::recording_profile_ops(frame_profile_ops<P>());
  NativeGroundFrameContext context;
  bool prefix = false;
  NativeGroundTerminalSlot slot;

  // The family selects the actor the world builds, while the entity type is overwritten from P
  // below. The custody also comes from P, so the custody check passes unless a test changes it.
  explicit Framing(Family family = Family::Type30)
      : w(family),
        context{.resource_cache = w.world.cache, .custody = P::CUSTODY_KIND, .world_fx = w.world.world_fx,
                .elapsed_micros = 20000} {
    w.actor().entity_type = P::ENTITY_TYPE;
    // Metadata is indexed by entity type, so the table must reach one past it: type 107 needs 108
    // entries. The table only grows here, leaving existing entries in place.
    if (w.store().type_metadata.size() <= P::ENTITY_TYPE) w.store().type_metadata.resize(P::ENTITY_TYPE + 1);
    w.store().type_metadata[P::ENTITY_TYPE] = w.metadata();
    // The second word is the mask of known bits. All ones means that no state bit counts as
    // unassigned; a test that wants one clears it from `known_mask`.
    w.actor().state_flags = {CommonDyingWorld::LIVING_STATE, 0xFFFFFFFF};
    ops.effective_flags = [](const entity::Entity&) -> world::EffectiveFlagsResult { return 0u; };
    // The level's description, which holds its wind.
    testkit::change_cache_level(w.world.cache, [](level::LevelState& l) { l.level_desc.emplace(); });
  }
  // Passes the fixture's own `ops` to the shared body instead of going through `run_frame<P>`, so
  // replaced operations take effect. `prefix` and `slot` are written through references and can be
  // read after the call.
  NativeGroundFrameOutcome run() { return run_frame_with(ops, steps, w.store(), ID, context, prefix, slot); }
  // Replaces whatever task the slot holds, so a test may publish over a task that a fixture's
  // constructor has already put there.
  void publish(ActorTaskSlot slot_of, ActorTaskRuntime state) {
    w.actor().actor_tasks.replace_prepared_with_retirement(slot_of, std::move(state));
  }
  const Calls& calls() { return steps.record().calls; }
};

// Expected text of a frame that reached the world step. A frame that only commits motion prints
// "motion" in the last place instead.
std::string ran_world(std::uint32_t step = 20000) { return "Ran(5, " + std::to_string(step) + ", world)"; }
std::string blocked(const NativeGroundActorBlock& block) { return "Blocked(" + debug_text(block) + ")"; }
std::string blocked_runtime(std::string_view text) { return blocked(NativeGroundActorBlock::runtime(text)); }

// A frame that only waits still leaves changes behind: the plan's timer is written and the
// attached particles are cleared, yet no step runs.
TEST(GroundFrame, WaitPlanWritesTheTimersAndEndsTheFrame) {
  Framing<testkit::KitType30> f;
  f.w.actor().state_flags.value &= ~(1u << 25);  // early random timing
  f.w.actor().attached_particles = {.update_flag = 1, .attached_mass = 9, .owner_word = 0};
  f.context.elapsed_micros = 100;
  // A fixed generator state makes the random timing, and with it the choice to wait, the same on
  // every run.
  f.w.world.world_fx.random.state = 1;
  EXPECT_EQ(debug_text(f.run()), "NotScheduled(5)");
  // True although the actor did not step, because the flag reports that the plan was written, not
  // that the frame ran.
  EXPECT_TRUE(f.prefix);
  EXPECT_EQ(*f.w.actor().scheduler_step_timer.known_value(), 100u);
  EXPECT_EQ(f.w.actor().attached_particles.update_flag, 0);
  EXPECT_EQ(f.w.actor().attached_particles.attached_mass, 0u);
  EXPECT_TRUE(f.calls().empty());
}

// Shows how far each kind of block lets the frame get. Custody, state bits, ownership, metadata
// and a refusing scheduler stop it before the plan is written, so the prefix flag stays false;
// later blocks leave it true, and `calls` lists the steps that had already run.
TEST(GroundFrame, FrameTable) {
  using T30 = Framing<testkit::KitType30>;
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; they change the
    // fixture only through their argument.
    void (*setup)(T30&);
    std::string outcome;
    // Expected value of the prefix flag after the frame, also for rows that end in a block.
    bool prefix;
    Calls calls;
  };
  const Case cases[] = {
      {"empty Primary slot: shared retarget without reselection", [](T30&) {}, ran_world(), true,
       {"primary shared retarget", "secondary 0", "world step"}},
      {"bit 17 clear: motion only, whatever the Primary slot holds",
       [](T30& f) {
         // The Primary task published next would be dispatched in a full frame; the empty call
         // list shows that the frame stops before looking at it.
         f.w.actor().state_flags.value &= ~FULL_FRAME_BIT;
         f.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::RunAway>());
       },
       "Ran(5, 20000, motion)", true, {}},
      {"custody of another profile group", [](T30& f) { f.context.custody = K::CaptureCustody; },
       blocked_runtime("capture dispatch custody"), false, {}},
      {"state bit unassigned", [](T30& f) { f.w.actor().state_flags.known_mask &= ~0x1000u; },
       blocked_runtime("state bits"), false, {}},
      {"carried", [](T30& f) { f.w.actor().carrier_id = 3; }, blocked_runtime("local living unattached owner"),
       false, {}},
      {"not local", [](T30& f) { f.w.actor().state_flags.value |= 0x4000; },
       blocked_runtime("local living unattached owner"), false, {}},
      {"no metadata", [](T30& f) { f.w.store().type_metadata.resize(30); }, "Blocked(Metadata)", false, {}},
      {"scheduler refuses", [](T30& f) { f.w.actor().scheduler_clock = {}; }, blocked_runtime("scheduler state"),
       false, {}},
      {"callback B2 unresolved", [](T30& f) { f.w.actor().attached_particles.update_flag = 1; },
       blocked_runtime("callback B2"), true, {}},
      {"newest level record without terrain",
       [](T30& f) {
         resource_cache::ResourceCache& cache = f.w.world.cache;  // the one the frame reads
         level::LevelState older;
         // The terrain is taken before the last line of this setup clears it in the current level.
         // The older record therefore does have terrain, and the expected block shows that the
         // frame does not fall back on it.
         older.terrain = cache.level_layer()->level.terrain;
         cache.add_auxiliary(std::move(older), std::nullopt);
         testkit::change_cache_level(cache, [](level::LevelState& l) { l.terrain.reset(); });
       },
       blocked_runtime("terrain"), true, {}},
      {"wander task without an anchor", [](T30& f) { f.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::OrdinaryType9Wander>()); },
       blocked_runtime("wander anchor"), true, {}},
      {"capture pursuit without capture", [](T30& f) { f.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::CapturePeoplePursuit>()); },
       "Blocked(Graph)", true, {}},
      {"turret task without a turret", [](T30& f) { f.publish(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::Intro2GunTurret>()); },
       blocked_runtime("turret notification custody"), true, {"primary shared retarget", "secondary 0"}},
      {"aim task without an aim", [](T30& f) { f.publish(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::AimAndFire>()); },
       "Blocked(Graph)", true, {"primary shared retarget", "secondary 0"}},
      {"infection terrain", [](T30& f) { f.publish(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::DefecateMorbexTerrain>()); },
       ran_world(), true, {"primary shared retarget", "secondary 0", "infection terrain", "world step"}},
      {"chase", [](T30& f) { f.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::ChaseTarget>()); },
       ran_world(), true, {"primary chase", "secondary 0", "world step"}},
      {"a step's block ends the frame",
       [](T30& f) { f.steps.primary_answer = std::unexpected(NativeGroundActorBlock::graph()); }, "Blocked(Graph)",
       true, {"primary shared retarget"}},
      {"a step's reselection",
       [](T30& f) { f.steps.primary_answer = GroundPrimaryAnswer::reselect_flag(true); }, ran_world(), true,
       {"primary shared retarget", "reselect", "secondary 0", "world step"}},
      {"reselection fails",
       [](T30& f) {
         // The reselection has to be asked for as well, or the failure set on the next line would
         // not be reached.
         f.steps.primary_answer = GroundPrimaryAnswer::reselect_flag(true);
         f.steps.record().reselect_failure = NativeGroundActorBlock::metadata();
       },
       "Blocked(Metadata)", true, {"primary shared retarget", "reselect"}},
      {"actor gone after the acquisitions",
       [](T30& f) {
         // Replaces the recording operation, which is why "secondary 0" is missing from this row's
         // calls. It reports success after removing the actor, so the block comes from the frame
         // finding the actor gone and not from a failed step.
         f.ops.secondary = [](entity::EntityManager& m, std::uint32_t id, std::uint32_t, world_fx::WorldFx&) {
           const std::uint32_t ids[] = {id};
           m.remove_live_entity_ids(ids);
           return behavior::StepResult{};
         };
       },
       "Blocked(Allocation)", true, {"primary shared retarget"}},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the tasks, the actor's changes and the recorded calls of
    // one row out of the next.
    T30 f;
    c.setup(f);
    EXPECT_EQ(debug_text(f.run()), c.outcome) << c.what;
    EXPECT_EQ(f.prefix, c.prefix) << c.what;
    EXPECT_EQ(f.calls(), c.calls) << c.what;
  }
}

// The sum is cut to 16 bits and a result of 0 becomes 1. So 65535 + 2 = 65537 leaves 1, 65535 + 3
// = 65538 leaves 2, and 0 + 0 is raised to 1.
TEST(GroundFrame, MassIsTheTypeMassPlusCallbackB2InSixteenBits) {
  struct Case {
    std::uint16_t type_mass;
    std::uint32_t added;
    std::uint16_t mass;
  };
  const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {100, 5, 105}, {65535, 2, 1}, {65535, 3, 2}};
  for (const Case& c : cases) {
    Framing<testkit::KitType30> f;
    f.w.store().type_metadata[30].mass = c.type_mass;
    f.w.actor().attached_particles.attached_mass = c.added;
    f.steps.primary_answer = std::unexpected(NativeGroundActorBlock::graph());  // stop after the mass
    // The outcome is not checked: the block set above ends the frame at the primary step, and the
    // mass, written before that step, stays on the actor.
    f.run();
    EXPECT_EQ(f.w.actor().mass, c.mass) << c.type_mass << " + " << c.added;
  }
}

// Checks how each kind of primary answer becomes a reselection, a plain continuation or a block.
// The beacon callbacks are compared by exact value and not as a range: 0x4BE115 reselects although
// its neighbours 0x4BE114 and 0x4BE116 keep the behaviour. Of the furniture answers, 1 keeps it
// while 2 and 3 reselect.
TEST(GroundFrame, PrimaryAnswersDecideTheReselection) {
  using A = GroundPrimaryAnswer;
  struct Case {
    const char* what;
    F task;
    GroundPrimaryAnswer answer;
    std::string outcome;
    bool reselects;
  };
  const Case cases[] = {
      {"beacon 0x4BE114", F::FollowBeaconsFollowing, A::following(0x4BE114), ran_world(), false},
      {"beacon 0x4BE115", F::FollowBeaconsFollowing, A::following(0x4BE115), ran_world(), true},
      {"beacon 0x4BE116", F::FollowBeaconsFollowing, A::following(0x4BE116), ran_world(), false},
      {"beacon failure", F::FollowBeaconsFollowing, A::failed(A::Kind::FollowBeaconsFailed),
       blocked_runtime("following task phase"), false},
      {"furniture 1", F::TrashFurniture, A::furniture(1), ran_world(), false},
      {"furniture 2", F::TrashFurniture, A::furniture(2), ran_world(), true},
      {"furniture 3", F::TrashFurniture, A::furniture(3), ran_world(), true},
      {"furniture graph", F::TrashFurniture, A::failed(A::Kind::TrashFurnitureGraph), "Blocked(Graph)", false},
      {"furniture target", F::TrashFurniture, A::failed(A::Kind::TrashFurnitureTarget),
       blocked_runtime("furniture allocator target Y"), false},
      {"run away", F::RunAway, A::reselect_flag(true), ran_world(), true},
  };
  for (const Case& c : cases) {
    Framing<testkit::KitType30> f;
    // The furniture task needs a known common axis; without one the frame blocks before the step,
    // as the end of this test shows. The other tasks are given it too, which keeps the setup the
    // same for all rows.
    f.w.actor().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({});
    // `make` takes the family as a template argument, so the row's runtime value has to be turned
    // into one by hand. A row with a further task needs its own case, as the default publishes
    // RunAway.
    switch (c.task) {
      case F::FollowBeaconsFollowing: f.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::FollowBeaconsFollowing>()); break;
      case F::TrashFurniture: f.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::TrashFurniture>()); break;
      default: f.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::RunAway>()); break;
    }
    f.steps.primary_answer = c.answer;
    EXPECT_EQ(debug_text(f.run()), c.outcome) << c.what;
    EXPECT_EQ(f.steps.record().called("reselect"), c.reselects) << c.what;
  }
  // Same task but with the axis left as the world made it: the frame blocks before the primary
  // step is called, so nothing is recorded.
  Framing<testkit::KitType30> unresolved;
  unresolved.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::TrashFurniture>());
  EXPECT_EQ(debug_text(unresolved.run()), blocked_runtime("furniture common axis"));
  EXPECT_TRUE(unresolved.calls().empty());
}

// Follows both places where a profile's own step can ask for a reselection. The pursuit returns
// true, giving the first "reselect"; the acquisitions follow with game tick 7; the aim returns
// true, giving the second, and the world step comes last.
TEST(GroundFrame, ProfileStepsAimTurretAndCapturePursuit) {
  Framing<Type12WithSteps> pursuing;
  pursuing.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::CapturePeoplePursuit>());
  pursuing.publish(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::AimAndFire>());
  pursuing.steps.carrying = true;  // a pursuing captor never carries
  pursuing.context.game_tick = 7;
  EXPECT_EQ(debug_text(pursuing.run()), ran_world());
  EXPECT_EQ(pursuing.calls(), (Calls{"capture primary", "reselect", "secondary 7", "aim", "reselect", "world step"}));

  struct Case {
    const char* what;
    K custody;
    // Tag of the lent world. The turret step runs only when one is lent; matching custody alone is
    // not enough.
    std::uint8_t lent;
    std::string outcome;
  };
  const Case cases[] = {
      {"turret custody with a lent world", K::TurretCustody, NativeGroundLentWorld::WITHOUT_PLAYING, ran_world()},
      {"no lent world", K::TurretCustody, NativeGroundLentWorld::ABSENT, blocked_runtime("turret notification custody")},
  };
  for (const Case& c : cases) {
    Framing<Type107WithTurret> turret;
    turret.publish(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::Intro2GunTurret>());
    turret.context.custody = c.custody;
    turret.context.lent_world.tag = c.lent;
    // The terminal route's head needs what this world does not lend; the turret step is what is shown.
    turret.ops.finish = [](entity::EntityManager&, std::uint32_t, const EntityTypeRuntimeMetadata&,
                           const NativeGroundFrameContext&, std::uint32_t, std::uint32_t, std::uint32_t,
                           NativeGroundTerminalSlot&) -> world::WorldStepResult { return {}; };
    EXPECT_EQ(debug_text(turret.run()), c.outcome) << c.what;
    // The turret hook must have run exactly when the frame did, so the blocked row also proves
    // that the check comes before the hook.
    EXPECT_EQ(turret.steps.record().called("turret 20000"), c.outcome == ran_world()) << c.what;
  }
}

// Cue positions are fixed point with 8 fraction bits: 0x100 becomes 1.0, 0x80 becomes 0.5 and
// -0x100 becomes -1.0. The rate, such as 0x8000, is passed on unchanged.
TEST(GroundFrame, SubHCuesSoundInOrderAtTheirRatesAndEmptyTheList) {
  CommonDyingWorld w;
  // The limb runtime is reached through two levels, the known value and then what it holds, so
  // this relies on the world giving its actor a known runtime.
  auto& limbs = **w.actor().sub_h_runtime.known_value();
  limbs.completion_cues = {{0x10000, 11, 0x100, 0x80, 0x200}, {0x8000, 12, 0, -0x100, 0}, {0x20000, 13, 0, 0, 0x400}};
  flush_sub_h_completion_sounds(w.store(), ID, w.world.world_fx);
  const auto sounds = testkit::queued_sounds(w.world.world_fx);
  ASSERT_EQ(sounds.size(), 3u);
  EXPECT_EQ(sounds[0], (world_fx::PositionalSoundEvent{11, {1.0f, 0.5f, 2.0f}, 0x10000}));
  EXPECT_EQ(sounds[1], (world_fx::PositionalSoundEvent{12, {0.0f, -1.0f, 0.0f}, 0x8000}));
  EXPECT_EQ(sounds[2], (world_fx::PositionalSoundEvent{13, {0.0f, 0.0f, 4.0f}, 0x20000}));
  // The list must be emptied once played, or the next flush would sound the same cues again.
  EXPECT_TRUE(limbs.completion_cues.empty());
  // An absent send list and an empty one both count as nothing sent to peers.
  EXPECT_FALSE(w.world.world_fx.network_sends && !w.world.world_fx.network_sends->empty());

  CommonDyingWorld unresolved;
  // Makes the limb runtime unknown; the flush must then return without queuing a sound.
  unresolved.actor().sub_h_runtime = {};
  flush_sub_h_completion_sounds(unresolved.store(), ID, unresolved.world.world_fx);
  EXPECT_TRUE(testkit::queued_sounds(unresolved.world.world_fx).empty());
}

// Errors keep their details on the way from the mover to the frame: the runtime text, the query's
// 3 and the outcome kind all reappear in the block. Only the first-query error also takes up the
// allocation origin, which the mover's error does not carry itself.
TEST(GroundFrame, MoverErrorsMapOntoTheStepError) {
  const NativeGroundAllocationOrigin origin = NativeGroundAllocationOrigin::authored(4);
  struct Case {
    NativeGroundMoverError error;
    NativeGroundActorBlock block;
  };
  const Case cases[] = {
      {{mover_error::Metadata{}}, NativeGroundActorBlock::metadata()},
      {{mover_error::Runtime{"sub-d slot"}}, NativeGroundActorBlock::runtime("sub-d slot")},
      {{mover_error::SubDFirstQuery{3}}, {ground_block::SubDFirstQuery{origin, 3}}},
      {{mover_error::SubD{{SubDStepOutcome::Kind::UnresolvedTerrainHeights, 0}}},
       {ground_block::SubD{{SubDStepOutcome::Kind::UnresolvedTerrainHeights, 0}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mover::map_mover_error(origin, c.error), c.block) << debug_text(c.block);
  }
}

// --- the capture branch ------------------------------------------------------------------

struct Carrying : Framing<testkit::KitType53> {
  // The base is built first, so the Primary slot can be filled here. RunAway is a task the
  // ordinary dispatch would accept, so a recorded "carry" shows that the carry variant took its
  // place.
  Carrying() : Framing<testkit::KitType53>(Family::Type53) {
    steps.carrying = true;
    publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::RunAway>());
    context.game_tick = 9;
  }
};

// A carry answer of false means it goes on and the capture root is not run; true means it ended
// and the root runs once before the acquisitions. Even when the root hands back an owner the frame
// continues to the world step, and the owner is left in the terminal slot. A failure of either
// step ends the frame with the slot empty.
TEST(GroundFrameCapture, CarryBranchTable) {
  const Intro2CommonDyingOwner owner{.entity_id = ID};
  struct Case {
    const char* what;
    CarryStepResult carry;
    // Has three outcomes: nothing, an owner or a block. It matters only in rows where the carry
    // ends.
    CaptureRootResult root;
    std::string outcome;
    Calls calls;
    std::uint32_t slot_kind;
  };
  const Case cases[] = {
      {"carry fails on the run-away task", std::unexpected(CaptureTaskBlock{"carry variant task", {}}), std::nullopt,
       blocked(NativeGroundActorBlock::capture_task(CaptureTaskBlock{"carry variant task", {}})), {"carry"},
       NativeGroundTerminalSlot::EMPTY},
      {"carry goes on", false, std::nullopt, ran_world(), {"carry", "secondary 9", "world step"},
       NativeGroundTerminalSlot::EMPTY},
      {"carry ends, root hands back nothing", true, std::nullopt, ran_world(),
       {"carry", "capture root", "secondary 9", "world step"}, NativeGroundTerminalSlot::EMPTY},
      {"carry ends, root hands back an owner", true, owner, ran_world(),
       {"carry", "capture root", "secondary 9", "world step"}, NativeGroundTerminalSlot::COMMON_DYING},
      {"root fails", true, std::unexpected(CaptureBlock{"capture root", true}),
       blocked({ground_block::Capture{{"capture root", true}}}), {"carry", "capture root"},
       NativeGroundTerminalSlot::EMPTY},
  };
  for (const Case& c : cases) {
    Carrying f;
    f.steps.carry_answer = c.carry;
    f.steps.root_answer = c.root;
    EXPECT_EQ(debug_text(f.run()), c.outcome) << c.what;
    EXPECT_EQ(f.calls(), c.calls) << c.what;
    EXPECT_EQ(f.slot.kind(), c.slot_kind) << c.what;
    // Set only when the root was called, so rows in which the carry fails or goes on skip these
    // checks.
    if (f.steps.root_context) {
      EXPECT_FALSE(f.steps.root_forced) << c.what;
      EXPECT_EQ(f.steps.root_context->game_tick, 9u) << c.what;
      EXPECT_TRUE(f.steps.root_context->flag) << c.what;
    }
  }
}

// Without the carry variant a type 53 actor goes through the ordinary dispatch, where its
// profile's missing wander anchor and pursuit hook lead to blocks. A custody kind of another group
// is refused earlier, before the plan is written.
TEST(GroundFrameCapture, CaptorsOutsideTheCarryVariantDispatchByTag) {
  Carrying wander;
  wander.steps.carrying = false;
  wander.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::OrdinaryType9Wander>());
  EXPECT_EQ(debug_text(wander.run()), blocked_runtime("wander anchor"));
  EXPECT_TRUE(wander.calls().empty());

  Carrying pursuit;
  pursuit.steps.carrying = false;
  pursuit.publish(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::CapturePeoplePursuit>());
  EXPECT_EQ(debug_text(pursuit.run()), "Blocked(Graph)");  // the kit's type 53 has no pursuit hook

  Framing<testkit::KitType53> other_group(Family::Type53);
  other_group.context.custody = K::NativeGroundCustody;
  EXPECT_EQ(debug_text(other_group.run()), blocked_runtime("capture dispatch custody"));
  EXPECT_FALSE(other_group.prefix);
}

TEST(GroundFrameCapture, CaptureTaskBlockIsBoxedWhole) {
  // The task block itself holds a ground block, so the two types nest; the outer one keeps the
  // inner in a list of one element.
  const CaptureTaskBlock inner{"carry", {NativeGroundActorBlock::runtime("state bits")}};
  const NativeGroundActorBlock block = NativeGroundActorBlock::capture_task(inner);
  const auto* boxed = block.get_if<ground_block::CaptureTask>();
  ASSERT_NE(boxed, nullptr);
  ASSERT_EQ(boxed->boxed.size(), 1u);
  EXPECT_EQ(boxed->boxed.front(), inner);
  EXPECT_EQ(block.tag(), 38u);
  // Copying must carry the boxed contents along, and equality must compare those contents, not
  // only the tag.
  const NativeGroundActorBlock copy = block;
  EXPECT_EQ(copy, block);
}

}  // namespace qel_game::native_ground_actor::live::live_frame_test
