/*
 * Drives the death of one born actor from the lethal moment to its queuing for destruction,
 * checking the refusals on the way. A store holds the entity manager and the actor; its fall
 * helper publishes the death and yields the owner that later ticks take. The terminal phase kept
 * inside the primary tumble task then decides what is allowed: once a receipt is issued ticks
 * report pending, a claim must come before the finish, and the finish empties the task slots.
 * Random states are passed in explicitly, so the draws repeat from run to run.
 */
#include "qel_game/families/intro2_type10/death.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "qel_game/families/intro2_type10/identity.hpp"
#include "testkit/type10_born_actor.hpp"

namespace qel_game::intro2_type10::death_test {

using namespace intro2_type10::death;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = Intro2Type10DeathBlock::Kind;
using OutcomeKind = Intro2Type10TickOutcome::Kind;

constexpr std::uint32_t ID = 5;
// Bits of the actor's state flags. The tests set the first four in the born value and read DYING
// and FINISHED back after a death and a finish.
constexpr std::uint32_t TASKS = 0x20000;
constexpr std::uint32_t CHECKED = 0x8000;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint32_t REMOTE = 0x80000000;
constexpr std::uint32_t FINISHED = 0x100000;
// Random states whose next draw lies below 2^24, and at 0xFF000000 or above.
constexpr std::uint32_t LOW_DRAW = 0xA170F641;
constexpr std::uint32_t HIGH_DRAW = 0x4C70F641;

// A store holding one born actor of `slot` (by default type 5) in the air.
struct Store {
  entity::EntityManager m;
  explicit Store(Intro2Type10Slot slot = 1, std::uint32_t value = TASKS | CHECKED) {
    m.lease_high_word = 9;
    EXPECT_TRUE(testkit::append_born_type10_actor(m, slot, ID, value, 0xFFFF'FFFF));
  }
  Entity& actor() { return *m.find_entity(ID); }
  // The frame address of the active style, or 0 when the behaviour context is not known, is empty
  // or holds no audited style, so a comparison with a real address fails instead of dereferencing
  // null.
  std::uint32_t style() {
    const auto* context = actor().behavior_context.known_value();
    const auto* style = context != nullptr && *context ? (*context)->active_style.audited() : nullptr;
    return style != nullptr ? style->frame_address : 0;
  }
  // Null both when the primary slot is empty and when it holds a task of another family.
  const Intro2Type10TumbleTask* tumble() {
    const auto* state = actor().actor_task_state(ActorTaskSlot::Primary);
    return state != nullptr ? state->get_if<ActorTaskRuntimeFamily::TumbleOutOfSky>() : nullptr;
  }
  // Publishes the death with its own random state. EXPECT is used because ASSERT cannot return
  // from a function with a result; on failure the caller gets a default owner and the test runs
  // on, already marked failed.
  Intro2Type10TumbleOwner fall(std::uint32_t random_state = LOW_DRAW) {
    WorldRandom random{random_state};
    auto published = publish_intro2_type10_standard_death(m, ID, random);
    EXPECT_TRUE(published && *published) << (published ? "no owner" : debug_text(published.error()));
    return published && *published ? **published : Intro2Type10TumbleOwner{};
  }
};

TEST(Type10Death, ALethalDeathStartsTheFallAndHandsBackItsOwner) {
  struct Case {
    std::uint32_t random_state;
    std::uint16_t timer;
  };
  // The top byte of the draw is 0 in the first case and 255 in the second, and the expected timers
  // differ by just that: 700 + 0 = 700 and 700 + 255 = 955.
  for (const Case c : {Case{LOW_DRAW, 700}, Case{HIGH_DRAW, 955}}) {
    Store s;
    const Intro2Type10TumbleOwner owner = s.fall(c.random_state);
    EXPECT_EQ(owner.entity_id, ID);
    EXPECT_EQ(owner.frame_token, s.m.actor_lease(ID));
    EXPECT_FALSE(owner.pending);
    EXPECT_EQ(s.actor().health_state, ecs::RetailRuntimeValue<std::uint32_t>::known(0));
    EXPECT_NE(s.actor().state_flags.value & DYING, 0u);
    EXPECT_EQ(s.style(), 0x4C7F60u);
    ASSERT_NE(s.tumble(), nullptr);
    EXPECT_EQ(*s.tumble(), Intro2Type10TumbleTask{});
    EXPECT_EQ(s.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), owner.task_id);
    EXPECT_FALSE(s.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_FALSE(s.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    EXPECT_EQ(s.actor().type10_body->sub_g->timer, ecs::RetailRuntimeValue<std::uint16_t>::known(c.timer));
    // Adopting must rebuild the same owner from the entity alone, task id and lease token
    // included.
    EXPECT_EQ(death::adopt(s.m, ID), owner);
  }
}

// A body dying already or a peer's publishes nothing; a carrier does not
// fall; neither changes the actor.
TEST(Type10Death, DeathsThatDoNotFallChangeNothing) {
  struct Case {
    Intro2Type10Slot slot;
    std::uint32_t value;
    std::optional<Kind> block;  // none: success without an owner
  };
  for (const Case c : {Case{1, TASKS | DYING, std::nullopt}, Case{1, TASKS | REMOTE, std::nullopt},
                       Case{2, TASKS, Kind::AutoPilotCarrier}, Case{3, TASKS, Kind::AutoPilotCarrier},
                       Case{5, TASKS, Kind::AutoPilotCarrier}}) {
    Store s(c.slot, c.value);
    // A copy by value, so the comparison below covers the whole actor and not just its flags. The
    // random state is compared too, because a refused death must not use up a draw.
    const Entity before = s.actor();
    WorldRandom random{LOW_DRAW};
    const auto published = publish_intro2_type10_standard_death(s.m, ID, random);
    if (c.block) {
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error().kind, *c.block);
    } else {
      ASSERT_TRUE(published);
      EXPECT_FALSE(*published);
    }
    EXPECT_EQ(random.state, LOW_DRAW);
    EXPECT_TRUE(s.actor() == before) << int(c.slot);
  }
  Store unknown(1, TASKS);
  // Clears only the known bit for REMOTE. Whether a peer owns the body is then undecided, and the
  // death must be refused as a runtime block rather than read the bit as zero.
  unknown.actor().state_flags.known_mask = 0x7FFF'FFFF;
  WorldRandom random{LOW_DRAW};
  EXPECT_EQ(publish_intro2_type10_standard_death(unknown.m, ID, random).error(),
            Intro2Type10DeathBlock::runtime("state bits"));
}

TEST(Type10Tumble, TheStageFallsWithTheTumblesTimeAndTheSpinWraps) {
  // Both sides of each boundary are tried: 999 is still stage 3 and 1000 is stage 2, 1999 is stage
  // 2 and 2000 is stage 1. A very long fall stays at 1 and does not reach 0.
  for (const auto& [ms, stage] : {std::pair{0, 3}, {999, 3}, {1000, 2}, {1999, 2}, {2000, 1}, {90000, 1}}) {
    EXPECT_EQ(spin_stage(ms), stage) << ms;
  }
  Store s;
  Entity& e = s.actor();
  e.heading = 0.0f;
  e.attitude = 0;
  // The expected words fit a unit of 125000 / 256 = 488, times stage 3 = 1464. The heading turns
  // by one such step, the low attitude word by three (4392) and the high word by two (2928).
  tumble_spin(e, 3, 125'000);
  EXPECT_EQ(heading_word(e), 1464);
  EXPECT_EQ(e.attitude & 0xFFFF, 4392u);
  EXPECT_EQ(e.attitude >> 16, 2928u);
  // A negative heading comes back within a turn; the attitude words wrap.
  e.heading = -0.5f;
  e.attitude = 0xFFFF'FFFF;
  // Here the unit is 256 / 256 = 1 at stage 1, so the low word goes 0xFFFF + 3 = 0x10002, kept as
  // 2, and the high word 0xFFFF + 2, kept as 1. A carry from the low word into the high one would
  // make the latter 2.
  tumble_spin(e, 1, 256);
  EXPECT_GE(e.heading, 0.0f);
  EXPECT_LT(e.heading, 6.2831855f);
  EXPECT_EQ(e.attitude & 0xFFFF, 2u);
  EXPECT_EQ(e.attitude >> 16, 1u);
}

TEST(Type10Tumble, ATickWithoutTheTaskBitOnlyCommitsAndAParkedOwnerWaits) {
  Store s(1, CHECKED);  // no task bit: the frames only commit the motion
  const Intro2Type10TumbleOwner owner = s.fall();
  bool moved = false;
  // A frame may answer Waiting without moving the body, so up to 64 frames with different random
  // states are tried until one advances. The same owner serves for each, since the successor is
  // required to equal it.
  for (std::uint32_t frame = 0; frame < 64 && !moved; ++frame) {
    WorldRandom random{frame};
    const auto r = tick_intro2_type10_tumble(s.m, owner, {.frame_micros = 20000}, random);
    ASSERT_EQ(r.successor, owner);
    if (r.outcome.kind == OutcomeKind::Waiting) continue;
    ASSERT_EQ(r.outcome.kind, OutcomeKind::Advanced) << (r.outcome.reason ? debug_text(*r.outcome.reason) : "");
    EXPECT_FALSE(r.outcome.callback_enabled);
    moved = true;
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(s.tumble()->elapsed_ms, 0);  // no visit without the task bit

  Intro2Type10TumbleOwner parked = owner;
  parked.pending = true;
  WorldRandom random{1};
  EXPECT_EQ(tick_intro2_type10_tumble(s.m, parked, {.frame_micros = 20000}, random).outcome.kind,
            OutcomeKind::Pending);
  // Another allocation of the id is not the body the owner saw.
  Intro2Type10TumbleOwner stale = owner;
  // Flips bit 32 only, so the token no longer equals the actor's lease while the entity id still
  // matches.
  stale.frame_token ^= 1ull << 32;
  const auto dropped = tick_intro2_type10_tumble(s.m, stale, {.frame_micros = 20000}, random);
  EXPECT_EQ(dropped.outcome.kind, OutcomeKind::Dropped);
  EXPECT_FALSE(dropped.successor);
}

// The end of the fall: the receipt the contact issues is claimed once and
// finished once, and only while the body stands where it was issued.
TEST(Type10Tumble, TheTerminalIsClaimedAndFinishedOnlyByItsOwnReceipt) {
  Store s;
  const Intro2Type10TumbleOwner owner = s.fall();
  // What the contact does on issuing: the terminal style and the receipt.
  const auto* program = entity_behavior::audited_behavior_program(11);
  const auto* style = entity_behavior::audited_behavior_style(11, 1);
  ASSERT_TRUE(program && style);
  s.actor().behavior_context = decltype(s.actor().behavior_context)::known(
      *entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
          **s.actor().behavior_context.known_value(), *program, 1, *style));
  // The receipt names the task by slot and id and keeps only the low 48 bits of the raw position.
  const Intro2Type10TerminalReceipt receipt{.visit = {ActorTaskSlot::Primary, owner.task_id},
                                            .continuation_id = 1,
                                            .entity_id = ID,
                                            .position_raw = s.actor().position_raw() & 0xFFFF'FFFF'FFFFull};
  s.actor().actor_tasks.state_mut(owner.task_id)->get_if<ActorTaskRuntimeFamily::TumbleOutOfSky>()->terminal =
      Intro2Type10TerminalPhase{Intro2Type10TerminalPhase::Kind::Issued, receipt};
  EXPECT_TRUE(terminal_is_pending(s.actor()));
  EXPECT_TRUE(receipt_current(s.m, receipt));
  WorldRandom random{1};
  // The owner's own pending flag is still false here; the issued phase in the task is enough to
  // hold the tick back.
  EXPECT_EQ(tick_intro2_type10_tumble(s.m, owner, {.frame_micros = 20000}, random).outcome.kind, OutcomeKind::Pending);

  Intro2Type10TerminalReceipt other = receipt;
  other.continuation_id = 2;
  EXPECT_FALSE(claim_intro2_type10_terminal(s.m, other));
  EXPECT_FALSE(finish_intro2_type10_terminal(s.m, receipt));  // not claimed yet
  EXPECT_TRUE(claim_intro2_type10_terminal(s.m, receipt));
  // The first claim moved the phase on from Issued, so the same receipt cannot be claimed twice.
  EXPECT_FALSE(claim_intro2_type10_terminal(s.m, receipt));
  // One raw unit away from where the receipt was issued.
  const std::uint64_t at = s.actor().position_raw();
  // The step changes the lowest bit, which lies within the 48 bits the receipt keeps. The refusal
  // must leave the claim intact, as the finish succeeds once the position is put back.
  s.actor().set_position_raw(at + 1);
  EXPECT_FALSE(finish_intro2_type10_terminal(s.m, receipt));
  s.actor().set_position_raw(at);
  EXPECT_TRUE(finish_intro2_type10_terminal(s.m, receipt));
  EXPECT_NE(s.actor().state_flags.value & FINISHED, 0u);
  // The mask covers TASKS (0x20000) and the bit above it (0x40000); both must be clear once the
  // tasks are retired.
  EXPECT_EQ(s.actor().state_flags.value & 0x60000, 0u);
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(s.actor().actor_tasks.task_in_slot(slot));
  EXPECT_EQ(s.m.cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{ID});
  // The task named by the receipt has left its slot, so a repeated finish is refused.
  EXPECT_FALSE(finish_intro2_type10_terminal(s.m, receipt));
}

TEST(Type10Tumble, OnlyAFamilyActorTumblesAsOne) {
  Store s;
  EXPECT_EQ(class11_tumble_host(s.m, s.actor()), 0);
  // The flags and the rest of the actor stay as they were; losing the body record alone turns the
  // answer from 0 to 2.
  s.actor().type10_body.reset();
  EXPECT_EQ(class11_tumble_host(s.m, s.actor()), 2);
}

}  // namespace qel_game::intro2_type10::death_test
