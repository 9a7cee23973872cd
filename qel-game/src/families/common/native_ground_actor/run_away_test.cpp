/*
 * Checks the ground creature's flee from look-out to frame, stage by stage. An acquisition runs
 * the look-out task in the Secondary slot; when it finds a threat, publication retires that task
 * and puts a flee task in Primary, which the tick then runs until a transition ends it. Cases
 * build a world of their own, change one thing, and compare the outcome with the creature's tasks,
 * behaviour context and random state, which starts at 9 so that a draw shows. Where the mover's
 * frame matters, a scripted frame machine supplies its actions and records the request it was
 * given. The last groups run the step on the shipped profiles and then enter it the way the frame
 * does.
 */
#include "qel_game/families/common/native_ground_actor/run_away.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type31/birth.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "testkit/flee_world.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::native_ground_actor::run_away::run_away_test {

namespace atd = actor_task_dispatcher;
namespace ecs = entity_collision_state;
namespace fm = common_mover::frame_machine;
using actor_task_owner::ActorTaskSlot;
using testkit::FleeWorld;
using testkit::ScriptedFrameMachine;
using Walker = testkit::WalkerProfile<107>;

// These two families tell the stages apart: a creature holds LOOK_OUT in Secondary while it
// acquires, and FLEE in Primary once it runs.
constexpr auto FLEE = atd::ActorTaskRuntimeFamily::RunAway;
constexpr auto LOOK_OUT = atd::ActorTaskRuntimeFamily::TargetAcquisition;

// Gives null both for an empty slot and for a Secondary task of another family, so a non-null
// answer proves the creature is still looking out. The tests call it afresh after each acquisition
// instead of keeping the pointer, because a publication retires the task it points at.
const TargetAcquisitionTaskState* look_out(const entity::Entity& actor) {
  const auto* state = actor.actor_task_state(ActorTaskSlot::Secondary);
  return state == nullptr ? nullptr : state->get_if<LOOK_OUT>();
}

// Two dereferences, two preconditions: the context must be resolved, and it must be present.
// Neither is checked here, so use it only on a world whose actor has kept its context.
entity_behavior::BehaviorContextRuntime& context_mut(FleeWorld& f) { return **f.actor().behavior_context.known_value(); }

// Reads through the context without a null test, so the actor must still have one. The fallback
// test, which expects the context to be stripped, looks at its parts directly instead.
std::uint32_t style_index(const entity::Entity& actor) {
  return behavior_context_of(actor)->style_table_index_raw_at_0x10;
}

// Steps a copy of the generator, giving the state the world must hold after exactly one draw.
// Comparing against it catches a second draw as well as none at all, since an untouched world
// still holds its starting 9.
std::uint32_t one_step_after(std::uint32_t state) {
  qel_formats::world_random::WorldRandom r{state};
  r.next();
  return r.state;
}

// Acquires without component G parts. Cases that need a G descriptor and runtime call acquire
// directly with a fifth argument.
RunAwayAcquisitionOutcome acquire_in(FleeWorld& f, std::uint32_t id = FleeWorld::ACTOR) {
  return acquire(f.store, id, f.metadata(), f.fx());
}

// --- acquisition -------------------------------------------------------------------------------

TEST(RunAwayAcquire, NormalisesTheFilterAndLooksAgainWithoutAThreat) {
  // The override decides what becomes of the filter, and the result is written back to the task.
  struct Case {
    std::uint32_t filter, override_raw, normalised;
  };
  // Override 0xFFFFFFFF clears the filter to 0, override 0 keeps the authored 0x4, and another
  // value replaces it, so 0x10 gives 0x10.
  constexpr Case cases[] = {{0x4, 0xFFFFFFFFu, 0}, {0x4, 0, 0x4}, {0x4, 0x10, 0x10}};
  for (const Case& c : cases) {
    FleeWorld f;
    f.threat(20.0f);  // beyond the radius of 8
    // The slot hands out its state read-only, so the cast is what lets the test seed radius,
    // filter and override in place. The task keeps its identity this way, which replacing it would
    // not do.
    auto& state = *f.actor().actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
    *const_cast<atd::ActorTaskRuntime&>(state).get_if<LOOK_OUT>() = {FleeWorld::RADIUS, c.filter, c.override_raw};
    // A look-out that finds nobody still succeeds. The outcome reports only whether the
    // acquisition could be carried out; whether a flee began must be read from the tasks or the
    // style.
    ASSERT_TRUE(acquire_in(f)) << c.override_raw;
    ASSERT_NE(look_out(f.actor()), nullptr);
    EXPECT_EQ(look_out(f.actor())->filter, c.normalised) << c.override_raw;
    const auto* axis = f.actor().actor_common_axis.known_value();
    ASSERT_NE(axis, nullptr);
    // The axis is published even without a threat, and carries the normalised filter cut to 16
    // bits, not the authored one. With filter 0x4 and override 0xFFFFFFFF it must hold 0.
    EXPECT_EQ(*axis, (ecs::CommonAxisDescriptor{static_cast<std::int32_t>(FleeWorld::RADIUS),
                                                static_cast<std::uint16_t>(c.normalised)}));
    // Nothing found means no flee task, the acquiring style and no draw: looking again frame after
    // frame must not disturb the random sequence.
    EXPECT_FALSE(f.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    EXPECT_EQ(style_index(f.actor()), RUN_AWAY_ACQUIRING_STYLE_INDEX);
    EXPECT_EQ(f.fx().random.state, 9u);
  }
}

TEST(RunAwayAcquire, AThreatWithinTheRadiusPublishesTheFlee) {
  FleeWorld f;
  f.threat(2.0f);
  // Identity, next identity and position are read before the acquisition, because publication
  // retires the old task and the checks below need the values from before it.
  const auto old_acquisition = *f.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  const auto next_id = f.actor().actor_tasks.next_identity();
  const std::uint64_t position = f.actor().position_raw();
  ASSERT_TRUE(acquire_in(f));
  entity::Entity& a = f.actor();
  EXPECT_EQ(a.actor_tasks.task_in_slot(ActorTaskSlot::Primary), next_id);
  // One identity is spent in the whole publication, the flee task's own.
  EXPECT_EQ(a.actor_tasks.next_identity(), next_id + 1);
  EXPECT_FALSE(a.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(a.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  // The old look-out must leave the owner altogether; an emptied slot alone would not show that
  // its wrapper is gone.
  EXPECT_EQ(a.actor_tasks.wrappers().find(old_acquisition), nullptr);
  // The fleeing style names the threat; the setup drew once.
  EXPECT_EQ(style_index(a), RUN_AWAY_FLEEING_STYLE_INDEX);
  // The threat is named twice, here in the behaviour context and below in the flee task's route,
  // and the two must agree.
  EXPECT_EQ(behavior_context_of(a)->target_handle_at_0x08,
            (ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(FleeWorld::THREAT)));
  EXPECT_EQ(f.fx().random.state, one_step_after(9));
  const RunAwayTaskState* flee = f.flee_task();
  ASSERT_NE(flee, nullptr);
  EXPECT_EQ(flee->private_state.tracked_entity_handle, FleeWorld::THREAT);
  // The route starts at the creature's own position, unpacked from its raw words, and not at the
  // threat's. Direction 1 with a reversal timer of 0 means no detour is running.
  EXPECT_EQ(flee->private_state.target_position_raw, wander_near_location::unpack_position_words(position));
  EXPECT_EQ(flee->private_state.direction, 1);
  EXPECT_EQ(flee->private_state.reversal_timer_ms, 0);
  EXPECT_EQ(flee->lifetime.elapsed_ms, 0u);
  // Sound and period are copied from the type's metadata into the task at publication.
  EXPECT_EQ(flee->audio, (RunAwayAuthoredAudio{FleeWorld::CRY, static_cast<std::int32_t>(FleeWorld::CRY_PERIOD)}));
  // The drive runs at 5/3 of the type's base speed of 300.
  EXPECT_EQ((**a.propulsion_runtime.known_value()).target_speed_raw,
            ecs::RetailRuntimeValue<std::int32_t>::known(500));
}

TEST(RunAwayAcquire, AGraphOrAMissingActorChangesNothing) {
  struct Case {
    const char* what;
    void (*change)(FleeWorld&);
    std::uint32_t id;
    RunAwayAcquisitionBlock expected;
  };
  // A creature that cannot be found answers Allocation. One whose context or Secondary task does
  // not fit an acquiring Run Away creature answers Graph, whichever part is wrong.
  const Case cases[] = {
      {"missing actor", [](FleeWorld&) {}, 99, run_away_block::Allocation{}},
      {"already fleeing", [](FleeWorld& f) { context_mut(f).style_table_index_raw_at_0x10 = 1; },
       FleeWorld::ACTOR, run_away_block::Graph{}},
      {"another program",
       [](FleeWorld& f) {
         // The look-out task is left in place here, so only the program of the context can cause
         // the refusal.
         f.actor().behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             testkit::initial_context(entity_behavior::behavior_class::WANDER_NEAR_LOCATION));
       },
       FleeWorld::ACTOR, run_away_block::Graph{}},
      {"no acquisition task",
       [](FleeWorld& f) { f.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary); },
       FleeWorld::ACTOR, run_away_block::Graph{}},
      {"another Secondary task",
       [](FleeWorld& f) {
         // Secondary is occupied but by another family, which must be refused just like an empty
         // slot.
         f.actor().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, atd::ActorTaskRuntime::make<atd::ActorTaskRuntimeFamily::SharedRetarget>(SharedRetargetTaskState{}));
       },
       FleeWorld::ACTOR, run_away_block::Graph{}},
      {"acquisition already in a callback",
       [](FleeWorld& f) {
         // The visit is begun and not ended in this test, so the acquisition meets a look-out
         // still inside its callback and must refuse to enter it again.
         auto& tasks = f.actor().actor_tasks;
         (void)tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *tasks.task_in_slot(ActorTaskSlot::Secondary),
                                            [](atd::ActorTaskRuntime&) {});
       },
       FleeWorld::ACTOR, run_away_block::Graph{}},
  };
  for (const Case& c : cases) {
    FleeWorld f;
    f.threat(2.0f);
    c.change(f);
    // The whole entity is copied after the case's change and compared after the call, so a stray
    // write to a field that no check names would show too.
    const entity::Entity before = f.actor();
    const RunAwayAcquisitionOutcome outcome = acquire_in(f, c.id);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.expected) << c.what;
    EXPECT_EQ(f.actor(), before) << c.what;
    EXPECT_EQ(f.fx().random.state, 9u) << c.what;
  }
}

TEST(RunAwayAcquire, ACandidateOfUnknownStateIsAnAcquisitionError) {
  FleeWorld f;
  // The first state word holds the bits and the second marks which of them are known. With a mask
  // of 0 nothing about this candidate can be relied on, although bit 0x1 is set.
  f.threat(2.0f).state_flags = {0x1, 0};
  const RunAwayAcquisitionOutcome outcome = acquire_in(f);
  ASSERT_FALSE(outcome);
  // The error pairs a cause with the candidate's id. Cause 0 is the state, and below it maps to
  // CandidateStateUnresolved with the same id.
  EXPECT_EQ(outcome.error(), (RunAwayAcquisitionBlock{run_away_block::Acquisition{0, FleeWorld::THREAT}}));
  // A failed look-out leaves its task in Secondary, so the creature can try again.
  EXPECT_NE(look_out(f.actor()), nullptr);
  NativeGroundAcquisitionError mapped;
  mapped.kind = NativeGroundAcquisitionError::Kind::CandidateStateUnresolved;
  mapped.id = FleeWorld::THREAT;
  EXPECT_EQ(ground_block_of(outcome.error()), (NativeGroundActorBlock{ground_block::Acquisition{mapped}}));

  // The state is judged before the kind: a candidate of no wanted kind that
  // cannot be judged fails the look-out as well, ahead of a threat behind it.
  FleeWorld unwanted;
  // The creature that cannot be judged has no wanted capability and stands farther off than the
  // real threat, 3 against 2. Neither its kind nor the nearer threat spares the look-out from
  // failing on it.
  unwanted.threat(3.0f, 41, 0).state_flags = {0x1, 0};
  unwanted.threat(2.0f);
  const RunAwayAcquisitionOutcome first = acquire_in(unwanted);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), (RunAwayAcquisitionBlock{run_away_block::Acquisition{0, 41}}));
}

// The look-out drops the records it passes over before it screens the rest;
// each acquisition answers as a screen of the whole store, read live: what
// moves, is born, dies, or turns into a wanted kind between two look-outs is
// seen by the next one, and a record it cannot judge still stops it.
TEST(RunAwayAcquire, TheLookOutAnswersAsTheWholeStore) {
  // The id of the bystander in these cases, kept apart from the threat's so that an error shows
  // which of the two stopped the look-out.
  constexpr std::uint32_t OTHER = 41;
  using Step = void (*)(FleeWorld&);
  // A case is judged on its last acquisition. With an empty list of steps that is the first one;
  // otherwise the earlier ones must succeed without starting a flee.
  struct Case {
    const char* what;
    Step set_up;
    std::vector<Step> between;  // each followed by one more acquisition
    std::optional<RunAwayAcquisitionBlock> last;  // none: Ok
    bool flees;
  };
  // Four unwanted creatures, ids 50 to 53, stand at distances 1 to 4, nearer than the threat at
  // 20. The threat lies beyond the radius of 8, so the first look-out passes over the herd and
  // finds nobody.
  const auto herd = [](FleeWorld& f) {
    for (std::uint32_t i = 0; i < 4; ++i) f.threat(1.0f + static_cast<float>(i), 50 + i, 0x8);
    f.threat(20.0f);
  };
  // Cause 2 is an attachment that cannot be decided, as distinct from cause 0 for the state. Three
  // cases share it, and all three name the bystander.
  const RunAwayAcquisitionBlock unjudged{run_away_block::Acquisition{2, OTHER}};
  // The actor stands at x 64, so moving the threat to 66 brings it to a distance of 2, inside the
  // radius. A look-out that remembered its first answer would miss this and the other changes made
  // between two acquisitions.
  const Case cases[] = {
      {"a threat that comes near", herd,
       {[](FleeWorld& f) { f.store.find_entity(FleeWorld::THREAT)->position.set(0, 66.0f); }}, std::nullopt, true},
      {"a threat born after the first look-out", [](FleeWorld& f) { f.threat(1.0f, OTHER, 0x8); },
       {[](FleeWorld& f) { f.threat(2.0f); }}, std::nullopt, true},
      {"a creature that gains the wanted kind", herd,
       {[](FleeWorld& f) { f.store.find_entity(50)->capability_flags = FleeWorld::THREAT_KIND; }}, std::nullopt,
       true},
      {"a threat that dies as it comes near", [](FleeWorld& f) { f.threat(20.0f); },
       {[](FleeWorld& f) {
         // The threat is changed in the store itself, since the next look-out must read the record
         // as it then stands.
         entity::Entity& e = *f.store.find_entity(FleeWorld::THREAT);
         // Bit 0x4000 marks dying, and the full mask makes it known. The threat then comes within
         // reach, yet the look-out must pass it over and still succeed, because a known dying
         // candidate is no error.
         e.state_flags = {0x4001, 0xFFFFFFFFu};
         e.position.set(0, 66.0f);
       }},
       std::nullopt, false},
      {"an unwanted creature whose attachment is not known",
       [](FleeWorld& f) {
         // An unresolved attachment differs from a known absence of one: it cannot be ruled out
         // that this creature hangs on the actor, so the look-out stops even though the kind is
         // unwanted and a valid threat is present.
         f.threat(1.0f, OTHER, 0x8).attached_entity_handle =
             ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::unresolved();
         f.threat(2.0f);
       },
       {}, unjudged, false},
      {"an unwanted creature hanging on the actor for an unknown time",
       [](FleeWorld& f) {
         entity::Entity& e = f.threat(1.0f, OTHER, 0x8);
         // The attachment is known here and points at the actor, so its age becomes the deciding
         // value. With that unresolved the candidate cannot be judged.
         e.attached_entity_handle = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(FleeWorld::ACTOR);
         e.attachment_age_micros = ecs::RetailRuntimeValue<std::uint32_t>::unresolved();
       },
       {}, unjudged, false},
      {"an unwanted creature whose state is half known",
       [](FleeWorld& f) { f.threat(1.0f, OTHER, 0x8).state_flags = {0x1, 0x1}; }, {},
       RunAwayAcquisitionBlock{run_away_block::Acquisition{0, OTHER}}, false},
      {"an actor whose own attachment is not known",
       [](FleeWorld& f) {
         f.threat(1.0f, OTHER, 0x8);
         // The actor's own attachment is the unknown here, but the error names the candidate being
         // judged against it, not the actor.
         f.actor().attached_entity_handle = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::unresolved();
       },
       {}, unjudged, false},
      {"no filter: a creature that becomes of the actor's own type",
       [](FleeWorld& f) {
         // With filter 0 and override 0 the filter stays 0, and the look-out then wants creatures
         // of the actor's own type. The bystander is passed over until its type is changed to
         // match.
         f.threat(1.0f, OTHER, 0x8);
         auto& state = *f.actor().actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
         *const_cast<atd::ActorTaskRuntime&>(state).get_if<LOOK_OUT>() = {FleeWorld::RADIUS, 0, 0};
       },
       {[](FleeWorld& f) { f.store.find_entity(OTHER)->entity_type = f.actor().entity_type; }}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FleeWorld f;
    c.set_up(f);
    RunAwayAcquisitionOutcome outcome = acquire_in(f);
    for (const Step step : c.between) {
      // An acquisition before the last must succeed and leave the creature not yet fleeing;
      // otherwise the step that follows would not be what decides the case.
      ASSERT_TRUE(outcome);
      EXPECT_NE(style_index(f.actor()), RUN_AWAY_FLEEING_STYLE_INDEX);
      step(f);
      outcome = acquire_in(f);
    }
    if (c.last) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.last);
    } else {
      EXPECT_TRUE(outcome);
    }
    // The flee is checked for failing cases too, so an error that had already switched the style
    // would be caught.
    EXPECT_EQ(style_index(f.actor()) == RUN_AWAY_FLEEING_STYLE_INDEX, c.flees);
  }
}

// --- publication -------------------------------------------------------------------------------

// Every refusal comes before the creature changes: it stays acquiring, its
// look-out in place, and looks again next frame.
TEST(RunAwayPublish, ARefusedPublicationLeavesTheCreatureAcquiring) {
  struct Case {
    const char* what;
    void (*change)(FleeWorld&);
    std::string_view message;
  };
  // The cases separate what is unresolved from what is known but does not fit: an empty value for
  // sound, period or topology, against a drive known to be absent or a limb chain that contradicts
  // the topology.
  const Case cases[] = {
      {"sound unresolved", [](FleeWorld& f) { f.metadata().run_away_sound_id = {}; }, RUN_AWAY_AUDIO},
      {"period unresolved", [](FleeWorld& f) { f.metadata().run_away_sound_period_raw = {}; }, RUN_AWAY_AUDIO},
      {"topology unresolved", [](FleeWorld& f) { f.metadata().topology = {}; }, RUN_AWAY_TOPOLOGY},
      {"no drive",
       [](FleeWorld& f) {
         // The inner value is nullopt inside a known one: the creature certainly has no drive,
         // while its type's topology still calls for one.
         f.actor().propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       },
       RUN_AWAY_SUB_A},
      {"a limb chain the type has not",
       [](FleeWorld& f) {
         // The creature and its type must agree on the limb chain in both directions. Here the
         // creature has one that the type lacks, and the next case turns that round.
         f.actor().sub_h_runtime = ecs::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(
             sub_h_external_frame::SubHRuntimeState{});
       },
       RUN_AWAY_SUB_H},
      {"no limb chain the type has",
       [](FleeWorld& f) { f.metadata().topology.known_value()->sub_h = true; }, RUN_AWAY_SUB_H},
      {"component G without its descriptor",
       [](FleeWorld& f) {
         // Component G is the type's only component here, which takes the path that resets G's
         // runtime. No G parts are passed, so the descriptor that path needs is absent.
         f.metadata().topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known({.sub_g = true});
       },
       RUN_AWAY_SUB_G_DESCRIPTOR},
  };
  for (const Case& c : cases) {
    FleeWorld f;
    f.threat(2.0f);
    c.change(f);
    // The context is kept from after the case's change, so the comparison below shows that the
    // refusal itself wrote nothing to it.
    const auto context = f.actor().behavior_context;
    const RunAwayAcquisitionOutcome outcome = acquire_in(f);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), (RunAwayAcquisitionBlock{run_away_block::Runtime{c.message}})) << c.what;
    EXPECT_EQ(ground_block_of(outcome.error()), NativeGroundActorBlock::runtime(c.message)) << c.what;
    EXPECT_EQ(f.actor().behavior_context, context) << c.what;
    EXPECT_NE(look_out(f.actor()), nullptr) << c.what;
    EXPECT_FALSE(f.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << c.what;
    // An unchanged generator shows that the refusal came before the setup's one draw. A draw made
    // first would shift the random sequence on each retry.
    EXPECT_EQ(f.fx().random.state, 9u) << c.what;
  }
}

TEST(RunAwayPublish, ASetupThatFailsUnderWayFallsBack) {
  FleeWorld f;
  f.threat(2.0f);
  // Only the type's drive descriptor is removed; the creature keeps its drive runtime. The checks
  // made beforehand therefore pass, and the fault is met only once the setup is under way, when
  // the acquiring state can no longer simply be kept.
  f.metadata().propulsion = ecs::RetailOptional<ecs::SubAPropulsionDescriptor>::known(std::nullopt);
  const RunAwayAcquisitionOutcome outcome = acquire_in(f);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (RunAwayAcquisitionBlock{run_away_block::Runtime{RUN_AWAY_INITIALIZER_FALLBACK}}));
  const entity::Entity& a = f.actor();
  // The fallback leaves neither a flee nor a look-out, so unlike a refused publication this
  // creature does not look again by itself.
  for (ActorTaskSlot slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    EXPECT_FALSE(a.actor_tasks.task_in_slot(slot));
  }
  // The context itself remains, with no program and no audited style in it. Code that reads the
  // context after a fallback must allow for both being null.
  ASSERT_NE(behavior_context_of(a), nullptr);
  EXPECT_EQ(behavior_context_of(a)->descriptor.program(), nullptr);
  EXPECT_EQ(behavior_context_of(a)->active_style.audited(), nullptr);
}

TEST(RunAwayPublish, ComponentGTypesResetTheirRuntimeAndOthersTakeTheSetup) {
  using Topology = ecs::CommonMoverComponentTopology;
  struct Case {
    const char* what;
    Topology topology;
    std::uint32_t sub_g_state;
    bool published;
  };
  // State word 1 lets the runtime be reset, while 2 marks it busy and refuses the publication.
  const Case cases[] = {
      {"component G alone", {.sub_g = true}, 1, true},
      {"component G busy", {.sub_g = true}, 2, false},
  };
  for (const Case& c : cases) {
    FleeWorld f;
    f.threat(2.0f);
    f.metadata().topology = ecs::RetailRuntimeValue<Topology>::known(c.topology);
    // The fields start with values that differ from the expected ones, so that each field the
    // reset must write is seen to change.
    RunAwaySubGRuntime runtime{.state_word = c.sub_g_state, .descriptor_word = 7, .timer = 99, .phase_counter = 3};
    const RunAwaySubGParts parts{RunAwaySubGDescriptor{0x1234, -5}, &runtime};
    const RunAwayAcquisitionOutcome outcome = acquire(f.store, FleeWorld::ACTOR, f.metadata(), f.fx(), parts);
    if (!c.published) {
      ASSERT_FALSE(outcome) << c.what;
      EXPECT_EQ(outcome.error(), (RunAwayAcquisitionBlock{run_away_block::Runtime{RUN_AWAY_SUB_G}})) << c.what;
      // The busy runtime keeps its state word and the creature stays acquiring, as with the other
      // refusals.
      EXPECT_EQ(runtime.state_word, 2u) << c.what;
      EXPECT_EQ(style_index(f.actor()), RUN_AWAY_ACQUIRING_STYLE_INDEX) << c.what;
      continue;
    }
    ASSERT_TRUE(outcome) << c.what;
    const std::uint32_t drawn = one_step_after(9);
    EXPECT_EQ(f.fx().random.state, drawn) << c.what;
    // The timer is the descriptor's base plus the top byte of the generator's state after the
    // draw. That byte runs from 0 to 255, so a base of -5 gives a timer between -5 and 250.
    EXPECT_EQ(runtime, (RunAwaySubGRuntime{0, 0x1234, -5 + static_cast<std::int32_t>(drawn >> 24), 0, 0})) << c.what;
    ASSERT_NE(f.flee_task(), nullptr) << c.what;
    EXPECT_EQ(f.flee_task()->private_state.tracked_entity_handle, FleeWorld::THREAT);
    EXPECT_FALSE(f.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  }
  // The flee task takes a fresh identity from the owner: with none left the
  // program stops.
  {
    FleeWorld spent;
    spent.threat(2.0f);
    spent.metadata().topology = ecs::RetailRuntimeValue<Topology>::known({.sub_g = true});
    auto& tasks = spent.actor().actor_tasks;
    // The owner starts just below the largest identity, and the look-out placed next takes what is
    // left. The flee task published by the acquisition then has no identity to take.
    tasks = atd::ActorTasks(std::numeric_limits<actor_task_owner::ActorTaskId>::max() - 1);
    tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary,
        atd::ActorTaskRuntime::make<LOOK_OUT>(TargetAcquisitionTaskState{FleeWorld::RADIUS, FleeWorld::THREAT_KIND, 0}));
    RunAwaySubGRuntime runtime{};
    const RunAwaySubGParts parts{RunAwaySubGDescriptor{0x1234, -5}, &runtime};
    testkit::expect_fatal_stop_text(
        [&] { (void)acquire(spent.store, FleeWorld::ACTOR, spent.metadata(), spent.fx(), parts); },
        "actor task identity space exhausted");
  }
  // Component G beside the drive takes the setup path, which needs no G parts.
  FleeWorld both;
  both.threat(2.0f);
  both.metadata().topology.known_value()->sub_g = true;
  const RunAwayAcquisitionOutcome setup = acquire_in(both);
  ASSERT_FALSE(setup);  // the setup refuses a type with component G: the fallback
  EXPECT_EQ(setup.error(), (RunAwayAcquisitionBlock{run_away_block::Runtime{RUN_AWAY_INITIALIZER_FALLBACK}}));
}

// --- the tick ----------------------------------------------------------------------------------

RunAwayTickResult tick_in(FleeWorld& f, std::uint32_t micros = 20000, ScriptedFrameMachine* script = nullptr,
                          std::uint32_t id = FleeWorld::ACTOR) {
  // Walker is the type-107 test profile. The default 20000 microseconds count as 20 ms of
  // lifetime, and without a script the mover's own frame machine runs.
  return tick_primary_with(mover::ground_mover_profile<Walker>(), f.store, id, f.step_input(micros), f.fx(), script);
}

// The transition a tick asks for, as the word the flee's owner stores: none
// (0x4BE09E) while the flee goes on.
std::uint32_t transition_word(FleeWorld& f, std::uint32_t micros = 20000, ScriptedFrameMachine* script = nullptr) {
  const auto ticked = tick_primary_transition_with(mover::ground_mover_profile<Walker>(), f.store, FleeWorld::ACTOR,
                                                   f.step_input(micros), f.fx(), script);
  // A blocked tick is reported as a failure and answered with 0, which is none of the transition
  // words the tests expect, so it cannot pass for a real answer.
  if (!ticked) {
    ADD_FAILURE() << debug_text(ground_block_of(ticked.error()));
    return 0;
  }
  return *ticked ? (*ticked)->reason.stored() : qel_game::run_away::RUN_AWAY_NO_TRANSITION;
}

// A near threat mirrors the target; a frame the mover finishes gives no
// result, so only the lifetime ends the flee, strictly past 2000 ms.
TEST(RunAwayTick, TheLifetimeCountsWholeMillisecondsAndEndsPast2000) {
  // The last digit is all that separates the two words: one means no transition, the other an
  // expired lifetime.
  constexpr std::uint32_t GOES_ON = 0x4BE09E, EXPIRED = 0x4BE09F;
  struct Case {
    std::uint32_t elapsed_ms, micros, after_ms;
    std::uint32_t word;
  };
  // Microseconds are cut to whole milliseconds first, so 999 adds nothing. Then 1992 + 8 = 2000
  // goes on, while 1993 + 8 = 2001 ends the flee. The sum wraps on 32 bits: 0xFFFFFFFF + 2 is 1,
  // which goes on.
  constexpr Case cases[] = {{0, 999, 0, GOES_ON},           {0, 8000, 8, GOES_ON},       {100, 20000, 120, GOES_ON},
                            {1992, 8000, 2000, GOES_ON},    {1993, 8000, 2001, EXPIRED}, {2000, 20000, 2020, EXPIRED},
                            {0xFFFFFFFFu, 2000, 1, GOES_ON}};
  for (const Case& c : cases) {
    FleeWorld f;
    f.threat(2.0f);
    f.fleeing(FleeWorld::THREAT, c.elapsed_ms);
    EXPECT_EQ(transition_word(f, c.micros), c.word) << c.elapsed_ms << " + " << c.micros;
    // The advanced time is stored even on the tick that ends the flee.
    EXPECT_EQ(f.flee_task()->lifetime.elapsed_ms, c.after_ms) << c.elapsed_ms << " + " << c.micros;
    // The frame driver's answer is the same transition.
    FleeWorld again;
    again.threat(2.0f);
    again.fleeing(FleeWorld::THREAT, c.elapsed_ms);
    const RunAwayTickResult ticked = tick_in(again, c.micros);
    ASSERT_TRUE(ticked) << c.elapsed_ms;
    // The driver's answer is a plain yes or no, so true stands for any transition. A second world
    // is needed because the first tick has already advanced the lifetime.
    EXPECT_EQ(*ticked, c.word != GOES_ON) << c.elapsed_ms << " + " << c.micros;
  }
}

TEST(RunAwayTick, AnInvalidThreatEndsTheFleeWithoutMoving) {
  struct Case {
    const char* what;
    std::uint32_t threat_id;
    ecs::RetailStateWord threat_state;
  };
  // The threat entity exists in each case. The first two fail through the id the flee holds, the
  // last two through the state of the entity it names.
  const Case cases[] = {
      {"no threat", 0, {0x1, 0xFFFFFFFFu}},
      {"threat gone", 77, {0x1, 0xFFFFFFFFu}},
      {"threat dying", FleeWorld::THREAT, {0x4001, 0xFFFFFFFFu}},
      {"threat without state", FleeWorld::THREAT, {0, 0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    FleeWorld f;
    f.threat(2.0f).state_flags = c.threat_state;
    f.fleeing(c.threat_id, 100);
    const float x = f.actor().position[0];
    EXPECT_EQ(transition_word(f), 0x4BE0A0u) << c.what;  // InvalidTarget
    EXPECT_EQ(f.actor().position[0], x) << c.what;
    EXPECT_EQ(f.fx().random.state, 9u) << c.what;
    // The lifetime advances before the threat is judged, from 100 to 120 for the default 20 ms,
    // although the creature neither moves nor draws.
    EXPECT_EQ(f.flee_task()->lifetime.elapsed_ms, 120u) << c.what;
  }
}

TEST(RunAwayTick, BlocksNameTheirCause) {
  struct Case {
    const char* what;
    void (*change)(FleeWorld&);
    std::uint32_t id;
    NativeGroundActorBlock expected;
  };
  // The last two cases ask separate questions of the threat. With no bit set and none known, even
  // whether it has a state is open. With bit 0x1 set that much is settled, and the tick stops
  // later, at the dying bit.
  const Case cases[] = {
      {"missing actor", [](FleeWorld&) {}, 99, NativeGroundActorBlock::allocation()},
      {"axis unresolved", [](FleeWorld& f) { f.actor().actor_common_axis = {}; }, FleeWorld::ACTOR,
       NativeGroundActorBlock::runtime(RUN_AWAY_AXIS)},
      {"no flee task",
       [](FleeWorld& f) { f.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       FleeWorld::ACTOR, NativeGroundActorBlock::graph()},
      {"another Primary task",
       [](FleeWorld& f) {
         f.actor().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, atd::ActorTaskRuntime::make<atd::ActorTaskRuntimeFamily::SharedRetarget>(SharedRetargetTaskState{}));
       },
       FleeWorld::ACTOR, NativeGroundActorBlock::graph()},
      {"threat state unknown", [](FleeWorld& f) { f.store.find_entity(FleeWorld::THREAT)->state_flags = {0, 0}; },
       FleeWorld::ACTOR, NativeGroundActorBlock::runtime("Run Away target state")},
      {"threat dying bit unknown",
       [](FleeWorld& f) { f.store.find_entity(FleeWorld::THREAT)->state_flags = {0x1, 0}; }, FleeWorld::ACTOR,
       NativeGroundActorBlock::runtime("Run Away target dying bit")},
  };
  for (const Case& c : cases) {
    FleeWorld f;
    f.threat(2.0f);
    f.fleeing(FleeWorld::THREAT, 100);
    c.change(f);
    // The id comes from the case so that an actor which does not exist can be asked for; the world
    // itself stays whole.
    const RunAwayTickResult ticked = tick_in(f, 20000, nullptr, c.id);
    ASSERT_FALSE(ticked) << c.what;
    EXPECT_EQ(ground_block_of(ticked.error()), c.expected) << c.what << ": " << debug_text(ground_block_of(ticked.error()));
  }
  // The axis is checked before the lifetime advances.
  FleeWorld f;
  f.threat(2.0f);
  f.fleeing(FleeWorld::THREAT, 100);
  // An unresolved axis blocks the tick while the lifetime is still 100. A block repeated over many
  // frames therefore does not use up the flee.
  f.actor().actor_common_axis = {};
  (void)tick_in(f);
  EXPECT_EQ(f.flee_task()->lifetime.elapsed_ms, 100u);
}

// Actor at raw x 10, threat at raw x 65500 (36 behind it, across the wrap),
// box 256: the frame steers for raw x 56 without a controlled target, and
// the task keeps its own target and threat.
TEST(RunAwayTick, ANearThreatIsFledThroughItsMirroredPoint) {
  FleeWorld f;
  // One unit is 256 raw, so these divisions place the two creatures at exactly 10 and 65500.
  f.actor().position.set(0, 10.0f / 256.0f);
  // On 16 bits 65500 is -36, so the actor is 10 - (-36) = 46 raw away from the threat. Continuing
  // the same way gives 10 + 46 = 56. Without the wrap the threat would seem 65490 away and fall
  // outside the box.
  f.threat(0.0f).position.set(0, 65500.0f / 256.0f);
  f.fleeing(FleeWorld::THREAT, 100, 256);
  const wander_near_location::WanderNearPrivateState kept = f.flee_task()->private_state;
  // With no actions the frame finishes at once, and the script is there only to record the request
  // it was started with.
  ScriptedFrameMachine script;
  const RunAwayTickResult ticked = tick_in(f, 20000, &script);
  ASSERT_TRUE(ticked);
  EXPECT_FALSE(*ticked);
  ASSERT_TRUE(script.request() && script.request()->tracked_target);
  const fm::CommonMoverTrackedTarget& target = *script.request()->tracked_target;
  EXPECT_EQ(target.record.target_position_raw[0], 56);
  // The record passed to the frame has its handle cleared to 0, so the frame does not look the
  // threat up and aim at it.
  EXPECT_EQ(target.record.tracked_entity_handle, 0u);
  EXPECT_EQ(target.lookup.kind, common_mover::target_prelude::CommonMoverTrackedTargetLookup::Kind::NotLookedUp);
  // The mirrored target lives in the frame's record only. If it were written back to the task, the
  // next tick would have lost the threat's handle.
  EXPECT_EQ(f.flee_task()->private_state, kept);
}

// Outside the box the threat is the controlled target, and the frame ends the flee.
TEST(RunAwayTick, AFarThreatIsTheControlledTarget) {
  FleeWorld f;
  f.threat(2.0f);
  // A distance of 2 units is 0x200 raw, outside the box of 0x100, so the frame heads for its
  // target directly.
  f.fleeing(FleeWorld::THREAT, 100, 0x100);
  ScriptedFrameMachine script;
  EXPECT_EQ(transition_word(f, 20000, &script), 0x4BE0B0u);  // DirectTarget
  ASSERT_TRUE(script.request() && script.request()->tracked_target);
  const auto& lookup = script.request()->tracked_target->lookup;
  EXPECT_EQ(lookup.kind, common_mover::target_prelude::CommonMoverTrackedTargetLookup::Kind::Found);
  // The lookup carries the threat's live position: x 66 times 256 is 0x4200.
  EXPECT_EQ(lookup.position_raw[0], 0x4200);
  EXPECT_EQ(script.request()->tracked_target->record.tracked_entity_handle, FleeWorld::THREAT);
}

// The step itself: a threat that has no entity (presence 2) gives no
// controlled target even in direct mode, as the reflected mode never has one.
TEST(RunAwayFleeStep, OnlyADirectFrameWithAThreatHasAControlledTarget) {
  struct Case {
    const char* what;
    bool direct;
    std::uint8_t live;
    bool controlled;
  };
  // The middle row shows that direct mode alone is not enough: a presence of 2 leaves the target
  // uncontrolled. The last shows that a live threat is not enough either.
  const Case cases[] = {{"direct", true, 1, true}, {"direct, no threat entity", true, 2, false},
                        {"reflected", false, 1, false}};
  for (const Case& c : cases) {
    FleeWorld f;
    RunAwayThreatRecord threat{.state_word = {0x1, 0xFFFFFFFFu}, .position_raw = {0x4200, 384, 0x4000}, .live = c.live};
    ScriptedFrameMachine script;
    // The mover's input refers into the step's input, which outlives it here.
    const NativeGroundStepInput step = f.step_input();
    mover::NativeGroundMoverInput input = live::mover_input(step);
    input.script = &script;
    // The cell lends the world's effects to the step. The step must have given the loan back by
    // the time it returns, which the check after the call confirms.
    RunAwayWorldCell cell(f.fx());
    wander_near_location::WanderNearPrivateState route{.target_position_raw = {0x4400, 0, 0x4000}};
    const auto moved =
        run_flee_step(mover::ground_mover_profile<Walker>(), f.actor(), cell, input, route, threat, c.direct);
    ASSERT_TRUE(moved) << c.what;
    EXPECT_FALSE(cell.borrowed()) << c.what;
    using Kind = common_mover::target_prelude::CommonMoverTrackedTargetLookup::Kind;
    EXPECT_EQ(script.request()->tracked_target->lookup.kind, c.controlled ? Kind::Found : Kind::NotLookedUp)
        << c.what;
  }
  FleeWorld f;
  RunAwayWorldCell cell(f.fx());
  // The loan is exclusive. While `held` exists, a second borrow stops the program instead of
  // sharing the effects, so nested code must use the loan it was given.
  RunAwayWorldCell::Borrow held(cell);
  EXPECT_THROW(RunAwayWorldCell::Borrow again(cell), qel_core::FatalStop);
}

// --- the flee step's profile rows --------------------------------------------------------------

// A type-56 creature is only ever born at run time.
struct BornOnlyType56 : testkit::WalkerProfile<56> {
  // Creation kind 1 marks a creature the level placed. Refusing that kind, and not just other
  // types, is what separates this check from the usual one by type.
  static bool allocation_authenticates(const entity::Entity& e) { return e.entity_type == 56 && e.creation_kind != 1; }
};
// A metadata check that accepts one verdict word, as the single-type profiles' checks do.
template <std::uint32_t TYPE, std::uint32_t ACCEPTED>
struct VerdictProfile : testkit::WalkerProfile<TYPE> {
  // Each instantiation has its own verdict, which outlives a test. Set it before use: it starts at
  // 0, which neither of the two profiles accepts.
  static inline std::uint32_t verdict = 0;
  static bool metadata_authenticates(const EntityTypeRuntimeMetadata&) { return verdict == ACCEPTED; }
};
using Type40Verdict = VerdictProfile<40, 7>;
using Type53Verdict = VerdictProfile<53, 8>;

template <class P>
RunAwayTickResult tick_as(FleeWorld& f, ScriptedFrameMachine* script = nullptr) {
  // The profile is chosen by type alone, whatever creature the world holds, which lets a case run
  // a creature through a profile that is not its own.
  return tick_primary_with(mover::ground_mover_profile<P>(), f.store, FleeWorld::ACTOR, f.step_input(), f.fx(),
                           script);
}

ecs::CommonMoverComponentTopology row_topology(std::uint32_t type) {
  // The row is dereferenced unchecked, so ask only for types that have one.
  return mover::find_ground_mover_row(type)->topology;
}

// A creature of type `type` fleeing a far threat, its type's topology that of
// the profile row of `row`; without K/L components when the row has none.
void flee_as(FleeWorld& f, std::uint32_t row) {
  // The topology comes from the profile's row and may differ from the creature's type on purpose.
  // The creature then fits the profile in its components, and the type is left as the cause of the
  // refusal.
  f.metadata().topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(row_topology(row));
  // A creature must not keep a K/L mover its profile has no place for; dropping it makes the
  // requests in the script the only K/L work of the frame.
  if (mover::find_ground_mover_row(row)->kl == mover::KlKind::None) f.actor().kl_mover.reset();
  f.threat(2.0f);
  // The threat at 0x200 raw lies outside the box of 0x100, so these flees are direct.
  f.fleeing(FleeWorld::THREAT, 100, 0x100);
}

TEST(RunAwayFleeStepProfiles, EachProfileAdmitsOnlyItsOwnCreatures) {
  {
    FleeWorld f(30);
    flee_as(f, 33);
    EXPECT_EQ(ground_block_of(tick_as<testkit::WalkerProfile<33>>(f).error()), NativeGroundActorBlock::allocation());
  }
  {
    FleeWorld f(56);  // authored by the level
    flee_as(f, 56);
    EXPECT_EQ(ground_block_of(tick_as<BornOnlyType56>(f).error()), NativeGroundActorBlock::allocation());
  }
  {
    FleeWorld f(77);
    flee_as(f, 76);
    EXPECT_EQ(ground_block_of(tick_as<testkit::WalkerProfile<76>>(f).error()), NativeGroundActorBlock::allocation());
  }
  // Both verdicts are 7. The type-40 profile accepts that word and flies; the type-53 profile
  // accepts 8 and answers Metadata, though its creature is of the right type.
  Type40Verdict::verdict = Type53Verdict::verdict = 7;
  {
    FleeWorld f(40);
    flee_as(f, 40);
    ScriptedFrameMachine script;
    const RunAwayTickResult ticked = tick_as<Type40Verdict>(f, &script);
    EXPECT_TRUE(ticked) << debug_text(ground_block_of(ticked.error()));
  }
  {
    FleeWorld f(53);
    flee_as(f, 53);
    EXPECT_EQ(ground_block_of(tick_as<Type53Verdict>(f).error()), NativeGroundActorBlock::metadata());
  }
}

// The K/L work the frame asks of a profile without K/L components, each with
// its refusal: a prelude whose Sub-L target comes beside its route and Sub-D
// reversal, post-Sub-D writes, and the K and L steps after a committed velocity.
struct KlRefusalCase {
  // The message is part of the contract, since it tells which piece of K/L work was refused. A
  // script must hold at least one action: the checks look at the first one to know what should
  // have been committed.
  const char* what;
  std::vector<fm::CommonMoverFrameAction> actions;
  std::string_view message;
};
// These values differ from the route a flee starts with, in direction and timer as well as target,
// so finding them in the task proves that the prelude was committed.
const wander_near_location::WanderNearPrivateState KL_PLANNED_ROUTE{.target_position_raw = {0x4800, 0, 0x4000},
                                                                   .tracked_entity_handle = FleeWorld::THREAT,
                                                                   .direction = -1,
                                                                   .reversal_timer_ms = 40};
constexpr std::int16_t KL_PLANNED_REVERSAL = 0x123;
constexpr hover::RawVelocity KL_COMMITTED_VELOCITY{300, 0, 0};

// Builds the seven scripts afresh on each call. They do not depend on the profile, so test
// profiles and shipped ones are held to the same refusals.
std::vector<KlRefusalCase> kl_refusal_cases() {
  namespace act = fm::action;
  using Phase = fm::CommonMoverDispatchPhase;
  fm::CommonMoverTargetPreludePlan prelude;
  // The plan carries three writes, and only the Sub-L target is refused. The route and the
  // reversal beside it are ordinary work and are kept.
  prelude.target_state = KL_PLANNED_ROUTE;
  prelude.sub_d_reversal_write =
      common_mover::target_prelude::CommonMoverSubDReversalWrite{.step_raw = KL_PLANNED_REVERSAL};
  prelude.sub_l_target_write = wander_near_location::RawPositionWords{1, 2, 3};
  // The plans differ in one thing each. An empty plan is refused for the lacking components, while
  // a Sub-L value, both values, or the flag alone is refused as an unexpected write.
  fm::CommonMoverPostSubDWritePlan sub_l_only;
  sub_l_only.sub_l_exact_raw = 1;
  fm::CommonMoverPostSubDWritePlan both_values = sub_l_only;
  both_values.sub_k_smoothed_raw = 1;
  fm::CommonMoverPostSubDWritePlan flag_only;
  flag_only.sub_f = fm::CommonMoverSubFWrite{};
  return {
      {"Sub-L target", {act::CommitTargetPrelude{prelude}}, "Sub-L target allocation"},
      {"post-Sub-D writes without values", {act::CommitPostSubDWrites{}}, "Sub-K/L post-Sub-D allocation"},
      {"post-Sub-D writes with a Sub-L value", {act::CommitPostSubDWrites{sub_l_only}}, "unexpected post-Sub-D writes"},
      {"post-Sub-D writes with both values", {act::CommitPostSubDWrites{both_values}}, "unexpected post-Sub-D writes"},
      {"post-Sub-D writes with the flag", {act::CommitPostSubDWrites{flag_only}}, "unexpected post-Sub-D writes"},
      {"Sub-K", {act::CommitSubB{KL_COMMITTED_VELOCITY}, act::InvokeComponent{Phase::SubK}}, "Sub-K allocation"},
      {"Sub-L", {act::CommitSubB{KL_COMMITTED_VELOCITY}, act::InvokeComponent{Phase::SubL}}, "Sub-L allocation"},
  };
}

// The refusal of `c`, with what the frame committed before it kept: the
// prelude's route and reversal, the velocity.
void expect_kl_refused(const KlRefusalCase& c, const RunAwayTickResult& ticked, const RunAwayTaskState& task,
                       entity::Entity& actor, const mover::GroundMoverProfile& profile, std::uint32_t type) {
  // A fatal assertion leaves only this helper, so the caller goes on with its next case after a
  // failure.
  ASSERT_FALSE(ticked) << type << " " << c.what;
  EXPECT_EQ(ground_block_of(ticked.error()), NativeGroundActorBlock::runtime(c.message))
      << type << " " << c.what << ": " << debug_text(ground_block_of(ticked.error()));
  // A refused frame is not rolled back: what it committed before the refused action stays. The
  // next two checks depend on the script's first action, as only a prelude or a velocity leaves
  // something to find.
  if (std::holds_alternative<fm::action::CommitTargetPrelude>(c.actions.front())) {
    EXPECT_EQ(task.private_state, KL_PLANNED_ROUTE) << type;
    // The reversal is read through the profile's own view of the creature, which must offer a
    // Sub-D runtime for the check to mean anything.
    const auto record = profile.runtime_record(actor);
    ASSERT_TRUE(record && record->sub_d_runtime) << type;
    EXPECT_EQ(record->sub_d_runtime->last_yaw_step_raw, KL_PLANNED_REVERSAL) << type;
  }
  if (std::holds_alternative<fm::action::CommitSubB>(c.actions.front())) {
    EXPECT_EQ(entity::raw_velocity(actor), KL_COMMITTED_VELOCITY) << type << " " << c.what;
  }
}

// A profile without K/L components refuses every K/L request of the frame,
// with what the frame committed before kept.
TEST(RunAwayFleeStepProfiles, ProfilesWithoutKLComponentsRefuseTheirWork) {
  struct Profile {
    std::uint32_t type;
    const mover::GroundMoverProfile& mover;
  };
  const Profile profiles[] = {{40, mover::ground_mover_profile<testkit::WalkerProfile<40>>()},
                              {56, mover::ground_mover_profile<testkit::WalkerProfile<56>>()},
                              {109, mover::ground_mover_profile<testkit::WalkerProfile<109>>()}};
  // Seven scripts on three profiles make 21 frames, each in a new world, since a refused frame
  // leaves its earlier writes behind.
  for (const Profile& p : profiles) {
    for (const KlRefusalCase& c : kl_refusal_cases()) {
      FleeWorld f(p.type);
      flee_as(f, p.type);
      ScriptedFrameMachine script(c.actions);
      const RunAwayTickResult ticked =
          tick_primary_with(p.mover, f.store, FleeWorld::ACTOR, f.step_input(), f.fx(), &script);
      expect_kl_refused(c, ticked, *f.flee_task(), f.actor(), p.mover, p.type);
    }
  }
}

TEST(RunAwayFleeStepProfiles, AFrameThatNeverEndsIsBounded) {
  FleeWorld f(40);
  flee_as(f, 40);
  // The script keeps handing out the same harmless velocity and does not finish, so only the
  // step's own limit can end the frame.
  ScriptedFrameMachine script({fm::action::CommitSubB{}}, ScriptedFrameMachine::End::Endless);
  const RunAwayTickResult ticked = tick_as<testkit::WalkerProfile<40>>(f, &script);
  ASSERT_FALSE(ticked);
  EXPECT_EQ(ground_block_of(ticked.error()), NativeGroundActorBlock::runtime("01430 did not terminate"));
  // The step gives up after 24 actions and names the cause in a block of its own, so a frame that
  // does not end cannot hang the tick.
  EXPECT_EQ(script.results().size(), 24u);
}

// --- the flee step on the shipped profiles ----------------------------------------------------

// An actor of `type` born by its family at (100, 100) (a type-56 split child
// at run time; with `authored` also carrying a level's spawn index), fleeing
// a far threat in a world holding the types' records as the game states them.
struct ShippedFlee {
  // The creature is moved into the store, so this id is how it is found again.
  static constexpr std::uint32_t ID = 3;
  testkit::GroundFamilyWorld w;
  world_fx::WorldFx fx;

  explicit ShippedFlee(std::uint32_t type, bool authored = true) {
    // Type 56 is prepared without a spawn index because it is born at run time; the other types
    // take index 4 from the level.
    entity::Entity e = w.prepared(ID, type, type == 56 ? std::nullopt : std::optional<std::uint64_t>(4));
    const bool born = [&] {
      // Types 30 and 33 share one birth, as do 76 and 77. That is why a family can accept a
      // creature which a member's profile must still refuse.
      switch (type) {
        case 30:
        case 33:
          return native_type30::publish_authored_type30(w.input(e), w.random).has_value();
        case 76:
        case 77:
          return native_type76::publish_native_type76(w.input(e), w.random).has_value();
        case 109:
          return native_type31::publish_native_type31(w.input(e), w.random).has_value();
        case 56:
          return w.publish_split_type56(e).has_value();
        default:
          return single_type_ground::publish_single_type(type, true, w.input(e), w.random).has_value();
      }
    }();
    // A fatal assertion cannot be used in a constructor, so a failed birth is recorded and
    // building goes on. Later failures of the same case may simply follow from this one.
    if (!born) ADD_FAILURE() << "type " << type << " is not born";
    // The level's marks are added only after the run-time birth, giving a complete type-56
    // creature that differs from a split child in its creation kind and spawn index alone.
    if (type == 56 && authored) {
      e.creation_kind = 1;
      e.authored_spawn_index = 4;
    }
    w.store.append_live_entity(std::move(e));
    testkit::add_flee_threat(w.store, FleeWorld::THREAT, 100.0f + 4.0f, 100.0f, FleeWorld::THREAT_KIND);
    // The creature must be in the store by now, as actor() looks it up there. The threat stands 4
    // units away, 0x400 raw against a box of 0x100, so the flee is direct.
    testkit::start_fleeing(actor(), FleeWorld::THREAT, 100, 0x100, FleeWorld::CRY, FleeWorld::CRY_PERIOD);
  }
  entity::Entity& actor() { return *w.store.find_entity(ID); }
  const RunAwayTaskState* flee_task() const {
    // The creature is looked up unchecked, but its task is not: null means that Primary is empty
    // or holds another family.
    const auto* state = w.store.find_entity(ID)->actor_task_state(ActorTaskSlot::Primary);
    return state == nullptr ? nullptr : state->get_if<FLEE>();
  }
};

// One tick through `profile`'s step, the frame carrying the record of `frame_type`.
RunAwayTickResult tick_shipped(const mover::GroundMoverProfile& profile, ShippedFlee& s, std::uint32_t frame_type,
                               ScriptedFrameMachine* script) {
  // The metadata follows `frame_type` and not the creature, so a case can pair a fitting creature
  // and profile with the record of another type.
  const NativeGroundStepInput input{.wave_clock = 0,
                                    .metadata = s.w.metadata(frame_type),
                                    .terrain = s.w.terrain,
                                    .step_micros = 20000,
                                    .elapsed_micros = 20000,
                                    .draw = true};
  return tick_primary_with(profile, s.w.store, ShippedFlee::ID, input, s.fx, script);
}

// Each profile's frame takes only its own creatures: the family's check
// accepts a type-30 actor or a type-77 one, the member's profile does not;
// a type-56 creature the level placed is none of its profile's. A type-40
// creature with its type's record is flown.
TEST(RunAwayFleeStepShippedProfiles, EachProfileAdmitsOnlyItsOwnCreatures) {
  const mover::GroundMoverProfile& type33 = mover::ground_mover_profile<native_type30::Type33Profile>();
  const mover::GroundMoverProfile& type76 = mover::ground_mover_profile<native_type76::Type76Profile>();
  const mover::GroundMoverProfile& type56 = mover::ground_mover_profile<native_type56::Type56Profile>();
  const mover::GroundMoverProfile& type40 = mover::ground_mover_profile<native_type40::Type40Profile>();
  struct Case {
    const char* what;
    std::uint32_t type;
    bool authored;
    const mover::GroundMoverProfile& profile;
    std::uint32_t frame_type;
    std::optional<NativeGroundActorBlock> block;
  };
  // Refusals come in two kinds. Allocation means the profile rejects the creature, by type or by
  // how it was made; Metadata means the creature fits but the record of the frame does not.
  const Case cases[] = {
      {"type 30 on the type-33 profile", 30, true, type33, 33, NativeGroundActorBlock::allocation()},
      {"type 33 on its own profile", 33, true, type33, 33, std::nullopt},
      {"type 77 on the type-76 profile", 77, true, type76, 76, NativeGroundActorBlock::allocation()},
      {"type 76 on its own profile", 76, true, type76, 76, std::nullopt},
      {"an authored type 56", 56, true, type56, 56, NativeGroundActorBlock::allocation()},
      {"a split type 56", 56, false, type56, 56, std::nullopt},
      {"type 40", 40, true, type40, 40, std::nullopt},
      {"type 40 with type 56's record", 40, true, type40, 56, NativeGroundActorBlock::metadata()},
  };
  for (const Case& c : cases) {
    ShippedFlee s(c.type, c.authored);
    // The script also serves as a witness: a refusal must come before the machine starts, so that
    // a rejected creature has no part of a frame run on it.
    ScriptedFrameMachine script;
    const RunAwayTickResult ticked = tick_shipped(c.profile, s, c.frame_type, &script);
    if (c.block) {
      ASSERT_FALSE(ticked) << c.what;
      EXPECT_EQ(ground_block_of(ticked.error()), *c.block)
          << c.what << ": " << debug_text(ground_block_of(ticked.error()));
      EXPECT_FALSE(script.started()) << c.what << ": the machine never started";
    } else {
      ASSERT_TRUE(ticked) << c.what << ": " << debug_text(ground_block_of(ticked.error()));
      EXPECT_TRUE(*ticked) << c.what << ": a far threat fled directly";
    }
  }
}

// The shipped profiles without K/L components refuse every K/L request of
// the frame as the stand-ins do.
TEST(RunAwayFleeStepShippedProfiles, ProfilesWithoutKLComponentsRefuseTheirWork) {
  struct Profile {
    std::uint32_t type;
    const mover::GroundMoverProfile& mover;
  };
  const Profile profiles[] = {{40, mover::ground_mover_profile<native_type40::Type40Profile>()},
                              {56, mover::ground_mover_profile<native_type56::Type56Profile>()},
                              {109, mover::ground_mover_profile<native_type31::Type109Profile>()},
                              {76, mover::ground_mover_profile<native_type76::Type76Profile>()}};
  for (const Profile& p : profiles) {
    for (const KlRefusalCase& c : kl_refusal_cases()) {
      // False matters for type 56 alone, whose profile refuses a creature the level placed. The
      // other types ignore the flag.
      ShippedFlee s(p.type, false);
      ScriptedFrameMachine script(c.actions);
      const RunAwayTickResult ticked = tick_shipped(p.mover, s, p.type, &script);
      // The creature and its task are read after the tick, so the helper sees what the refused
      // frame left behind.
      expect_kl_refused(c, ticked, *s.flee_task(), s.actor(), p.mover, p.type);
    }
  }
}

// --- the frame's way in ------------------------------------------------------------------------

// The behaviour's secondary step of a Run Away creature runs the look-out,
// and the frame hands a flee task (tag 22) to the flee tick.
TEST(RunAwayInTheFrame, TheSecondaryStepAcquiresAndThePrimaryStepFlees) {
  FleeWorld f;
  f.threat(2.0f);
  // An empty answer means that nothing blocked the step, not that a threat was found. The flee
  // task is checked separately for that.
  ASSERT_EQ(behavior::secondary<Walker>(f.store, FleeWorld::ACTOR, 0, f.fx()), std::nullopt);
  ASSERT_NE(f.flee_task(), nullptr);

  const NativeGroundStepInput input = f.step_input(8000);
  const NativeGroundStepEnvironment environment{.metadata = f.metadata(), .terrain = f.g.w.terrain};
  // The call holds references to the input, the environment and the world, so these must stay
  // alive as long as it is used, which here includes the second run below.
  const live::GroundPrimaryCall call{.manager = f.store,
                                     .entity_id = FleeWorld::ACTOR,
                                     .input = input,
                                     .environment = environment,
                                     .world_fx = f.fx(),
                                     .step_micros = 8000,
                                     .mover = &mover::ground_mover_profile<Walker>()};
  // Goes through the table of steps the game itself uses, so the test also covers the link from
  // the RunAway entry to the flee tick.
  const live::GroundPrimaryResult answered = live::shipped_frame_steps().primary(live::GroundPrimaryStep::RunAway, call);
  ASSERT_TRUE(answered) << debug_text(answered.error());
  EXPECT_FALSE(answered->reselect);  // a near threat, a finished frame: the flee goes on
  // The flee began at 0 and this frame lasted 8000 microseconds, so one tick, and only one, has
  // counted 8 ms.
  EXPECT_EQ(f.flee_task()->lifetime.elapsed_ms, 8u);
  // A block of the tick reaches the frame as its own.
  f.actor().actor_common_axis = {};
  // The same call is used again. It refers to the live store, so it sees the axis cleared just
  // before and must pass the tick's block on unchanged.
  const live::GroundPrimaryResult blocked = live::shipped_frame_steps().primary(live::GroundPrimaryStep::RunAway, call);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), NativeGroundActorBlock::runtime(RUN_AWAY_AXIS));
}

}  // namespace qel_game::native_ground_actor::run_away::run_away_test
