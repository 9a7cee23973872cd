/*
 * Tests a type-57 actor's fall from the lethal death to the finished terminal. A small fixture
 * holds one actor in its own entity manager, and each test builds a fresh one, so no entity state
 * passes between tests. Several checks put the same body to the type-10 family's functions as
 * well, which must refuse it. Refusals are tested by comparing a copy of the whole actor, or by
 * showing that the correct call still works afterwards.
 */
#include "qel_game/families/intro2_type57/death.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "testkit/type57_born_actor.hpp"

namespace qel_game::intro2_type57::death_test {

using namespace intro2_type57::death;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = Intro2Type57DeathBlock::Kind;
using OutcomeKind = intro2_type10::Intro2Type10TickOutcome::Kind;
namespace sched = specialized_actor_task_production;

constexpr std::uint32_t ID = 5;
// Finishing must clear this bit; a flyer built with 0 instead lacks it from the start.
constexpr std::uint32_t TASKS = 0x20000;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint32_t REMOTE = 0x80000000;
constexpr std::uint32_t FINISHED = 0x100000;
// Random states whose next draw lies below 2^24, and at 0xFF000000 or above.
constexpr std::uint32_t LOW_DRAW = 0xA170F641;
// The top byte of the next draw is 0 for the low state and 255 for the high one, which matches the
// expected timers: 955 - 700 = 255.
constexpr std::uint32_t HIGH_DRAW = 0x4C70F641;

// A store holding a type-57 actor a hive bore, searching.
struct Flyer57 {
  entity::EntityManager m;
  // EXPECT is used because a fatal ASSERT returns from its function and cannot be used in a
  // constructor.
  explicit Flyer57(std::uint32_t value = TASKS) { EXPECT_TRUE(testkit::append_born_type57_actor(m, ID, value)); }
  Entity& actor() { return *m.find_entity(ID); }
  // Gives 0 when the context is unknown, when it is empty, or when its style is not an audited
  // one.
  std::uint32_t style() {
    const auto* context = actor().behavior_context.known_value();
    const auto* style = context != nullptr && *context ? (*context)->active_style.audited() : nullptr;
    return style != nullptr ? style->frame_address : 0;
  }
  // Null when the primary task is of another family. The primary slot must be filled, since its
  // task id is dereferenced untested; after a finished terminal this can't be called.
  Intro2Type57TumbleTask* tumble() {
    auto* state = actor().actor_tasks.state_mut(*actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    return state != nullptr ? state->get_if<ActorTaskRuntimeFamily::Intro2Type57Tumble>() : nullptr;
  }
  // On failure the test is marked failed and a default owner returned, so that the caller runs on
  // without dereferencing an empty result.
  Intro2Type57TumbleOwner fall(std::uint32_t random_state = LOW_DRAW) {
    WorldRandom random{random_state};
    auto published = publish_intro2_type57_standard_death(m, ID, random);
    EXPECT_TRUE(published && *published) << (published ? "no owner" : debug_text(published.error()));
    return published && *published ? **published : Intro2Type57TumbleOwner{};
  }
};

// The death puts the fall under type 57's own task family and scheduler
// family: the type-10 family's tumble entry does not take the body.
TEST(Type57Death, ALethalDeathStartsTheFallUnderType57sOwnFamilies) {
  struct Case {
    std::uint32_t random_state;
    std::uint16_t timer;
  };
  for (const Case c : {Case{LOW_DRAW, 700}, Case{HIGH_DRAW, 955}}) {
    Flyer57 s;
    const Intro2Type57TumbleOwner owner = s.fall(c.random_state);
    EXPECT_EQ(owner.entity_id, ID);
    EXPECT_EQ(owner.frame_token, s.m.actor_lease(ID));
    EXPECT_FALSE(owner.pending);
    EXPECT_EQ(s.actor().health_state, ecs::RetailRuntimeValue<std::uint32_t>::known(0));
    EXPECT_NE(s.actor().state_flags.value & DYING, 0u);
    // The falling style is none of the four that type 57 may die in.
    EXPECT_EQ(s.style(), 0x4C7F60u);
    EXPECT_EQ(s.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), owner.task_id);
    ASSERT_NE(s.tumble(), nullptr);
    EXPECT_EQ(*s.tumble(), Intro2Type57TumbleTask{});
    EXPECT_FALSE(s.actor().actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_FALSE(s.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    EXPECT_EQ(s.actor().type57_body->sub_g->timer, ecs::RetailRuntimeValue<std::uint16_t>::known(c.timer));
    // Adopting rebuilds from the actor's state the very owner that the death handed out, so a lost
    // owner can be recovered.
    EXPECT_EQ(death::adopt(s.m, ID), owner);
    EXPECT_FALSE(intro2_type10::death::adopt(s.m, ID));

    const sched::SpecializedActorTaskFamilyTable& table = sched::shipped_family_table();
    const auto* row = table.find(sched::SpecializedActorTaskFamily::Intro2Type57Tumble);
    ASSERT_NE(row, nullptr);
    // The scheduler's row must reach the same owner as the direct call, wrapped under its own
    // family.
    const auto adopted = row->adopt(s.m, s.actor());
    ASSERT_TRUE(adopted);
    ASSERT_NE(adopted->get_if<sched::SpecializedActorTaskFamily::Intro2Type57Tumble>(), nullptr);
    EXPECT_EQ(*adopted->get_if<sched::SpecializedActorTaskFamily::Intro2Type57Tumble>(), owner);
    EXPECT_TRUE(row->completed_boundary(*adopted, s.m));
    EXPECT_FALSE(table.find(sched::SpecializedActorTaskFamily::Intro2Type10Tumble)->adopt(s.m, s.actor()));
    // The live entry lets the dead actor go.
    EXPECT_FALSE(table.find(sched::SpecializedActorTaskFamily::Intro2Type57)->adopt(s.m, s.actor()));
  }
}

// A body dying already or a peer's publishes nothing and changes nothing;
// a state word that does not know those bits, or a style type 57 does not
// die in, is refused before any change.
TEST(Type57Death, DeathsThatDoNotFallChangeNothing) {
  struct Case {
    std::uint32_t value;
    // A clear bit here means that the state bit is unknown, whatever the value says.
    std::uint32_t known;
    std::optional<Intro2Type57DeathBlock> block;  // none: success without an owner
  };
  // The last two masks each hide one bit: 0x7FFFFFFF hides 0x80000000 (REMOTE) and 0xFFFFBFFF
  // hides 0x4000 (DYING). Both bits read 0 in the value, so only the mask can cause the refusal.
  for (const Case& c : {Case{TASKS | DYING, 0xFFFF'FFFF, std::nullopt}, Case{TASKS | REMOTE, 0xFFFF'FFFF, std::nullopt},
                       Case{TASKS, 0x7FFF'FFFF, Intro2Type57DeathBlock::runtime("state bits")},
                       Case{TASKS, 0xFFFF'BFFF, Intro2Type57DeathBlock::runtime("state bits")}}) {
    Flyer57 s;
    s.actor().state_flags = {c.value, c.known};
    // Copied after the flags are set, so that a difference found later comes from the publish call
    // alone.
    const Entity before = s.actor();
    WorldRandom random{LOW_DRAW};
    const auto published = publish_intro2_type57_standard_death(s.m, ID, random);
    if (c.block) {
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error(), *c.block);
    } else {
      ASSERT_TRUE(published);
      EXPECT_FALSE(*published);
    }
    // A death that starts no fall must not use up a draw either, or later random results would
    // shift.
    EXPECT_EQ(random.state, LOW_DRAW);
    EXPECT_TRUE(s.actor() == before) << std::hex << c.value;
  }
  // A style the type-10 family dies in and type 57 does not.
  Flyer57 s;
  auto* context = s.actor().behavior_context.known_value();
  ASSERT_TRUE(context != nullptr && context->has_value());
  auto* active = std::get_if<entity_behavior::BehaviorStyle>(&(*context)->active_style.style);
  ASSERT_NE(active, nullptr);
  // Only the address is altered in place, leaving the rest of the style valid, so the refusal
  // rests on the list of death styles.
  active->frame_address = 0x4C7BB8;
  const Entity before = s.actor();
  WorldRandom random{LOW_DRAW};
  EXPECT_EQ(publish_intro2_type57_standard_death(s.m, ID, random).error(),
            Intro2Type57DeathBlock::runtime("unaudited death style"));
  EXPECT_TRUE(s.actor() == before);
}

TEST(Type57Tumble, FramesCarryTheBodyAndAParkedOrStaleOwnerDoesNotRun) {
  Flyer57 s(0);  // no task bit: the frames only commit the motion
  const Intro2Type57TumbleOwner owner = s.fall();
  bool moved = false;
  // A frame may answer Waiting, so up to 64 are tried, each with its own random state, until one
  // advances. Any other outcome fails the test.
  for (std::uint32_t frame = 0; frame < 64 && !moved; ++frame) {
    WorldRandom random{frame};
    const auto r = tick_intro2_type57_tumble(s.m, owner, {.frame_micros = 20000}, random);
    // Waiting or advanced, the owner must survive the trip through the type-10 form and back
    // unchanged.
    ASSERT_EQ(r.successor, owner);
    if (r.outcome.kind == OutcomeKind::Waiting) continue;
    ASSERT_EQ(r.outcome.kind, OutcomeKind::Advanced)
        << (r.outcome.reason ? intro2_type10::death::debug_text(*r.outcome.reason) : "");
    EXPECT_FALSE(r.outcome.callback_enabled);
    moved = true;
  }
  ASSERT_TRUE(moved);
  // The 20,000 microseconds of the frame would be 20 ms, yet none of it reaches the task.
  EXPECT_EQ(s.tumble()->elapsed_ms, 0);  // no visit without the task bit

  Intro2Type57TumbleOwner parked = owner;
  parked.pending = true;
  WorldRandom random{1};
  const auto waited = tick_intro2_type57_tumble(s.m, parked, {.frame_micros = 20000}, random);
  EXPECT_EQ(waited.outcome.kind, OutcomeKind::Pending);
  // The parked owner comes back still pending, so it is kept rather than dropped.
  EXPECT_EQ(waited.successor, parked);
  // Another allocation of the id is not the body the owner saw.
  Intro2Type57TumbleOwner stale = owner;
  // Flipping bit 32 gives a different token whatever its value, and leaves the lower 32 bits as
  // they were.
  stale.frame_token ^= 1ull << 32;
  const auto dropped = tick_intro2_type57_tumble(s.m, stale, {.frame_micros = 20000}, random);
  EXPECT_EQ(dropped.outcome.kind, OutcomeKind::Dropped);
  EXPECT_FALSE(dropped.successor);
}

// The spin of type 57's detail is the family's tumble spin; its Sub-G values
// come to rest each frame.
TEST(Type57Tumble, TheDetailSpinsTheBodyAndRestsItsSubG) {
  Flyer57 s;
  s.fall();
  Entity& e = s.actor();
  // Heading and attitude start from zero so that the words read below are this one step's turn.
  e.heading = 0.0f;
  e.attitude = 0;
  // A nonzero value, so that the reset to 0 can be seen.
  e.type57_body->sub_g->first = ecs::RetailRuntimeValue<std::uint32_t>::known(77);
  ASSERT_TRUE(tick_detailed_components(e, 3, 125'000));
  EXPECT_EQ(intro2_type10::heading_word(e), 1464);
  // For this step of 0.125 s the two attitude halves turn by multiples of the heading's 1464: the
  // low half by 3 x 1464 = 4392, the high half by 2 x 1464 = 2928.
  EXPECT_EQ(e.attitude & 0xFFFF, 4392u);
  EXPECT_EQ(e.attitude >> 16, 2928u);
  EXPECT_EQ(e.type57_body->sub_g->first, ecs::RetailRuntimeValue<std::uint32_t>::known(0));
  // With the optional empty, type 57's table yields a null Sub-G, which must end in an error
  // rather than a dereference.
  e.type57_body->sub_g.reset();
  EXPECT_EQ(tick_detailed_components(e, 3, 125'000).error(), Intro2Type57DeathBlock::runtime("Sub-G"));
}

// The end of the fall: the receipt the contact issues is claimed once and
// finished once, and only while the body stands where it was issued.
TEST(Type57Tumble, TheTerminalIsClaimedAndFinishedOnlyByItsOwnReceipt) {
  Flyer57 s;
  const Intro2Type57TumbleOwner owner = s.fall();
  const auto* program = entity_behavior::audited_behavior_program(11);
  const auto* style = entity_behavior::audited_behavior_style(11, 1);
  ASSERT_TRUE(program && style);
  s.actor().behavior_context = decltype(s.actor().behavior_context)::known(
      *entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
          **s.actor().behavior_context.known_value(), *program, 1, *style));
  // The receipt keeps the low 48 bits of the position, so the mask drops the top 16. It also names
  // the primary slot and the owner's task id, tying it to this one tumble.
  const Intro2Type57TerminalReceipt receipt{.visit = {ActorTaskSlot::Primary, owner.task_id},
                                            .continuation_id = 1,
                                            .entity_id = ID,
                                            .position_raw = s.actor().position_raw() & 0xFFFF'FFFF'FFFFull};
  // Written straight into the task in place of a contact, which puts the fall in the Issued phase
  // without running frames until one occurs.
  s.tumble()->terminal = Intro2Type57TerminalPhase{Intro2Type57TerminalPhase::Kind::Issued, receipt};
  EXPECT_TRUE(terminal_is_pending(s.actor()));
  EXPECT_FALSE(intro2_type10::death::terminal_is_pending(s.actor()));
  EXPECT_TRUE(receipt_current(s.m, receipt));
  EXPECT_FALSE(intro2_type10::death::receipt_current(s.m, receipt));
  WorldRandom random{1};
  // The owner itself is not pending; the issued terminal alone holds the fall still.
  EXPECT_EQ(tick_intro2_type57_tumble(s.m, owner, {.frame_micros = 20000}, random).outcome.kind, OutcomeKind::Pending);

  Intro2Type57TerminalReceipt other = receipt;
  other.continuation_id = 2;
  // One differing field is enough for a refusal, and the refusal must leave the phase at Issued
  // for the true receipt to be claimed below.
  EXPECT_FALSE(claim_intro2_type57_terminal(s.m, other));
  EXPECT_FALSE(finish_intro2_type57_terminal(s.m, receipt));  // not claimed yet
  EXPECT_TRUE(claim_intro2_type57_terminal(s.m, receipt));
  EXPECT_FALSE(claim_intro2_type57_terminal(s.m, receipt));
  const std::uint64_t at = s.actor().position_raw();
  // One unit of movement makes the receipt stale. The claim has to outlast that refusal, because
  // the same receipt finishes once the position is put back.
  s.actor().set_position_raw(at + 1);
  EXPECT_FALSE(finish_intro2_type57_terminal(s.m, receipt));
  s.actor().set_position_raw(at);
  EXPECT_TRUE(finish_intro2_type57_terminal(s.m, receipt));
  EXPECT_NE(s.actor().state_flags.value & FINISHED, 0u);
  // The mask is TASKS (0x20000) together with 0x40000; both must be clear once the tasks are
  // retired.
  EXPECT_EQ(s.actor().state_flags.value & 0x60000, 0u);
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(s.actor().actor_tasks.task_in_slot(slot));
  EXPECT_EQ(s.m.cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{ID});
  // The tumble task is gone from its slot by now, so a repeated finish has nothing to match and
  // must report false.
  EXPECT_FALSE(finish_intro2_type57_terminal(s.m, receipt));
}

}  // namespace qel_game::intro2_type57::death_test
