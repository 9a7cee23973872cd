/*
 * Exercises the type-17 flee step by playing scripted frame actions in place of the real frame
 * machine. Most tests build a fresh Type17FleeWorld, change one thing in it, run `step` and then
 * read the result, the actor's record and what the script recorded. The refusal tests also compare
 * the record with a copy taken beforehand, to show that a refused step changes nothing. The last
 * test enters through the type's primary tick instead, because it needs the route to outlive the
 * frame.
 */
#include "qel_game/families/intro2_type17/mover.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <vector>

#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type17/run_away.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
#include "testkit/flee_families_world.hpp"

namespace qel_game::intro2_type17::mover::mover_test {
namespace {

namespace ecs = entity_collision_state;
namespace fm = common_mover::frame_machine;
namespace act = fm::action;
namespace nra = native_ground_actor::run_away;
using Phase = fm::CommonMoverDispatchPhase;
using testkit::ScriptedFrameMachine;
using testkit::Type17FleeWorld;

// A far threat, seen directly.
const nra::RunAwayThreatRecord kFarThreat{
    .state_word = {0x1, 0xFFFFFFFFu}, .position_raw = {0x5000, 384, 0x4000}, .live = 1};

// Runs one flee step against kFarThreat. The route is a local, so whatever the frame writes to it
// is lost on return. The refusal tests depend on the world's context leaving both authenticated
// flags clear, as otherwise the mover would skip the checks under test.
Intro2Type17StepResult step(Type17FleeWorld& w, ScriptedFrameMachine& script, bool direct = true) {
  nra::RunAwayWorldCell cell(w.fx);
  wander_near_location::WanderNearPrivateState route{.target_position_raw = {0x4400, 0, 0x4000}};
  const Intro2Type17TickContext context = w.context(&script);
  return run_flee_step(w.actor(), w.record, cell, context, route, kFarThreat, direct);
}

// Builds the expected block from its text, so the tests tie down the exact wording of each
// refusal.
Intro2Type17Block runtime(std::string_view message) { return {type17_block::Runtime{message}}; }

// Covers the two comparisons made before the frame. The first table spoils the metadata one field
// at a time; the second changes the actor or its birth record and also holds the variants that
// must still pass.
TEST(Type17Checks, TheMetadataMustBeType17sAndTheAllocationTheActors) {
  struct MetadataCase {
    const char* what;
    void (*change)(ecs::EntityTypeRuntimeMetadata&);
  };
  // Each row departs from the accepted metadata in one respect, so a comparison dropped from
  // authenticate_metadata shows up as one named case.
  const MetadataCase refused[] = {
      {"topology with K", [](ecs::EntityTypeRuntimeMetadata& m) { m.topology.known_value()->sub_k = true; }},
      {"another drive",
       [](ecs::EntityTypeRuntimeMetadata& m) {
         // Just the third number departs from the type's own drive of 1500, -3000, 250.
         m.propulsion = testkit::present(ecs::SubAPropulsionDescriptor{1500, -3000, 400});
       }},
      {"another damping",
       [](ecs::EntityTypeRuntimeMetadata& m) {
         // The first number matches the type's damping; the second is 500 where 1000 is expected.
         m.lateral_correction = testkit::present(ecs::SubBLateralDescriptor{10000, 500});
       }},
      {"no lift", [](ecs::EntityTypeRuntimeMetadata& m) { m.lift = {}; }},
      {"no behaviour rows", [](ecs::EntityTypeRuntimeMetadata& m) { m.initializer->behavior_choices.clear(); }},
  };
  // The untouched world has to be accepted first; without that, the refusals below could come from
  // the fixture and not from the change.
  Type17FleeWorld accepted;
  EXPECT_EQ(native::authenticate_metadata(accepted.metadata), native::METADATA_ACCEPTED);
  for (const MetadataCase& c : refused) {
    Type17FleeWorld w;
    c.change(w.metadata);
    EXPECT_EQ(native::authenticate_metadata(w.metadata), native::METADATA_REFUSED) << c.what;
    ScriptedFrameMachine script;
    const Intro2Type17Record before = w.record;
    EXPECT_EQ(step(w, script).error(), Intro2Type17Block{type17_block::Metadata{}}) << c.what;
    EXPECT_EQ(w.record, before) << c.what;
  }

  // `accepted` is the answer expected from the allocation comparison itself; a step is run just
  // for the rows that expect a refusal.
  struct AllocationCase {
    const char* what;
    void (*change)(entity::Entity&, Intro2Type17Record&);
    bool accepted;
  };
  // The rows change one side of a comparison at a time: index 13 goes to the entity while the
  // record keeps its own, and model 257 goes into a single slot, which shows that one wrong slot
  // is enough.
  const AllocationCase allocations[] = {
      {"as built", [](entity::Entity&, Intro2Type17Record&) {}, true},
      {"no allocation", [](entity::Entity&, Intro2Type17Record& r) { r.allocation.reset(); }, false},
      {"another level record", [](entity::Entity& e, Intro2Type17Record&) { e.authored_spawn_index = 13; }, false},
      {"built at run time", [](entity::Entity& e, Intro2Type17Record&) { e.creation_kind = 0; }, false},
      {"another model", [](entity::Entity& e, Intro2Type17Record&) { e.model_slots[2] = 257; }, false},
      {"another kind", [](entity::Entity& e, Intro2Type17Record&) { e.capability_flags = 9; }, false},
      {"no second id", [](entity::Entity&, Intro2Type17Record& r) { r.allocation->second_id = 0; }, false},
      {"special record 4",
       [](entity::Entity& e, Intro2Type17Record& r) {
         // A zero second id is refused for an ordinary allocation but passes here, because a
         // special one is judged by its spawn index and 4 is on the special list.
         r.allocation->second_id = 0;
         r.allocation->special = true;
         // Both indexes move to 4 together; they are compared with each other before the special
         // list is consulted, so changing one alone would be refused earlier.
         r.allocation->spawn_index = e.authored_spawn_index = 4;
       },
       true},
      {"special, another record",
       [](entity::Entity&, Intro2Type17Record& r) {
         // The spawn index stays the fixture's, which is not on the special list, so being marked
         // special does not help.
         r.allocation->second_id = 0;
         r.allocation->special = true;
       },
       false},
  };
  for (const AllocationCase& c : allocations) {
    Type17FleeWorld w;
    c.change(w.actor(), w.record);
    EXPECT_EQ(intro2_type17_allocation_authenticates(w.actor(), w.record), c.accepted) << c.what;
    if (c.accepted) continue;
    ScriptedFrameMachine script;
    // The copy is taken after the row's change, so the comparison below shows what the step did
    // and not what the test did.
    const Intro2Type17Record before = w.record;
    EXPECT_EQ(step(w, script).error(), Intro2Type17Block{type17_block::Allocation{}}) << c.what;
    EXPECT_EQ(w.record, before) << c.what;
    // The script must not have been started: the refusal comes before the mover is entered.
    EXPECT_FALSE(script.started()) << c.what;
  }
}

// The two rows spoil the two halves of the custody test separately: the owner is missing though
// the word is untouched, or the word is 2, which lacks the held bit though the owner is there.
TEST(Type17FleeStep, TheSteeringStateMustBeInCustody) {
  const struct {
    const char* what;
    void (*change)(Intro2Type17SubDState&);
  } cases[] = {
      {"no frame owner", [](Intro2Type17SubDState& s) { s.owner.reset(); }},
      {"custody bit clear", [](Intro2Type17SubDState& s) { s.custody_word = 2; }},
  };
  for (const auto& c : cases) {
    Type17FleeWorld w;
    c.change(w.record.sub_d);
    const Intro2Type17SubDState before = w.record.sub_d;
    // The script asks for steering work, so a step that wrongly went ahead would reach Sub-D and
    // not end quietly.
    ScriptedFrameMachine script({act::InvokeSubD{}});
    EXPECT_EQ(step(w, script).error(), runtime("Sub-D custody")) << c.what;
    EXPECT_EQ(w.record.sub_d, before) << c.what;
    EXPECT_FALSE(script.started()) << c.what;
  }
}

// The frame's steering goes back under custody word 1 whatever the frame's end.
TEST(Type17FleeStep, TheSteeringStateGoesBackOnEveryWayOut) {
  // Both rows steer first. The second then meets an action the type refuses, so the steering has
  // already changed when the frame fails.
  const struct {
    const char* what;
    std::vector<fm::CommonMoverFrameAction> actions;
    bool completes;
  } cases[] = {
      {"completed", {act::InvokeSubD{.target_position_raw = {0x4000, 384, 0x5000}}}, true},
      {"then an action the type does not serve",
       {act::InvokeSubD{.target_position_raw = {0x4000, 384, 0x5000}}, act::CommitPrimaryTargetCorrection{}},
       false},
  };
  for (const auto& c : cases) {
    Type17FleeWorld w;
    // Starting from 3 and not 1 makes the write-back visible: the word must come out as exactly
    // HELD, with the extra bit gone.
    w.record.sub_d.custody_word = 3;
    ScriptedFrameMachine script(c.actions);
    const Intro2Type17StepResult moved = step(w, script);
    EXPECT_EQ(moved.has_value(), c.completes) << c.what;
    EXPECT_EQ(w.record.sub_d.custody_word, Intro2Type17SubDState::HELD) << c.what;
    EXPECT_NE(w.record.sub_d.runtime.yaw_rate_raw, 0x1234) << c.what;
    ASSERT_TRUE(w.record.sub_d.owner) << c.what;
    // The same counter is expected from both rows, so the failed frame must return the steering it
    // had reached and not the state from before it.
    EXPECT_EQ(w.record.sub_d.owner->cache.stagger_counter, 1) << c.what;
  }
}

// A first query names the owner's stagger counter and the actor's level record.
TEST(Type17FleeStep, AnUnresolvedOwnerFailsItsFirstQuery) {
  Type17FleeWorld w;
  w.record.sub_d.owner->cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Unresolved;
  // The value 5 comes back as the second member of the expected block, which shows that the seed
  // is read from the owner's counter.
  w.record.sub_d.owner->cache.stagger_counter = 5;
  ScriptedFrameMachine script({act::InvokeSubD{}});
  EXPECT_EQ(step(w, script).error(), (Intro2Type17Block{type17_block::SubDFirstQuery{Type17FleeWorld::SPAWN, 5}}));
  // A frame refused at its first query still went through the write-back.
  EXPECT_EQ(w.record.sub_d.custody_word, Intro2Type17SubDState::HELD);
}

// The type samples the bare terrain under it and never the waves; it has no
// K/L components; its frame is bounded.
TEST(Type17FleeStep, TheTypesOwnAnswersToTheFrame) {
  // These plans ask for Sub-L and Sub-K writes, which the type has no components to receive.
  fm::CommonMoverTargetPreludePlan sub_l_target;
  sub_l_target.sub_l_target_write = wander_near_location::RawPositionWords{1, 2, 3};
  fm::CommonMoverPostSubDWritePlan sub_k_value;
  sub_k_value.sub_k_smoothed_raw = 1;
  // A row with an empty message must complete; any other must fail with exactly that text. The two
  // surface rows differ in one flag, which asks for the waves and so needs the clock the type
  // leaves unset.
  const struct {
    const char* what;
    std::vector<fm::CommonMoverFrameAction> actions;
    ScriptedFrameMachine::End end;
    std::string_view message;  // empty: the frame completes
  } cases[] = {
      {"the bare terrain", {act::SampleSubCSurface{{0x4000, 0x4000}, false}}, ScriptedFrameMachine::End::Complete, ""},
      {"the waves",
       {act::SampleSubCSurface{{0x4000, 0x4000}, true}},
       ScriptedFrameMachine::End::Complete,
       "Sub-C wave clock"},
      {"a Sub-L target",
       {act::CommitTargetPrelude{sub_l_target}},
       ScriptedFrameMachine::End::Complete,
       "Sub-L target allocation"},
      {"post-Sub-D writes without values",
       {act::CommitPostSubDWrites{}},
       ScriptedFrameMachine::End::Complete,
       "Sub-K/L post-Sub-D allocation"},
      {"post-Sub-D writes with a Sub-K value",
       {act::CommitPostSubDWrites{sub_k_value}},
       ScriptedFrameMachine::End::Complete,
       "unexpected post-Sub-D writes"},
      {"Sub-K", {act::InvokeComponent{Phase::SubK}}, ScriptedFrameMachine::End::Complete, "Sub-K allocation"},
      {"Sub-L", {act::InvokeComponent{Phase::SubL}}, ScriptedFrameMachine::End::Complete, "Sub-L allocation"},
      {"a frame that never ends", {act::CommitSubB{}}, ScriptedFrameMachine::End::Endless, "01430 did not terminate"},
  };
  for (const auto& c : cases) {
    Type17FleeWorld w;
    ScriptedFrameMachine script(c.actions, c.end);
    const Intro2Type17StepResult moved = step(w, script);
    if (c.message.empty()) {
      ASSERT_TRUE(moved) << c.what;
      // One action was played, so there must be one result, and it has to be a surface sample.
      ASSERT_EQ(script.results().size(), 1u);
      const auto* sample = std::get_if<fm::result::SubCSurfaceSample>(&script.results()[0]);
      ASSERT_NE(sample, nullptr);
      EXPECT_EQ(sample->sample, common_mover::sub_c::surface_sample_word(common_mover::sub_c::SurfaceKind::BareTerrain,
                                                                         0x0120, 0x0120));
    } else {
      EXPECT_EQ(moved.error(), runtime(c.message)) << c.what;
    }
    if (c.end == ScriptedFrameMachine::End::Endless) {
      // The repeated action is answered 24 times before the mover gives up, which pins the frame's
      // limit on rounds.
      EXPECT_EQ(script.results().size(), 24u);
    }
  }
}

// The type's segment chain may not sound a finished step: a cue ends the
// frame, no sound is queued and nothing is drawn for it. The type's chain
// names no sound (its word is 0); a chain marked to sound one anyway cues.
TEST(Type17FleeStep, ASegmentCueIsRefusedWithoutADraw) {
  using namespace sub_h_external_frame::node_flags;
  // Both rows use a chain marked to sound and differ in the first node's progress alone, so the
  // refusal is caused by the cue and not by the marking.
  const struct {
    const char* what;
    std::uint16_t progress;  // a step this near its end ends within the frame: one cue
    bool refused;
  } cases[] = {{"one cue", 0x7F00, true}, {"no cue", 0, false}};
  for (const auto& c : cases) {
    Type17FleeWorld w;
    (*w.metadata.sub_h_descriptor.known_value())->has_completion_sound = true;
    // The metadata still authenticates with the mark set, because the limb comparison reads the
    // sound word and the records but not this flag. Without that the step would be refused before
    // reaching Sub-H.
    ASSERT_EQ(native::authenticate_metadata(w.metadata), native::METADATA_ACCEPTED);
    // Eight nodes, to match the eight records of the type's limb chain.
    auto state = *sub_h_external_frame::SubHRuntimeState::create(8);
    state.nodes[0].step_progress = c.progress;
    state.nodes[0].flags = LENGTHS_CACHED | ENDPOINT_SETTLED;
    w.actor().sub_h_runtime = testkit::present(state);
    // Taken before the step, so that any draw from the world's random state, in either row, shows
    // as a difference afterwards.
    const std::uint32_t random_before = w.fx.random.state;
    ScriptedFrameMachine script({act::InvokeComponent{Phase::SubH, Type17FleeWorld::ACTOR, 20000}});
    const Intro2Type17StepResult moved = step(w, script);
    if (c.refused) {
      ASSERT_FALSE(moved) << c.what;
      EXPECT_EQ(moved.error(), runtime("unexpected Sub-H cue")) << c.what;
    } else {
      EXPECT_TRUE(moved) << c.what;
    }
    EXPECT_EQ(w.fx.random.state, random_before) << c.what;
    EXPECT_TRUE((*w.actor().sub_h_runtime.known_value())->completion_cues.empty()) << c.what;
    EXPECT_TRUE(w.actor().sound_requests.empty()) << c.what;
  }
}

// The threat is the frame's tracked target only in a direct frame; a
// reflected frame steers by the route alone, whatever the threat record holds.
TEST(Type17FleeStep, OnlyADirectFrameTracksTheThreat) {
  using Kind = common_mover::target_prelude::CommonMoverTrackedTargetLookup::Kind;
  const struct {
    const char* what;
    bool direct;
    Kind kind;
  } cases[] = {{"direct", true, Kind::Found}, {"reflected", false, Kind::NotLookedUp}};
  for (const auto& c : cases) {
    Type17FleeWorld w;
    ScriptedFrameMachine script;
    ASSERT_TRUE(step(w, script, c.direct)) << c.what;
    // Both kinds of frame hand over a lookup; a reflected one carries the kind NotLookedUp in it
    // and is not simply left without a target.
    ASSERT_TRUE(script.request()->tracked_target) << c.what;
    const auto& lookup = script.request()->tracked_target->lookup;
    EXPECT_EQ(lookup.kind, c.kind) << c.what;
    if (c.direct) {
      EXPECT_EQ(lookup.position_raw, kFarThreat.position_raw) << c.what;
    }
  }
}

// The type's tick flees a far threat directly and asks for its behaviour
// again, the route as the frame left it.
TEST(Type17FleeTick, AFarThreatIsFledDirectly) {
  Type17FleeWorld w;
  w.add_threat(40.0f);
  w.flee(Type17FleeWorld::ACTOR, 0x100);
  fm::CommonMoverTargetPreludePlan prelude;
  // The scripted prelude writes this state into the route. Finding it again in the flee task below
  // shows that the tick lends the frame the task's own state and not a copy.
  prelude.target_state = {.target_position_raw = {0x3000, 384, 0x4000}, .tracked_entity_handle = 40, .direction = 1};
  ScriptedFrameMachine script({act::CommitTargetPrelude{prelude}});
  const auto ticked = run_away::tick_primary(w.store, Type17FleeWorld::ACTOR, w.context(&script), w.record, w.fx);
  ASSERT_TRUE(ticked);
  // The outer check says the tick did not fail; this one reads the answer it gave, the request for
  // a new behaviour.
  EXPECT_TRUE(*ticked);
  using Kind = common_mover::target_prelude::CommonMoverTrackedTargetLookup::Kind;
  EXPECT_EQ(script.request()->tracked_target->lookup.kind, Kind::Found);
  EXPECT_EQ(w.flee_task(Type17FleeWorld::ACTOR)->private_state, prelude.target_state);
  EXPECT_EQ(w.flee_task(Type17FleeWorld::ACTOR)->lifetime.elapsed_ms, 20u);
}

}  // namespace
}  // namespace qel_game::intro2_type17::mover::mover_test
