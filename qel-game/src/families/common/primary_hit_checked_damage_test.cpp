/*
 * Plays the driver for the parent and child machines against a small in-memory world and checks
 * the outcome, the world's numbers and the order of child actions. fresh_parent builds a parent,
 * drive_to_checked_damage brings it to the action the coordinator needs, and run_transaction runs
 * the child and then the parent to their ends. While a run lasts, DriverWorld changes its buffer,
 * health and flags only through commit actions, so the final values show what the child asked for.
 * Other tests step a machine directly to pin down refused resumes, blocks and sequence exhaustion.
 */
#include "qel_game/families/common/primary_hit_checked_damage.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_core/fatal.hpp"

namespace qel_game::primary_hit_checked_damage::primary_hit_checked_damage_test {

using checked_damage::CheckedDamageActionResult;
using checked_damage::CheckedDamageBlockKind;
using checked_damage::CheckedDamageResultKind;
using checked_damage::ResumeErrorKind;
using checked_damage::SampleState;
using checked_damage::TargetSample;
using primary_hit::PrimaryHitActionResult;
using primary_hit::PrimaryHitBlock;
using primary_hit::PrimaryHitBlockKind;
using primary_hit::PrimaryHitCachedEntry;
using primary_hit::PrimaryHitCachedTargetSnapshot;
using primary_hit::PrimaryHitCompletion;
using primary_hit::PrimaryHitPhase;
using primary_hit::PrimaryHitResultKind;
template <class T>
using Resolved = checked_damage::Resolved<T>;
using CP = CheckedDamagePhase;
using RK = CheckedDamageResultKind;

// The low half equals the handle 0x11 used by the requests, and the high half is 7. Adding 1 << 32
// gives 0x0000000800000011, the same handle with another allocation, which the replaced-target
// test relies on.
constexpr std::uint64_t TARGET_ALLOCATION = 0x0000000700000011ull;
constexpr std::uint64_t TYPE_IDENTITY = 17;
constexpr std::uint64_t PARENT_ID = 100;
constexpr std::uint64_t CHILD_ID = 200;

// The world a driver answers from: one type-17 target.
struct DriverWorld {
  std::int32_t buffer = 0;
  std::int32_t health = 100;
  std::uint32_t state_flags = 0x8000;
  std::uint64_t allocation = TARGET_ALLOCATION;
  std::int32_t modifier_return = -1;  // -1: no modifier
  std::vector<CheckedDamageActionKind> child_actions;

  // Built from the current fields, so a commit that changes a field before calling this reports
  // the state after the commit.
  TargetSample target() const { return {SampleState::Present, allocation, state_flags, 0, health}; }
  // amount stays out of the request: the damage travels in the delivery packet that fresh_parent
  // gives the parent.
  CheckedDamageRequest request(std::int32_t amount) const {
    CheckedDamageRequest r;
    r.target_handle = 0x11;
    // Uses the constant and not allocation, so a world with a replaced target still presents the
    // old identity at admission, while target() and snapshot() report the new one.
    checked_damage::CheckedDamageAdmissionTarget admission{TARGET_ALLOCATION, state_flags, 0, {}};
    if (modifier_return >= 0) admission.modifier_address = Resolved<std::uint32_t>::of(0x421910);
    r.admission_target = Resolved<checked_damage::CheckedDamageAdmissionTarget>::of(admission);
    damage::DamageProfile profile;
    // In Q8, 256 is 1.0, so the filter leaves amounts alone and 30 arrives as 30.
    profile.multipliers_q8.fill(256);
    r.filter_binding = Resolved<Resolved<damage::DamageProfile>>::of(Resolved<damage::DamageProfile>::of(profile));
    (void)amount;
    return r;
  }

  // What the driver reports for a child action, performing it on this world.
  CheckedDamageActionResult answer(const CheckedDamageAction& a) {
    child_actions.push_back(a.kind);
    CheckedDamageActionResult r{.phase = a.phase};
    switch (a.kind) {
      case CheckedDamageActionKind::InvokeDamageModifier:
        r.kind = RK::Modifier;
        r.modifier_damage_raw = modifier_return;
        r.modifier_delivery = a.delivery;
        break;
      case CheckedDamageActionKind::ResolveGenericDamageEntry:
        r.kind = RK::GenericEntry;
        r.target = target();
        r.pre_health_buffer_raw = buffer;
        r.type_record = Resolved<std::uint64_t>::of(TYPE_IDENTITY);
        r.local_player_type = Resolved<std::uint8_t>::of(0);
        break;
      case CheckedDamageActionKind::CommitPreHealthBuffer:
        // Stores before sampling, because the target in the result must be the one after the
        // commit. after_raw comes from the child, so the world does no damage arithmetic of its
        // own.
        buffer = a.buffer.after_raw;
        r.kind = RK::BufferCommitted;
        r.target = target();
        break;
      case CheckedDamageActionKind::SampleCachedGenericHitSound:
        r.kind = RK::GenericHitSound;
        r.target = target();
        r.type_identity = Resolved<std::uint64_t>::of(TYPE_IDENTITY);
        // With a sound id the child is expected to go on to PlayPositionalSound; the death sound
        // below is left unset, and the lethal test expects no play step after it.
        r.sound_id = Resolved<std::uint16_t>::of(31);
        break;
      case CheckedDamageActionKind::SampleCachedGenericHitCallback:
        r.kind = RK::GenericHitCallback;
        r.type_identity = Resolved<std::uint64_t>::of(TYPE_IDENTITY);
        break;
      case CheckedDamageActionKind::SampleCachedGenericHealth:
        r.kind = RK::GenericHealth;
        r.target = target();
        break;
      case CheckedDamageActionKind::CommitGenericHealth:
        health = a.health.health_after_raw;
        r.kind = RK::GenericHealthCommitted;
        r.target = target();
        break;
      case CheckedDamageActionKind::SampleSurvivorNetworkTail:
        r.kind = RK::SurvivorNetworkTail;
        r.target = target();
        break;
      case CheckedDamageActionKind::ResolveDeathEntry:
        r.kind = RK::DeathEntry;
        r.target = target();
        r.type_record = Resolved<std::uint64_t>::of(TYPE_IDENTITY);
        break;
      case CheckedDamageActionKind::CommitDeathState:
        state_flags = a.state_flags_after;
        r.kind = RK::DeathStateCommitted;
        r.target = target();
        break;
      case CheckedDamageActionKind::SampleCachedDeathSound:
        r.kind = RK::DeathSound;
        r.target = target();
        r.type_identity = Resolved<std::uint64_t>::of(TYPE_IDENTITY);
        break;
      case CheckedDamageActionKind::SampleCachedDeathAttachment:
        r.kind = RK::DeathAttachment;
        r.target = target();
        break;
      case CheckedDamageActionKind::SampleCachedDeathCallback:
        r.kind = RK::DeathCallback;
        r.type_identity = Resolved<std::uint64_t>::of(TYPE_IDENTITY);
        break;
      case CheckedDamageActionKind::SampleOriginalTargetAfterDeath:
        r.kind = RK::OriginalTargetAfterDeath;
        r.target = target();
        break;
      case CheckedDamageActionKind::SampleDeathNetworkTail:
        r.kind = RK::DeathNetworkTail;
        r.target = target();
        break;
      // Steps that report no data, such as PlayPositionalSound, keep the result's default kind and
      // need only the echoed phase.
      default:
        break;  // performed
    }
    return r;
  }

  // Answers the parent's SampleCachedOuterTarget. It reads the world after the child's commits, so
  // the flags are the current ones and not those of the request.
  PrimaryHitCachedTargetSnapshot snapshot() const {
    PrimaryHitCachedTargetSnapshot s{.target_allocation_identity = allocation,
                                     .cached_type_record_identity = TYPE_IDENTITY,
                                     .state_flags_at_0x08 = state_flags,
                                     .capability_flags_at_0x64 = 8,
                                     .position_raw = {100, 200, 300}};
    s.model_by_state_slot.fill(Resolved<primary_hit::PrimaryHitModelBinding>::of({42, 20}));
    s.accepted_hit_sound_id = Resolved<std::uint16_t>::of(9);
    return s;
  }
};

// The empty third member of the cached entry means no type callback, which lets the parent go from
// the tick stamp to the impact reaction. amount is used twice, as the impact sum and in the packet
// that becomes the checked damage.
PrimaryHitMachine fresh_parent(std::int32_t amount) {
  primary_hit::PrimaryHitRequest request{.target_handle = 0x11, .retail_tick = 5, .impact_sum_raw = amount};
  request.delivery = {{{1, 0}, {amount, 0}}, 9, 0};
  return PrimaryHitMachine::begin(PARENT_ID, request,
                                  Resolved<PrimaryHitCachedEntry>::of({TARGET_ALLOCATION, TYPE_IDENTITY, {}}));
}

// Taking an action changes the machine: until it is resumed, another poll answers
// PrimaryHitAwaiting. EXPECT does not stop the test, so on any other answer std::get throws
// std::bad_variant_access.
IssuedPrimaryHitAction issue(PrimaryHitMachine& m) {
  auto polled = m.poll();
  EXPECT_TRUE(std::holds_alternative<IssuedPrimaryHitAction>(polled));
  return std::get<IssuedPrimaryHitAction>(polled);
}

// Drives the parent up to its checked-damage action: tick stamp, no type callback, a reaction.
IssuedPrimaryHitAction drive_to_checked_damage(PrimaryHitMachine& m) {
  auto tick = issue(m);
  EXPECT_EQ(tick.action.kind, primary_hit::PrimaryHitActionKind::CommitTickStamp);
  EXPECT_TRUE(m.resume(PARENT_ID, tick.receipt.action_sequence, PrimaryHitActionResult::performed(tick.action.phase)));
  auto reaction = issue(m);
  EXPECT_EQ(reaction.action.kind, primary_hit::PrimaryHitActionKind::ApplyImpactReaction);
  PrimaryHitActionResult reacted{.kind = PrimaryHitResultKind::ImpactReaction, .phase = reaction.action.phase};
  EXPECT_TRUE(m.resume(PARENT_ID, reaction.receipt.action_sequence, reacted));
  auto delivery = issue(m);
  EXPECT_EQ(delivery.action.kind, primary_hit::PrimaryHitActionKind::DeliverCheckedDamage);
  return delivery;
}

// Runs the child to its end; then the parent to its end.
std::variant<PrimaryHitBlock, PrimaryHitCompletion> run_transaction(DriverWorld& world, std::int32_t amount) {
  PrimaryHitMachine parent = fresh_parent(amount);
  const IssuedPrimaryHitAction delivery = drive_to_checked_damage(parent);
  auto coordinator =
      PrimaryHitCheckedDamageCoordinator::start(std::move(parent), delivery, CHILD_ID, world.request(amount));
  EXPECT_TRUE(coordinator.has_value());
  // The surviving run takes 8 child steps; the bound keeps a child that never ends from hanging
  // the test. An answer other than an action leaves the loop, be it ParentResumed, a block or
  // awaiting.
  for (int round = 0; round < 64; ++round) {
    auto polled = coordinator->poll();
    if (auto* issued = std::get_if<IssuedCheckedDamageAction>(&polled)) {
      EXPECT_TRUE(coordinator->child().resume(issued->receipt.transaction_id, issued->receipt.action_sequence,
                                              world.answer(issued->action)));
      continue;
    }
    break;
  }
  PrimaryHitMachine& p = coordinator->parent();
  for (int round = 0; round < 16; ++round) {
    auto polled = p.poll();
    if (auto* b = std::get_if<PrimaryHitBlock>(&polled)) return *b;
    if (auto* c = std::get_if<PrimaryHitCompletion>(&polled)) return *c;
    auto& issued = std::get<IssuedPrimaryHitAction>(polled);
    PrimaryHitActionResult r = PrimaryHitActionResult::performed(issued.action.phase);
    if (issued.action.kind == primary_hit::PrimaryHitActionKind::SampleCachedOuterTarget) {
      r.kind = PrimaryHitResultKind::CachedTargetSample;
      r.snapshot = Resolved<PrimaryHitCachedTargetSnapshot>::of(world.snapshot());
    }
    EXPECT_TRUE(p.resume(PARENT_ID, issued.receipt.action_sequence, r));
  }
  // Reached only if the parent has not ended after 16 rounds; the default block then fails the
  // tests that expect a completion.
  return PrimaryHitBlock{};
}

// The buffer takes 10 of the 30 and health the other 20, so 10 goes to 0 and 100 to 80. The
// completion still reports 30, the damage before the buffer. The list is compared whole, which
// also fixes the order: buffer, sound, callback sample, health, network tail.
TEST(PrimaryHitTransaction, SurvivingTargetRunsEveryParentStepWithItsChild) {
  DriverWorld world;
  world.buffer = 10;
  const auto end = run_transaction(world, 30);
  ASSERT_TRUE(std::holds_alternative<PrimaryHitCompletion>(end));
  EXPECT_EQ(std::get<PrimaryHitCompletion>(end), (PrimaryHitCompletion{PrimaryHitCompletion::Kind::Accepted, 30}));
  EXPECT_EQ(world.buffer, 0);
  EXPECT_EQ(world.health, 80);
  using K = CheckedDamageActionKind;
  EXPECT_EQ(world.child_actions,
            (std::vector<K>{K::ResolveGenericDamageEntry, K::CommitPreHealthBuffer, K::SampleCachedGenericHitSound,
                            K::PlayPositionalSound, K::SampleCachedGenericHitCallback, K::SampleCachedGenericHealth,
                            K::CommitGenericHealth, K::SampleSurvivorNetworkTail}));
}

// With no buffer, 20 health less 30 gives -10, and the health is not clamped at zero. The flags
// begin as 0x8000, so 0x4000 can only come from CommitDeathState.
TEST(PrimaryHitTransaction, LethalHitWalksTheDeathStages) {
  DriverWorld world;
  world.health = 20;
  const auto end = run_transaction(world, 30);
  ASSERT_TRUE(std::holds_alternative<PrimaryHitCompletion>(end));
  EXPECT_EQ(world.health, -10);
  EXPECT_EQ(world.state_flags & 0x4000u, 0x4000u);
  using K = CheckedDamageActionKind;
  const std::vector<K> death_tail{K::ResolveDeathEntry,         K::CommitDeathState,
                                  K::SampleCachedDeathSound,    K::SampleCachedDeathAttachment,
                                  K::SampleCachedDeathCallback, K::SampleOriginalTargetAfterDeath,
                                  K::SampleDeathNetworkTail};
  // Without this stop a shorter list would put end() - size() before begin(), which is undefined
  // behaviour. Only the last seven actions are compared; the steps up to the health commit are
  // left to the surviving-target test.
  ASSERT_GE(world.child_actions.size(), death_tail.size());
  EXPECT_EQ(std::vector<K>(world.child_actions.end() - death_tail.size(), world.child_actions.end()), death_tail);
}

// 0 is a real modifier result, unlike the -1 that means none, so the request carries a modifier
// address. The parent then completes with a kind of its own instead of Accepted.
TEST(PrimaryHitTransaction, ModifierReturningZeroCompletesTheParentWithZero) {
  DriverWorld world;
  world.modifier_return = 0;
  const auto end = run_transaction(world, 30);
  ASSERT_TRUE(std::holds_alternative<PrimaryHitCompletion>(end));
  EXPECT_EQ(std::get<PrimaryHitCompletion>(end).kind, PrimaryHitCompletion::Kind::CheckedDamageReturnedZero);
}

// The replacement keeps the handle, so only the allocation identity tells the two apart; the block
// has to name both the cached and the found one.
TEST(PrimaryHitTransaction, ReplacedTargetBlocksWithBothIdentities) {
  DriverWorld world;
  world.allocation = TARGET_ALLOCATION + (1ull << 32);
  const auto end = run_transaction(world, 30);
  ASSERT_TRUE(std::holds_alternative<PrimaryHitBlock>(end));
  EXPECT_EQ(std::get<PrimaryHitBlock>(end),
            (PrimaryHitBlock{.kind = PrimaryHitBlockKind::CachedTargetAllocationIdentityMismatch,
                             .expected = TARGET_ALLOCATION,
                             .actual = world.allocation}));
}

// Before the first poll nothing is out, so even a well-formed result is refused. After it, each
// case spoils just one thing: transaction id, sequence, phase or result kind. A refusal must leave
// the action out, so the next poll says awaiting and does not issue a second one.
TEST(PrimaryHitMachine, WrongResumesChangeNothing) {
  PrimaryHitMachine m = fresh_parent(30);
  EXPECT_EQ(m.resume(PARENT_ID, 1, PrimaryHitActionResult::performed(PrimaryHitPhase::CommitTickStamp)).error().error,
            ResumeErrorKind::NoOutstandingAction);
  const auto tick = issue(m);
  struct Case {
    std::uint64_t id, sequence;
    PrimaryHitActionResult result;
    ResumeErrorKind error;
  };
  const Case cases[] = {
      {PARENT_ID + 1, tick.receipt.action_sequence, PrimaryHitActionResult::performed(PrimaryHitPhase::CommitTickStamp),
       ResumeErrorKind::ReceiptTransactionMismatch},
      {PARENT_ID, tick.receipt.action_sequence + 1, PrimaryHitActionResult::performed(PrimaryHitPhase::CommitTickStamp),
       ResumeErrorKind::ReceiptSequenceMismatch},
      {PARENT_ID, tick.receipt.action_sequence, PrimaryHitActionResult::performed(PrimaryHitPhase::ImpactReaction),
       ResumeErrorKind::PhaseMismatch},
      {PARENT_ID, tick.receipt.action_sequence,
       PrimaryHitActionResult{.kind = PrimaryHitResultKind::CheckedDamage, .phase = PrimaryHitPhase::CommitTickStamp},
       ResumeErrorKind::UnexpectedResumeKind},
  };
  for (const Case& c : cases) {
    const auto resumed = m.resume(c.id, c.sequence, c.result);
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().error, c.error);
    EXPECT_EQ(m.issued_action_sequence, tick.receipt.action_sequence) << "the action is still out";
    EXPECT_EQ(m.poll(), primary_hit::PrimaryHitPoll{primary_hit::PrimaryHitAwaiting{PrimaryHitPhase::CommitTickStamp}});
  }
}

// An external result is a valid resume: it succeeds, and the failure shows at the next poll as a
// block with the phase and reason that were passed in.
TEST(PrimaryHitMachine, ExternalResultBlocksAtItsPhase) {
  PrimaryHitMachine m = fresh_parent(30);
  const auto tick = issue(m);
  ASSERT_TRUE(m.resume(PARENT_ID, tick.receipt.action_sequence,
                       PrimaryHitActionResult::external(PrimaryHitPhase::CommitTickStamp,
                                                        primary_hit::PrimaryHitExternalReason::TickStampUnavailable)));
  EXPECT_EQ(m.poll(), primary_hit::PrimaryHitPoll{
                          (PrimaryHitBlock{.kind = PrimaryHitBlockKind::External,
                                           .phase = PrimaryHitPhase::CommitTickStamp,
                                           .reason = primary_hit::PrimaryHitExternalReason::TickStampUnavailable})});
}

// The tick stamp still goes through; the block then takes the place of the impact reaction that
// drive_to_checked_damage would see. expected carries the callback address.
TEST(PrimaryHitMachine, UnsupportedTypeCallbackBlocksBeforeAnyReaction) {
  primary_hit::PrimaryHitRequest request{.target_handle = 0x11};
  PrimaryHitMachine m = PrimaryHitMachine::begin(
      PARENT_ID, request,
      Resolved<PrimaryHitCachedEntry>::of({TARGET_ALLOCATION, TYPE_IDENTITY, Resolved<std::uint32_t>::of(0x40DAC4)}));
  const auto tick = issue(m);
  ASSERT_TRUE(m.resume(PARENT_ID, tick.receipt.action_sequence, PrimaryHitActionResult::performed(tick.action.phase)));
  EXPECT_EQ(m.poll(), primary_hit::PrimaryHitPoll{(PrimaryHitBlock{
                          .kind = PrimaryHitBlockKind::UnsupportedTypeImpactCallback, .expected = 0x40DAC4})});
}

// The machine must stop at the end of the sequence range, since a wrapped counter would hand out
// receipts that match old actions. FAIL catches a poll that returns normally.
TEST(PrimaryHitMachine, SequenceSpaceEndIsAFatalStop) {
  PrimaryHitMachine m = fresh_parent(30);
  m.next_action_sequence = std::numeric_limits<std::uint64_t>::max();
  try {
    (void)m.poll();
    FAIL() << "issued an action at u64::MAX";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "one transaction cannot issue u64::MAX actions");
  }
}

// An unresolved filter binding blocks the child before it issues any action. The coordinator
// answers the parent's delivery action with an external result, so the parent ends blocked too and
// is not left waiting.
TEST(PrimaryHitCheckedDamageCoordinator, ChildBlockLeavesTheParentBlockedExternally) {
  DriverWorld world;
  PrimaryHitMachine parent = fresh_parent(30);
  const auto delivery = drive_to_checked_damage(parent);
  CheckedDamageRequest request = world.request(30);
  request.filter_binding = Resolved<Resolved<damage::DamageProfile>>::unresolved();
  auto coordinator = PrimaryHitCheckedDamageCoordinator::start(std::move(parent), delivery, CHILD_ID, request);
  ASSERT_TRUE(coordinator.has_value());
  const CheckedDamageBlock child_block{.kind = CheckedDamageBlockKind::UnresolvedFilterBinding};
  EXPECT_EQ(coordinator->poll(), PrimaryHitCheckedDamagePoll{child_block});
  EXPECT_EQ(coordinator->poll(), PrimaryHitCheckedDamagePoll{child_block}) << "later polls keep the child's block";
  EXPECT_EQ(coordinator->parent().poll(),
            primary_hit::PrimaryHitPoll{
                (PrimaryHitBlock{.kind = PrimaryHitBlockKind::External,
                                 .phase = PrimaryHitPhase::CheckedDamageDelivery,
                                 .reason = primary_hit::PrimaryHitExternalReason::CheckedDamageUnavailable})});
}

// parent is passed as an lvalue, so each start works on a copy and the second refusal begins from
// the same state as the first. The failure hands back a parent whose delivery action is still out.
TEST(PrimaryHitCheckedDamageCoordinator, StartRefusals) {
  DriverWorld world;
  PrimaryHitMachine parent = fresh_parent(30);
  const auto delivery = drive_to_checked_damage(parent);
  auto collide = PrimaryHitCheckedDamageCoordinator::start(parent, delivery, PARENT_ID, world.request(30));
  ASSERT_FALSE(collide.has_value());
  EXPECT_EQ(collide.error().error, StartErrorKind::TransactionIdCollision);
  IssuedPrimaryHitAction stale = delivery;
  stale.receipt.action_sequence += 1;
  auto wrong = PrimaryHitCheckedDamageCoordinator::start(parent, stale, CHILD_ID, world.request(30));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().error, StartErrorKind::ParentReceiptSequenceMismatch);
  EXPECT_EQ(wrong.error().parent.issued_action_sequence, delivery.receipt.action_sequence);
}

// Besides zero damage, the test sets the source type, capability bit 3 (value 8) and a channel
// pair other than {1, 0}; apply_audited_base_factory_projectile_damage looks at the same inputs
// when it decides on feedback.
TEST(CheckedDamageMachine, ZeroDamageFromThePlayerAsksForFeedback) {
  DriverWorld world;
  PrimaryHitMachine parent = fresh_parent(0);
  parent.request.delivery.source_entity_type_raw = 46;
  auto delivery = drive_to_checked_damage(parent);
  delivery.action.delivery.packet.channels = {2, 0};
  CheckedDamageRequest request = world.request(0);
  request.admission_target.value.capability_flags_at_0x64 = 8;
  auto coordinator = PrimaryHitCheckedDamageCoordinator::start(std::move(parent), delivery, CHILD_ID, request);
  ASSERT_TRUE(coordinator.has_value());
  auto first = std::get<IssuedCheckedDamageAction>(coordinator->poll());
  EXPECT_EQ(first.action.kind, CheckedDamageActionKind::SelectFeedback);
  EXPECT_EQ(first.action.selector, 23);
  // The wrong phase is refused and the same action stays out.
  const auto refused = coordinator->child().resume(CHILD_ID, first.receipt.action_sequence,
                                                   CheckedDamageActionResult::performed(CP::PlayZeroDamageFeedback));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error, ResumeErrorKind::PhaseMismatch);
  EXPECT_EQ(coordinator->poll(), PrimaryHitCheckedDamagePoll{CheckedDamageAwaiting{CP::SelectZeroDamageFeedback}});
}

// The limit is forced on the child but met through the coordinator's poll, so this shows that the
// fatal stop passes through and is not turned into a block.
TEST(CheckedDamageMachine, ChildSequenceSpaceEndIsAFatalStop) {
  DriverWorld world;
  PrimaryHitMachine parent = fresh_parent(30);
  const auto delivery = drive_to_checked_damage(parent);
  auto coordinator =
      PrimaryHitCheckedDamageCoordinator::start(std::move(parent), delivery, CHILD_ID, world.request(30));
  coordinator->child().next_action_sequence = std::numeric_limits<std::uint64_t>::max();
  EXPECT_THROW((void)coordinator->poll(), qel_core::FatalStop);
}

}  // namespace qel_game::primary_hit_checked_damage::primary_hit_checked_damage_test
