// The exploding person's step: its retarget's draws, its task clock and the
// transition at the end of the 1000 ms, the pending completion, the owner's
// receipt sequence, and the checks that drop or block the owner before
// anything changes.
#include "qel_game/families/main_base_abort/main_base_type9_production.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "testkit/exploding_person_world.hpp"

namespace qel_game::main_base_type9_production {
namespace {

using actor_task_owner::ActorTaskSlot;
using DropKind = MainBaseType9ExplodingProductionDrop::Kind;
using BlockKind = MainBaseType9ExplodingProductionBlock::Kind;
using StepKind = ExplodingStepResult::Kind;
constexpr std::uint32_t PERSON = testkit::ExplodingPersonWorld::PERSON;
// One such frame adds 20 ms to the task clock, so a clock at 980 stands at 1000 after one step.
constexpr std::uint32_t FRAME_MICROS = 20000;

// A person just set exploding, with its owner as the abort registers it.
struct ExplodingStepWorld : testkit::ExplodingPersonWorld {
  // Kills the person and throws unless the death record is of the exploding kind, 2, since every
  // test here starts from that state. The flags are settled before any step, and the owner is
  // built from the handle and task id the death returned, so an unaltered owner passes the tick's
  // checks on lease and task.
  ExplodingStepWorld() {
    const auto died = die();
    if (!died || died->record.kind != 2) throw std::runtime_error("the person explodes");
    settle_exploding_flags();
    owner = main_base_type9_actor_production::exploding_person_owner(died->record.handle, PERSON, died->record.task_id)
                .exploding;
  }
  // Looks the state up through the owner's task id and dereferences it unchecked. It needs a live
  // exploding task under that id, so it is no use once a test has changed the id or a completed
  // step has retired the tasks.
  SharedRetargetTaskState& task() {
    return *person().actor_tasks.state_mut(owner.exploding_task_id)->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>();
  }
  // Both time fields get the same value. The terrain pointer refers into the world's own cache, so
  // the frame must not outlive the world.
  ExplodingFrameTimes frame(std::uint32_t micros = FRAME_MICROS) {
    return {micros, micros, &*cache.level_layer()->level.terrain};
  }
  // Draws come from the fixture's generator, so comparing fx.random.state before and after a step
  // shows whether the step drew anything.
  ExplodingStepResult step(std::uint32_t micros = FRAME_MICROS) {
    return tick_main_base_type9_exploding_owner(store, owner, frame(micros), fx.random);
  }
  // The task's target `dx`, `dz` raw units from the person.
  void target_at(std::int32_t dx, std::int32_t dz) {
    // The packed position holds x in bits 0-15, the height in bits 16-31 and z in bits 32-47.
    const std::uint64_t at = person().position_raw();
    // The sums are made in 32 bits and then cut to 16, so a target beyond the edge of the range
    // wraps round as the position itself does. The height is copied unchanged.
    task().private_state.target_position_raw = {static_cast<std::int16_t>(static_cast<std::int32_t>(at & 0xFFFF) + dx),
                                                static_cast<std::int16_t>(at >> 16),
                                                static_cast<std::int16_t>(static_cast<std::int32_t>((at >> 32) & 0xFFFF) + dz)};
  }
  MainBaseType9ExplodingProductionOwner owner;
};

// Each row steps a fresh world once from a known seed and compares the decision with what the
// target's distance and the first draw call for. The part after the loop calls the retarget
// callback directly, where its draws can be counted without the rest of the step.
TEST(MainBaseType9ExplodingStep, NearOnOneAxisRetargetsAtOnceFarOnBothOnlyThroughTheGate) {
  struct Case {
    const char* name;
    // Raw units, 256 to a world unit, so 512 is 2 units and 2560 is 10. The second row is near at
    // -512, which shows that the distance on an axis counts and not its direction.
    std::int32_t dx, dz;
    std::uint32_t seed;
    shared_retarget_mover::SharedRetargetDecision::Kind kind;
    // Compared for replaced rows alone; the retained row leaves the loop body before the check, so
    // its value there is a filler.
    SharedRetargetTrigger trigger;
  };
  using K = shared_retarget_mover::SharedRetargetDecision::Kind;
  // Seed 8's first draw has bits 16-21 clear; 1234's does not.
  const Case cases[] = {
      {"2 units on x, 10 on z", 512, 2560, 1234, K::Replaced, SharedRetargetTrigger::NearTargetAxis},
      {"10 units on x, 2 on z", 2560, -512, 1234, K::Replaced, SharedRetargetTrigger::NearTargetAxis},
      {"far on both, gate shut", 2560, 2560, 1234, K::Retained, SharedRetargetTrigger::NearTargetAxis},
      {"far on both, gate open", -2560, 2560, 8, K::Replaced, SharedRetargetTrigger::RandomGate},
  };
  for (const Case& c : cases) {
    ExplodingStepWorld w;
    w.target_at(c.dx, c.dz);
    const auto before_target = w.task().private_state.target_position_raw;
    w.fx.random.state = c.seed;
    // A second generator with the same seed replays the step's first draw without advancing the
    // world's own generator.
    qel_formats::world_random::WorldRandom gate{c.seed};
    const std::uint32_t first = gate.next();
    const ExplodingStepResult r = w.step();
    ASSERT_EQ(r.kind, StepKind::Continued) << c.name;
    ASSERT_TRUE(r.retarget) << c.name;
    EXPECT_EQ(r.retarget->kind, c.kind) << c.name;
    if (c.kind == K::Retained) {
      // The mask covers bits 16 to 21. The gate opens when all six are clear, one of their 64
      // patterns, so a retained target requires at least one of them set.
      EXPECT_NE(first & 0x3F0000u, 0u) << c.name;
      EXPECT_EQ(w.task().private_state.target_position_raw, before_target) << c.name;
      continue;
    }
    EXPECT_EQ(r.retarget->trigger, c.trigger) << c.name;
    // The new target lies within 16 units of the person on x and z, at its height.
    const std::uint64_t at = w.person().position_raw();
    const auto& t = w.task().private_state.target_position_raw;
    EXPECT_EQ(t, r.retarget->target_position_raw) << c.name;
    // Subtracts in 16 bits and reads the result as signed, so an offset across the wrap stays
    // small: target 0x0010 and position 0xFFF0 give 0x0020, or 32 raw units, and not -65504. The
    // cast also drops everything above the low 16 bits of the raw position, which is why z is
    // passed shifted down by 32.
    const auto off = [](std::int16_t target, std::uint64_t raw) {
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(target) - static_cast<std::uint16_t>(raw));
    };
    // 4096 raw units are the 16 world units, and 64 more, a quarter unit, are allowed. The
    // position is read after the step, so movement made in that frame counts towards the offset.
    EXPECT_LE(std::abs(off(t[0], at)), 4096 + 64) << c.name;
    EXPECT_LE(std::abs(off(t[2], at >> 32)), 4096 + 64) << c.name;
  }
  // The shut gate costs exactly one draw and keeps the target.
  ExplodingStepWorld w;
  w.target_at(2560, 2560);
  qel_formats::world_random::WorldRandom draws{1234};
  // The callback works on a copy of the task's state, and a second copy is kept to show that a
  // retained decision writes nothing into it.
  wander_near_location::WanderNearPrivateState state = w.task().private_state;
  const auto kept = state;
  const auto decided = shared_retarget_mover::stage_shared_retarget_callback(state, w.person().position_raw(), draws);
  EXPECT_EQ(decided.first.kind, K::Retained);
  qel_formats::world_random::WorldRandom one{1234};
  (void)one.next();
  // Equal generator states after a single next() prove the count: no draw, or a second one, would
  // leave them different.
  EXPECT_EQ(draws.state, one.state);
  EXPECT_EQ(state, kept);
}

// The frame's microseconds are divided down to whole milliseconds and added to the clock, and the
// task ends when the sum is greater than 1000, not when it equals it. So 980 + 20 = 1000 goes on,
// while 981 + 20 = 1001 and 876 + 125 = 1001 complete.
TEST(MainBaseType9ExplodingStep, TheTaskClockRunsInWholeMillisecondsAndEndsPastItsLifetime) {
  struct Case {
    const char* name;
    std::uint32_t elapsed_ms, micros;
    StepKind kind;
    // Compared with the task's clock where the step continues. A completed row is checked through
    // the elapsed time in the step's result, because its task has been retired by then.
    std::uint32_t after_ms;
  };
  const Case cases[] = {
      {"999 us adds nothing", 0, 999, StepKind::Continued, 0},
      {"1000 ms exactly continues", 980, FRAME_MICROS, StepKind::Continued, 1000},
      {"1001 ms completes", 981, FRAME_MICROS, StepKind::TransitionCompleted, 1001},
      {"a capped frame", 876, 125000, StepKind::TransitionCompleted, 1001},
  };
  for (const Case& c : cases) {
    ExplodingStepWorld w;
    w.task().elapsed_ms = c.elapsed_ms;
    const ExplodingStepResult r = w.step(c.micros);
    // A row that fails also prints the block or drop, which names the check that stopped the step.
    EXPECT_EQ(r.kind, c.kind) << c.name << (r.block ? debug_text(*r.block) : "") << (r.drop ? debug_text(*r.drop) : "");
    if (c.kind == StepKind::Continued) {
      EXPECT_EQ(w.task().elapsed_ms, c.after_ms) << c.name;
      EXPECT_FALSE(w.owner.pending_transition) << c.name;
      EXPECT_EQ(w.store.actor_terminal_queue.size(), 0u) << c.name;
    } else {
      EXPECT_EQ(r.elapsed_ms, c.elapsed_ms + c.micros / 1000) << c.name;
      EXPECT_FALSE(w.owner.pending_transition) << c.name;
      // Completion within the same step leaves no pending record on the owner and puts the person
      // in the terminal queue.
      EXPECT_NE(std::ranges::find(w.store.actor_terminal_queue, PERSON), w.store.actor_terminal_queue.end()) << c.name;
      EXPECT_FALSE(w.person().actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << c.name << ": tasks retired";
    }
  }
}

// A completion that could not be carried out is kept on the owner, and the next step tries it
// again before doing anything else. The test plants such a record, makes the transition
// impossible, steps, then lifts the obstacle and steps again.
TEST(MainBaseType9ExplodingStep, APendingCompletionInACallbackStaysPendingAndRetriesFirst) {
  ExplodingStepWorld w;
  // The clock and the record below agree on 1001 ms against a lifetime of 1000 and name the
  // owner's own task, so the record looks like one left by a clock that had run out.
  w.task().elapsed_ms = 1001;
  ExplodingTransitionRecord record;
  record.elapsed_ms = 1001;
  record.lifetime_ms = 1000;
  record.task_id = w.owner.exploding_task_id;
  record.kind = 1;
  w.owner.pending_transition = record;
  // With the callback window open the terminal transition reports TaskInCallback and cannot retire
  // the task.
  ASSERT_TRUE(w.person().actor_tasks.open_callback_window(w.owner.exploding_task_id));
  const std::uint64_t at = w.person().position_raw();
  const auto state = w.fx.random.state;
  const std::uint64_t sequence = w.owner.state_word;
  const ExplodingStepResult r = w.step();
  ASSERT_EQ(r.kind, StepKind::Blocked);
  EXPECT_EQ(r.block->kind, BlockKind::TerminalTransition);
  EXPECT_EQ(r.block->terminal.kind, entity::ExplodingTransitionOutcome::Kind::TaskInCallback);
  // The record must survive unchanged, as the retry works from it. The receipt sequence also
  // stands still, because a blocked retry is not a finished step.
  EXPECT_EQ(w.owner.pending_transition, record);
  EXPECT_EQ(w.owner.state_word, sequence);
  EXPECT_EQ(w.person().position_raw(), at);
  EXPECT_EQ(w.fx.random.state, state) << "a pending step draws nothing";
  // The tick's own preflight refuses a pending owner outside its frame.
  const auto preflight = preflight_main_base_type9_exploding_owner(w.store, w.owner, w.frame());
  ASSERT_FALSE(preflight);
  // std::get throws if the error holds a drop, so this also checks that the refusal is a block,
  // which leaves the owner in place for the retry.
  EXPECT_EQ(std::get<MainBaseType9ExplodingProductionBlock>(preflight.error()).kind,
            BlockKind::PendingTransitionOutsideOriginalFrame);

  (void)w.person().actor_tasks.close_callback_window(w.owner.exploding_task_id);
  // Once the window is closed the same record goes through, with no new frame of the mover needed.
  EXPECT_EQ(w.step().kind, StepKind::TransitionCompleted);
  EXPECT_FALSE(w.owner.pending_transition);
}

// Adding one to UINT64_MAX gives 0, which the sequence passes over to 1. The step at the end shows
// that a continued frame advances the owner's word through the same rule, once.
TEST(MainBaseType9ExplodingStep, TheReceiptSequenceSkipsZero) {
  EXPECT_EQ(next_receipt_sequence(1), 2u);
  EXPECT_EQ(next_receipt_sequence(UINT64_MAX), 1u);
  ExplodingStepWorld w;
  w.owner.state_word = UINT64_MAX;
  ASSERT_EQ(w.step().kind, StepKind::Continued);
  EXPECT_EQ(w.owner.state_word, 1u);
}

// A frame the mover refuses (here the steering's classifier cache has lost
// its origin) blocks the owner with the mover's own code and commits
// nothing of it; the next frame, with the cache restored, goes on.
TEST(MainBaseType9ExplodingStep, AFrameTheMoverRefusesIsBlockedWithItsCodeAndCommitsNothing) {
  ExplodingStepWorld w;
  // 0x300 is 768 raw units, 3 world units on both axes.
  w.target_at(0x300, 0x300);
  entity::OrdinaryType9PendingInitialSelection& death = *w.person().type9_death_components;
  const std::uint8_t tag = death.sub_d_owner_tag;
  death.sub_d_owner_tag = 0;
  // This copy is taken after the tag is cleared, so the comparison below covers the blocked step
  // alone and not the test's own change.
  const entity::OrdinaryType9PendingInitialSelection components = death;
  const entity::Entity before = w.person();
  const ExplodingStepResult blocked = w.step();
  ASSERT_EQ(blocked.kind, StepKind::Blocked);
  ASSERT_TRUE(blocked.block);
  EXPECT_EQ(blocked.block->kind, BlockKind::FrameBlocked);
  EXPECT_EQ(blocked.block->visit, w.owner.exploding_task_id);
  EXPECT_EQ(blocked.block->reason, 8u);  // the steering's refusal
  EXPECT_EQ(*w.person().type9_death_components, components);
  EXPECT_EQ(w.person().heading, before.heading);
  EXPECT_EQ(w.person().velocity, before.velocity);
  // The callback window must be closed again on this path too. If it stayed open, the next step
  // would be blocked as TaskAlreadyInCallback and could not go on.
  EXPECT_FALSE(w.person().actor_tasks.wrappers().find(w.owner.exploding_task_id)->flags.in_callback);

  w.person().type9_death_components->sub_d_owner_tag = tag;
  const ExplodingStepResult moved = w.step();
  EXPECT_EQ(moved.kind, StepKind::Continued);
}

// Each row spoils one condition in a fresh world, steps once and expects a particular drop or
// block. Whatever the outcome, the generator, the receipt sequence, the position and the heading
// must be as they were before the step.
TEST(MainBaseType9ExplodingStep, EachRefusalLeavesThePersonAsItWas) {
  struct Case {
    const char* name;
    std::function<void(ExplodingStepWorld&)> arrange;
    // The alternative held decides the expected step kind: a DropKind means Dropped, a BlockKind
    // means Blocked.
    std::variant<DropKind, BlockKind> expected;
    // The value a drop reports as found, 0 where the row names none. Blocks are not compared with
    // it.
    std::uint64_t actual = 0;
  };
  // The dying bit 0x4000 shows the difference between the two outcomes: cleared in known_mask the
  // state is unknown and the owner is blocked, cleared in value the person is known not to be
  // dying and the owner is dropped.
  const Case cases[] = {
      {"gone", [](auto& w) { w.owner.entity_id = 4242; }, DropKind::EntityUnavailable},
      {"a receipt that no longer holds", [](auto& w) { w.person().entity_type = 8; }, DropKind::NotFreshNewGameFirstWorld},
      {"not a person", [](auto& w) {
         // The receipt has to go first. While it is there, a changed entity type is reported as a
         // receipt that no longer holds, as in the row above, and the type check is not reached.
         w.person().type9_native_receipt.reset();
         w.person().entity_type = 8;
       },
       DropKind::WrongEntityType, 8},
      {"other capabilities", [](auto& w) {
         // Removed for the same reason, so that the step gets as far as the capability check.
         w.person().type9_native_receipt.reset();
         w.person().capability_flags = 0x1805;
       },
       DropKind::UnexpectedCapabilityFlags, 0x1805},
      {"queued for destruction", [](auto& w) { w.store.queue_actor_deferred_destroy(PERSON); },
       DropKind::DeferredDestroyAlreadyQueued},
      {"no receipt in a later world", [](auto& w) {
         // A missing receipt is accepted while the world still counts as freshly constructed, as
         // the two rows that reset it alone show. It takes both changes to get this drop.
         w.person().type9_native_receipt.reset();
         w.store.fresh_level_one_construction = false;
       },
       DropKind::NotFreshNewGameFirstWorld},
      {"no people's record", [](auto& w) { w.store.type_metadata.resize(9); }, BlockKind::TypeMetadataUnavailable},
      {"not live", [](auto& w) { w.person().live = 0; }, DropKind::EntityInactive},
      {"dying unknown", [](auto& w) { w.person().state_flags.known_mask &= ~0x4000u; }, BlockKind::DyingStateUnresolved},
      {"no longer dying", [](auto& w) { w.person().state_flags.value &= ~0x4000u; }, DropKind::DyingStateCleared},
      {"already marked for removal", [](auto& w) { w.person().state_flags.value |= 0x100000u; },
       DropKind::DeferredDestroyAlreadyPending},
      {"another task", [](auto& w) { ++w.owner.exploding_task_id; }, DropKind::PrimaryTaskMissingOrReplaced},
      {"another lifetime", [](auto& w) { w.task().lifetime_ms = 999; }, DropKind::TaskLifetimeMismatch, 999},
      {"a tracked entity", [](auto& w) { w.task().private_state.tracked_entity_handle = 5; },
       DropKind::TrackedEntityHandleMismatch, 5},
      {"in a callback", [](auto& w) { (void)w.person().actor_tasks.open_callback_window(w.owner.exploding_task_id); },
       BlockKind::TaskAlreadyInCallback},
      {"no components", [](auto& w) { w.person().type9_death_components.reset(); },
       DropKind::DeathComponentRuntimeUnavailable},
      {"no animation", [](auto& w) { w.person().actor_animation_runtime = {}; },
       BlockKind::ActorAnimationRuntimeUnresolved},
      {"not the one-shot", [](auto& w) { (*w.person().actor_animation_runtime.known_value())->special_mode = 0; },
       DropKind::ActorAnimationSpecialStateMismatch},
      {"no body basis", [](auto& w) { w.person().body_basis.reset(); }, BlockKind::PhysicalBodyBasisUnresolved},
  };
  for (const Case& c : cases) {
    ExplodingStepWorld w;
    c.arrange(w);
    // Taken after the arrangement, so the row's own change does not count as a change made by the
    // step.
    const entity::Entity before = w.person();
    const auto state = w.fx.random.state;
    const std::uint64_t sequence = w.owner.state_word;
    const ExplodingStepResult r = w.step();
    if (const auto* drop = std::get_if<DropKind>(&c.expected)) {
      ASSERT_EQ(r.kind, StepKind::Dropped) << c.name;
      EXPECT_EQ(r.drop->kind, *drop) << c.name;
      EXPECT_EQ(r.drop->actual, c.actual) << c.name;
    } else {
      ASSERT_EQ(r.kind, StepKind::Blocked) << c.name;
      EXPECT_EQ(r.block->kind, std::get<BlockKind>(c.expected)) << c.name;
    }
    EXPECT_EQ(w.fx.random.state, state) << c.name;
    EXPECT_EQ(w.owner.state_word, sequence) << c.name;
    EXPECT_EQ(w.person().position_raw(), before.position_raw()) << c.name;
    EXPECT_EQ(w.person().heading, before.heading) << c.name;
  }
  ExplodingStepWorld w;
  // This case stands outside the table because its expected values depend on the lease the world
  // handed out.
  const std::uint64_t live = w.store.actor_lease(PERSON);
  w.owner.frame_token = live + 1;
  const ExplodingStepResult r = w.step();
  ASSERT_EQ(r.kind, StepKind::Dropped);
  EXPECT_EQ(r.drop->kind, DropKind::ActorLeaseMismatch);
  // The expected value is the store's live lease and the actual one is the owner's token, not the
  // other way round.
  EXPECT_EQ(r.drop->expected, live);
  EXPECT_EQ(r.drop->actual, live + 1);
  // The doubled braces print as single ones and the numbers as hexadecimal with a prefix: a live
  // lease of 0x10 would read "expected: 0x10, actual: 0x11".
  EXPECT_EQ(debug_text(*r.drop), fmt::format("Drop(ActorLeaseMismatch {{ expected: {:#x}, actual: {:#x} }})", live, live + 1));
}

}  // namespace
}  // namespace qel_game::main_base_type9_production
