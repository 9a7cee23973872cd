/*
 * Exercises how a transaction that waits for its commit receipt is settled or refuses to settle.
 * The fixture builds one waiting transaction and the receipt that fits it, and the tests pass
 * `resume` a receipt with a response, then look at the phase, the `outstanding` receipt and the
 * error. An applied state equal to the pending one completes it and a blocked commit parks it. A
 * refusal must leave it as it was, so that the right receipt can still settle it.
 */
#include "qel_game/actors/common_mover/type9_transaction.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"

namespace qel_game::common_mover::type9_transaction::type9_transaction_test {

using Kind = OrdinaryType9ResumeError::Kind;

// States built here differ in their heading alone, so two calls with the same heading compare
// equal and 0x1234 against 0x1235 isolates one field.
OrdinaryType9AppliedState applied_state(std::uint16_t heading) {
  OrdinaryType9AppliedState s;
  s.heading_raw = heading;
  s.velocity_raw = {120, 0, -40};
  s.wander.direction = 1;
  return s;
}

const OrdinaryType9FrameLease kLease{{actor_task_owner::ActorTaskSlot::Primary, 41}, 7};

struct Fixture {
  OrdinaryType9Transaction transaction =
      OrdinaryType9Transaction::awaiting_commit(900, kLease, 3, applied_state(0x1234));
  // Matches the transaction above in lease, id 900 and sequence 3; the receipt takes the lease
  // first, whereas `awaiting_commit` takes the id first.
  OrdinaryType9Receipt receipt{kLease, 900, 3};
};

TEST(OrdinaryType9Transaction, MatchingStateCompletes) {
  Fixture f;
  ASSERT_TRUE(f.transaction.resume(f.receipt, applied_state(0x1234)));
  EXPECT_FALSE(f.transaction.outstanding);
  const OrdinaryType9TransactionPhase complete = transaction_phase::Complete{applied_state(0x1234)};
  EXPECT_EQ(f.transaction.phase, complete);
}

TEST(OrdinaryType9Transaction, BlockedCommitKeepsThePendingStateAndCode) {
  Fixture f;
  ASSERT_TRUE(f.transaction.resume(f.receipt, OrdinaryType9CommitBlocked{3}));
  EXPECT_FALSE(f.transaction.outstanding);
  // This 3 is the code from the blocked commit, not the receipt's sequence, which happens to be 3
  // as well.
  const OrdinaryType9TransactionPhase blocked = transaction_phase::Blocked{applied_state(0x1234), 3};
  EXPECT_EQ(f.transaction.phase, blocked);
}

TEST(OrdinaryType9Transaction, RefusedReceiptsChangeNothing) {
  struct Case {
    const char* name;
    OrdinaryType9Receipt receipt;
    OrdinaryType9Response response;
    Kind kind;
  };
  const OrdinaryType9FrameLease other_slot{{actor_task_owner::ActorTaskSlot::Secondary, 41}, 7};
  // A row departs from the fixture in one part only, so the expected kind can come from no other
  // mismatch.
  const Case kCases[] = {
      {"another transaction", {kLease, 901, 3}, applied_state(0x1234), Kind::TransactionIdMismatch},
      {"another visit", {other_slot, 900, 3}, applied_state(0x1234), Kind::LeaseMismatch},
      {"another entity", {{kLease.task_visit, 8}, 900, 3}, applied_state(0x1234), Kind::LeaseMismatch},
      {"the previous sequence", {kLease, 900, 2}, applied_state(0x1234), Kind::SequenceMismatch},
      {"a state that differs in its heading", {kLease, 900, 3}, applied_state(0x1235), Kind::AppliedStateMismatch},
  };
  for (const auto& c : kCases) {
    Fixture f;
    // The whole transaction is copied, so a refusal that altered the phase or dropped the
    // outstanding receipt would show in the comparison.
    const OrdinaryType9Transaction before = f.transaction;
    const auto result = f.transaction.resume(c.receipt, c.response);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().error.kind, c.kind) << c.name;
    EXPECT_EQ(result.error().receipt, c.receipt) << c.name;
    EXPECT_EQ(f.transaction, before) << c.name << ": still awaiting its receipt";
  }
}

TEST(OrdinaryType9Transaction, ErrorsNameBothSides) {
  Fixture f;
  const auto sequence = f.transaction.resume({kLease, 900, 2}, applied_state(0x1234));
  ASSERT_FALSE(sequence);
  EXPECT_EQ(sequence.error().error.expected_word, 3u);
  EXPECT_EQ(sequence.error().error.actual_word, 2u);
  // The refusal above left the transaction waiting, so the same fixture can now get as far as the
  // comparison of states.
  const auto state = f.transaction.resume(f.receipt, applied_state(9));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().error.expected_state, applied_state(0x1234));
  EXPECT_EQ(state.error().error.actual_state, applied_state(9));
}

TEST(OrdinaryType9Transaction, NothingOutstandingAfterItSettled) {
  Fixture f;
  ASSERT_TRUE(f.transaction.resume(f.receipt, applied_state(0x1234)));
  const auto again = f.transaction.resume(f.receipt, applied_state(0x1234));
  ASSERT_FALSE(again);
  // For this kind the two words are no expected and actual pair: both come from the receipt that
  // was turned away.
  EXPECT_EQ(again.error().error.kind, Kind::NoOutstandingAction);
  EXPECT_EQ(again.error().error.expected_word, 900u) << "the receipt's transaction id";
  EXPECT_EQ(again.error().error.actual_word, 3u) << "and its sequence";
}

TEST(OrdinaryType9Transaction, OutstandingReceiptOfASettledPhaseStops) {
  Fixture f;
  f.transaction.phase = transaction_phase::Complete{applied_state(0x1234)};  // outstanding left set
  try {
    (void)f.transaction.resume(f.receipt, applied_state(0x1234));
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    // The full text is compared, so rewording the stop message in `resume` means changing it here
    // too.
    EXPECT_STREQ(stop.what(), "internal error: entered unreachable code: an outstanding receipt belongs to CommitApplied");
  }
}

}  // namespace qel_game::common_mover::type9_transaction::type9_transaction_test
