// The production actions a working factory carries out in the world, on a
// factory the campaign construction published.
#include "qel_game/families/intro2_type66/production.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "qel_core/verbose.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/diver_construction.hpp"
#include "qel_game/population/type8_construction.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::intro2_type66::production_test {
namespace {

namespace fpl = factory_production_live;
using Phase = fpl::FactoryProductionActionPhase;

// Copies the three values that name one version of the factory. It dereferences `factory_block`,
// so the entity must have a production block, and it is a snapshot: a later change to the block
// doesn't reach a lease already taken.
fpl::FactoryProductionEntityVersion lease_of(const entity::Entity& factory) {
  return {.entity_id = factory.id,
          .allocation_identity = factory.factory_block->live_owner_allocation_identity,
          .state_version = factory.factory_block->live_owner_state_version};
}

// Wraps a phase and its payload in a receipt with fixed transaction and sequence numbers. The
// lease goes into the receipt as well as to `apply_action` itself, and the tests pass the same one
// in both places so that the two agree.
fpl::FactoryProductionAction action(Phase phase, const fpl::FactoryProductionPayload& payload,
                                    const fpl::FactoryProductionEntityVersion& lease) {
  return {.phase = phase, .payload = payload, .receipt = {.transaction_id = 2, .action_sequence = 1, .factory = lease}};
}

TEST(WorkingFactoryProduction, AnOwnerLinkTheWorldRefusesIsAcknowledgedAndTold) {
  testkit::WorkingFactoryWorld w({testkit::working_factory_spawn(4, 0x5000, 0x3C00)});
  const auto lease = lease_of(w.factory());
  qel_core::VERBOSE.store(true);
  testing::internal::CaptureStderr();
  // No entity 99 exists in this world, so the link can't be made. The refusal still comes back as
  // a value, not as an error, and only the verbose text tells it from a link that worked.
  const auto linked = apply_action(w.manager, w.frame(1), lease,
                                   action(Phase::LinkPickupOwner, fpl::FactoryEntityLink{.handle = 99, .id = 99}, lease));
  const std::string told = testing::internal::GetCapturedStderr();
  // The flag outlives the test, so it is reset before the first ASSERT, which would leave the test
  // body on failure and keep later tests verbose.
  qel_core::VERBOSE.store(false);
  ASSERT_TRUE(linked.has_value()) << debug_text(linked.error());
  EXPECT_TRUE(std::holds_alternative<fpl::FactoryAcknowledged>(*linked));
  // The whole captured text is compared, so a second line, or the same line told twice, fails here
  // too.
  EXPECT_EQ(told, "Working factory " + std::to_string(lease.entity_id) + ": pickup link of entity 99 refused\n");
}

TEST(WorkingFactoryProduction, ThePickupIsSpawnedAtTheFactoryAndItsPresenceRead) {
  testkit::WorkingFactoryWorld w({testkit::working_factory_spawn(4, 0x5000, 0x3C00)});
  const auto lease = lease_of(w.factory());
  // The request puts the pickup where the factory stands: the low half of `position_xy` is the
  // factory's x, 0x5000, the high half 0x0080 is the height, and `position_z` repeats its 0x3C00.
  const auto spawned = apply_action(
      w.manager, w.frame(1), lease,
      action(Phase::SpawnPickup,
             fpl::FactorySpawnRequest{.kind = 0, .entity_type = 61, .output_payload_packed = 128018,
                                      .position_xy = 0x0080'5000, .position_z = 0x3C00},
             lease));
  ASSERT_TRUE(spawned.has_value()) << debug_text(spawned.error());
  const auto id = std::get<fpl::FactorySpawned>(*spawned).id;
  // Looking the entity up by the returned id shows that the response names something really in the
  // store.
  const entity::Entity* pickup = w.manager.find_entity(id);
  ASSERT_NE(pickup, nullptr);
  EXPECT_EQ(pickup->entity_type, 61u);

  struct Case {
    const char* name;
    std::uint32_t pickup_id;
    bool gone;
  };
  // Id 0 and an id nothing bears read alike: the query succeeds and answers `gone`. A missing
  // pickup is an ordinary answer here, so callers needn't treat it as a failure.
  for (const Case& c : {Case{"no pickup", 0, true}, Case{"no such entity", 999, true}}) {
    const auto read = apply_action(w.manager, w.frame(1), lease,
                                   action(Phase::QueryPickupPresence, fpl::FactoryPickupQuery{c.pickup_id}, lease));
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_EQ(std::get<fpl::FactoryPickupPresence>(*read).gone, c.gone) << c.name;
  }
  // A spawn of anything but the pickup, or a phase the factory never
  // carries out here, is refused with its phase.
  const auto wrong = apply_action(w.manager, w.frame(1), lease,
                                  action(Phase::SpawnPickup, fpl::FactorySpawnRequest{.kind = 0, .entity_type = 62}, lease));
  ASSERT_FALSE(wrong.has_value());
  // This phase was accepted above with type 61, so it is the request that is refused. The
  // comparison covers the whole block, including the phase it carries.
  EXPECT_EQ(wrong.error(), Intro2Type66Block::unsupported(static_cast<std::uint8_t>(Phase::SpawnPickup)));
  const auto presentation = apply_action(w.manager, w.frame(1), lease,
                                         action(Phase::DispatchPhase1Presentation, fpl::FactoryNoPayload{}, lease));
  ASSERT_FALSE(presentation.has_value());
  EXPECT_EQ(presentation.error().kind, Intro2Type66Block::Kind::UnsupportedProduction);
}

// A working factory's staff, as the planners of a factory's outputs and a
// person's Go To Job read it from its production block.
TEST(WorkingFactoryJobs, AWorkingFactoryIsAJobWithItsStaffToEveryPlanner) {
  struct Case {
    const char* what;
    std::int32_t current;
  };
  // The counts run from 0 to 2 against a capacity of 2. The full factory, 2 of 2, must still be
  // listed as a job: the list reports the staff and leaves it to its reader to judge whether there
  // is room.
  for (const Case c : {Case{"no staff yet", 0}, Case{"room for one more", 1}, Case{"full", 2}}) {
    testkit::WorkingFactoryWorld w({testkit::working_factory_spawn(4, 0x5000, 0x3C00, {.capacity = 2})});
    entity::Entity& factory = w.factory();
    // Written straight into the block before either reader runs. `job_candidates` returns a list
    // built at the call, so a count set after it would not show there.
    factory.factory_block->runtime.current_scientists_raw = c.current;

    const std::vector<entity::JobCandidate> jobs = entity::job_candidates(w.manager);
    const auto job = std::ranges::find(jobs, factory.id, &entity::JobCandidate::entity_id);
    ASSERT_NE(job, jobs.end()) << c.what;
    EXPECT_EQ(job->staffing_tag, 1u) << c.what;
    EXPECT_EQ(job->current_scientists, static_cast<std::uint32_t>(c.current)) << c.what;
    EXPECT_EQ(job->scientist_capacity, 2u) << c.what;

    // The second reader takes the entity itself instead of the manager's list, and must report the
    // same count and limit, for example 1 and 2 in the middle case.
    const go_to_job::GoToJobCandidateEvidence evidence = go_to_job::go_to_job_candidate_evidence(factory);
    EXPECT_EQ(evidence.capacity_tag, job_nearby::CAPACITY_PRESENT) << c.what;
    EXPECT_EQ(std::pair(evidence.count, evidence.limit), std::pair(c.current, 2)) << c.what << ": both read one block";
  }
}

// A diver the factory's services build where nothing is near: the
// four-choice persons' root, birth record and frame.
constexpr std::uint16_t DIVER_X = 0x6000, DIVER_Z = 0x7000;

// Only x and z are fixed. The height is read from the terrain at that point, so the diver starts
// on the ground whatever the test world's relief.
entity::RawPosition diver_place(const testkit::FourChoiceWorld& w) {
  return {DIVER_X, w.terrain.bilinear_height_raw(DIVER_X, DIVER_Z), DIVER_Z};
}

TEST(WorkingFactoryDiver, ADiverIsBornAFourChoicePersonThatItsFamilyRuns) {
  testkit::FourChoiceWorld w;
  // Fixes the id the diver will get. It is set before planning because the plan already names its
  // owner's id, and the append below must then hand out that same 9.
  w.store.next_entity_id = 9;
  // One object has to serve both the planning and the building, since it keeps the prepared plan
  // between the two calls.
  WorkingFactoryOutputServices services;
  const entity::RawPosition at = diver_place(w);
  const auto plan = entity::diver_construction::prepare_diver_root(w.store, at, &w.terrain, services);
  ASSERT_TRUE(plan.has_value()) << entity::debug_text(plan.error());
  // A plan can come back successfully and still hold no root, so having a value is not enough.
  EXPECT_NE(plan->kind, entity::DiverRootPlan::NO_ROOT);
  auto built = entity::diver_construction::build_diver(w.store, at, &w.terrain, 0, 0, *plan,
                                                       entity::authored_world::world_fx_access(w.world.world_fx),
                                                       services);
  ASSERT_TRUE(built.has_value()) << entity::debug_text(built.error());
  ASSERT_NE(built->extras.program, nullptr);
  EXPECT_EQ(built->extras.program->class_id, native_type86::WANDER_CLASS) << "alone, it wanders";
  EXPECT_FALSE(built->extras.receipt);
  EXPECT_FALSE(built->extras.suffix_words.empty()) << "the wander's publication drew";
  // The diver enters the store only here, and its entity is moved out of `built`. The extras are
  // passed along with it and were read above, before the move.
  const std::uint32_t id = entity::diver_construction::append_diver(w.store, std::move(built->entity), built->extras);
  ASSERT_EQ(id, 9u);

  entity::Entity& diver = w.person(id);
  EXPECT_TRUE(services.native_type86_allocation_authenticates(w.store, diver));
  ASSERT_TRUE(diver.type86_runtime);
  EXPECT_EQ(diver.type86_runtime->profile, native_type86::NativeFourChoiceProfile::DiverWorker);
  // The runtime, the pending birth and the store must all name the same allocation, or the birth
  // could not be matched to this diver.
  EXPECT_EQ(diver.type86_runtime->allocation.frame_token, entity::allocation_handle_of(w.store, id));
  EXPECT_TRUE(diver.type86_runtime->birth_pending);
  ASSERT_TRUE(diver.type86_sub_d_owner);
  EXPECT_EQ(diver.type86_sub_d_owner->seed, diver.type86_runtime->sub_d_seed);
  EXPECT_EQ(diver.pending_birth, (ActorLease{entity::allocation_handle_of(w.store, id), id}))
      << "the birth waits for the scheduler, as a converted worker's does";

  // The scheduler's birth adoption takes the diver, once, under its family.
  namespace sched = specialized_actor_task_production;
  sched::SpecializedActorTaskScheduler scheduler;
  sched::adopt_native_type86(scheduler, w.store);
  ASSERT_EQ(scheduler.owners.size(), 1u);
  EXPECT_EQ(scheduler.owners.begin()->entity_id(), id);
  EXPECT_EQ(scheduler.owners.begin()->bare_family(), sched::SpecializedActorTaskFamily::NativeType86);
  // Adopting again over the same store must change nothing, so the pass can be repeated without
  // giving the diver two owners.
  sched::adopt_native_type86(scheduler, w.store);
  EXPECT_EQ(scheduler.owners.size(), 1u) << "never a second owner";

  Type86Owner owner = w.owner(id);
  EXPECT_EQ(owner.graph.kind, native_type86::TaskKind::Wander);
  int advanced = 0;
  for (int frame = 0; frame < 300; ++frame) {
    // The tick takes the owner by move and hands it back in its result. Each round must therefore
    // put it back into `owner` before the next, and the check on `t.owner` guards that
    // dereference.
    native_type86::Type86Tick t = native_type86::tick_type86(w.store, std::move(owner), w.context());
    ASSERT_TRUE(t.owner) << frame;
    ASSERT_NE(t.outcome.kind, native_type86::Type86Outcome::Kind::Blocked)
        << frame << " " << native_type86::debug_text(*t.outcome.reason);
    if (t.outcome.kind == native_type86::Type86Outcome::Kind::Advanced) ++advanced;
    owner = std::move(*t.owner);
  }
  // Not every frame has to advance the task: 51 of the 300 are enough, while a blocked frame ends
  // the test at once.
  EXPECT_GT(advanced, 50);
  const entity::RawPosition now = entity::raw_position(w.person(id));
  EXPECT_NE(std::pair(now.x, now.z), std::pair(DIVER_X, DIVER_Z)) << "it walked";
}

TEST(WorkingFactoryDiver, RefusalsLeaveNoDiver) {
  using Kind = entity::MainBaseScientistSpawnError::Kind;
  // `change` alters the world before planning, `plan_change` the finished plan before building. An
  // empty function is skipped, and `plan_refused` says which of the two steps must fail.
  struct Case {
    const char* name;
    std::function<void(testkit::FourChoiceWorld&)> change;
    std::function<void(entity::DiverRootPlan&)> plan_change;
    bool plan_refused;
  };
  const std::vector<Case> cases = {
      {"a person's capability word on the diver's record",
       [](testkit::FourChoiceWorld& w) { w.store.type_metadata[7].capability_flags = 0x1804; }, {}, true},
      {"a plan made for another id", {}, [](entity::DiverRootPlan& p) { p.owner_id += 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FourChoiceWorld w;
    if (c.change) c.change(w);
    WorkingFactoryOutputServices services;
    const entity::RawPosition at = diver_place(w);
    // Taken before planning, so that the comparison after a refused plan shows the random sequence
    // untouched.
    const std::uint32_t state = w.random.state;
    auto plan = entity::diver_construction::prepare_diver_root(w.store, at, &w.terrain, services);
    if (c.plan_refused) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().kind, Kind::NativeWorkerPublication);
      EXPECT_EQ(w.random.state, state) << "a plan draws nothing";
      // There is no plan to build from after a refusal, so the case ends here.
      continue;
    }
    ASSERT_TRUE(plan.has_value());
    if (c.plan_change) c.plan_change(*plan);
    // The altered plan differs from the prepared one only in its owner id, one too high. Both
    // steps refuse with the same error kind, so the step that failed is known only from which call
    // returned it.
    const auto built = entity::diver_construction::build_diver(
        w.store, at, &w.terrain, 0, 0, *plan, entity::authored_world::world_fx_access(w.world.world_fx), services);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind, Kind::NativeWorkerPublication);
  }
  // Without a plan prepared, nothing is applied.
  testkit::FourChoiceWorld w;
  WorkingFactoryOutputServices services;
  // This plan carries the right next id, unlike the altered one above, so what is lacking is the
  // preparation: these fresh services have never planned a root.
  const auto built = entity::diver_construction::build_diver(
      w.store, diver_place(w), &w.terrain, 0, 0, entity::DiverRootPlan{0, w.store.next_entity_id},
      entity::authored_world::world_fx_access(w.world.world_fx), services);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind, Kind::NativeWorkerPublication);
}

}  // namespace
}  // namespace qel_game::intro2_type66::production_test
