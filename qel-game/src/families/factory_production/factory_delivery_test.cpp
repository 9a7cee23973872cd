/*
 * Tests the delivery machine, the staffing arithmetic and the contact plan on plain values, with
 * no entity manager. Machine tests start from one base request, change a field or two, pass it to
 * preflight and, where it is admitted, alternate issue with resume. The actions issued on the way
 * are kept so that phases, receipts and words can be compared. The contact test calls its planner
 * directly with fixed-point vectors and 16-bit headings.
 */
#include "qel_game/families/factory_production/factory_delivery.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/factory_production/descriptor_contact.hpp"

namespace qel_game::factory_delivery::factory_delivery_test {

namespace {

using P = FactoryDeliveryPhase;

// Preflight admits this request as long as scientists is below capacity, so a test can break one
// condition at a time. The 900 and 400 feed the expected countdowns: one arrival into an empty
// factory with a positive limit leaves 900 - 400 = 500.
FactoryDeliveryRequest request_of(std::int32_t capacity, std::int32_t scientists, std::int32_t limit) {
  FactoryDeliveryRequest r;
  r.factory_production.scientist_capacity_raw = capacity;
  r.factory_production.current_scientists_raw = scientists;
  r.factory_production.understaffed_limit_micros_raw = limit;
  r.factory_production.understaffed_countdown_micros_raw = 900;
  r.factory_production.understaffed_step_per_scientist_raw = 400;
  r.factory_id = 5;
  r.factory_effective_flags = 0x1;
  r.factory_live_owner_identity = (std::uint64_t{1} << 32) | 5;
  r.factory_version = 3;
  r.scientist_allocation_identity = (std::uint64_t{1} << 32) | 37;
  r.scientist_state_version = 77;
  r.scientist_id = 37;
  r.scientist_effective_flags = 0x2;
  r.scientist_state_flags = 0x400;
  return r;
}

// Drives the machine to its end, acknowledging every action as issued.
std::vector<FactoryDeliveryAction> run(FactoryDeliveryMachine& m) {
  std::vector<FactoryDeliveryAction> actions;
  // Every issue has to be answered by a resume before the next one, or issue stops fatally. The
  // action goes back unchanged because its receipt and phase are compared with what was issued.
  while (!m.completed()) {
    actions.push_back(m.issue());
    m.resume(actions.back());
  }
  return actions;
}

std::vector<P> phases_of(const std::vector<FactoryDeliveryAction>& actions) {
  std::vector<P> phases;
  for (const auto& a : actions) phases.push_back(a.phase);
  return phases;
}

struct SequenceCase {
  const char* name;
  std::int32_t capacity, scientists, limit;
  std::vector<P> phases;
  std::int32_t after;
  std::int32_t countdown_after;
};

TEST(FactoryDeliveryMachine, TheActionsOfADeliveryFollowWhatTheArrivalDoesToTheFactory) {
  // The rows cross two choices: whether the arrival fills the factory, and whether the limit is
  // above zero. Filling adds the capacity HUD phase; with a positive limit it also adds the
  // countdown and text phases and zeroes the countdown. Limits 0 and -1 both leave the 900
  // untouched.
  const SequenceCase cases[] = {
      {"fills a factory that counts down",
       3, 2, 5'000'000,
       {P::EmitOperation33, P::QueueDeliveryHudResource, P::CommitStaffing, P::PublishCapacityCountdown,
        P::EmitCapacityDirectText, P::QueueCapacityHudResource, P::QueueDeferredScientistDestroy},
       3, 0},
      {"fills a factory that never counts down",
       3, 2, 0,
       {P::EmitOperation33, P::QueueDeliveryHudResource, P::CommitStaffing, P::QueueCapacityHudResource,
        P::QueueDeferredScientistDestroy},
       3, 900},
      {"leaves room, counting down by one step",
       3, 0, 5'000'000,
       {P::EmitOperation33, P::QueueDeliveryHudResource, P::CommitStaffing, P::QueueDeferredScientistDestroy}, 1,
       500},
      {"leaves room, never counting down", 3, 0, -1,
       {P::EmitOperation33, P::QueueDeliveryHudResource, P::CommitStaffing, P::QueueDeferredScientistDestroy}, 1,
       900},
  };
  for (const SequenceCase& c : cases) {
    auto m = FactoryDeliveryMachine::preflight(41, request_of(c.capacity, c.scientists, c.limit));
    ASSERT_TRUE(m) << c.name;
    const auto actions = run(*m);
    EXPECT_EQ(phases_of(actions), c.phases) << c.name;
    EXPECT_EQ(m->factory_production().current_scientists_raw, c.after) << c.name;
    EXPECT_EQ(m->factory_production().understaffed_countdown_micros_raw, c.countdown_after) << c.name;
    // Each action carries the machine's transaction and the next sequence number.
    for (std::size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(actions[i].receipt.transaction_id, 41u) << c.name;
      EXPECT_EQ(actions[i].receipt.action_sequence, i + 1) << c.name;
    }
    EXPECT_EQ(actions.front().scientist_position_xy, 0u) << c.name;
    EXPECT_EQ(actions.back().scientist_id, 37u) << c.name;
  }
  // The words of the filling delivery that counts down: the delivery HUD
  // event, the countdown 0, the capacity text 206 and the capacity HUD event.
  auto filling = FactoryDeliveryMachine::preflight(41, request_of(3, 2, 5'000'000));
  ASSERT_TRUE(filling);
  const auto actions = run(*filling);
  // The size is asserted first because the indexes below reach 5 and would run past a shorter
  // vector.
  ASSERT_EQ(actions.size(), 7u);
  EXPECT_EQ(actions[1].word, 5u);
  EXPECT_EQ(actions[3].word, 0u);
  EXPECT_EQ(actions[4].word, 206u);
  EXPECT_EQ(actions[4].argument, 0u);
  EXPECT_EQ(actions[5].word, 2u);
}

// Taking one step of 400 from 100 would give -300, and the result is held at 0. Only one of three
// places is taken afterwards, so the zero comes from the clamp and not from a full factory.
TEST(FactoryDeliveryMachine, TheCountdownNeverGoesBelowZero) {
  FactoryDeliveryRequest r = request_of(3, 0, 5'000'000);
  r.factory_production.understaffed_countdown_micros_raw = 100;
  const FactoryStaffingResult s = staffing_after_arrival(r.factory_production);
  EXPECT_EQ(s.production.understaffed_countdown_micros_raw, 0);
  EXPECT_EQ(s.scientists_before, 0);
  EXPECT_EQ(s.scientists_after, 1);
  EXPECT_FALSE(s.full);
}

// The base request, with 2 of 3 places taken, is admitted, and each edit breaks one condition. The
// rejection is the same for all of them, so it does not tell which condition failed.
TEST(FactoryDeliveryMachine, AnArrivalTheFirstReleasesCallbackWouldRefuseIsNotAdmitted) {
  struct Case {
    const char* name;
    void (*edit)(FactoryDeliveryRequest&);
  };
  const Case cases[] = {
      {"full", [](FactoryDeliveryRequest& r) { r.factory_production.current_scientists_raw = 3; }},
      {"not deliverable", [](FactoryDeliveryRequest& r) { r.scientist_state_flags = 0; }},
      {"factory dying", [](FactoryDeliveryRequest& r) { r.factory_effective_flags |= 0x4000; }},
      {"scientist dying", [](FactoryDeliveryRequest& r) { r.scientist_effective_flags |= 0x4000; }},
      {"scientist flags 0", [](FactoryDeliveryRequest& r) { r.scientist_effective_flags = 0; }},
      {"factory a peer's", [](FactoryDeliveryRequest& r) { r.factory_effective_flags |= 0x8000'0000u; }},
      {"admission byte", [](FactoryDeliveryRequest& r) { r.admission_bytes[2] = 0; }},
  };
  for (const Case& c : cases) {
    FactoryDeliveryRequest r = request_of(3, 2, 0);
    c.edit(r);
    const auto m = FactoryDeliveryMachine::preflight(1, r);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error(), FactoryDeliveryAdmissionRejection::CallbackReturnedNull) << c.name;
  }
}

// The top bit is accepted on the scientist, although the same bit on the factory is refused. It
// adds one phase between the staffing commit and the destroy. The factory is not filled, which
// keeps the capacity phases out.
TEST(FactoryDeliveryMachine, APeersScientistIsAdmittedAndGivesItsFeedbackBeforeItsDestroy) {
  FactoryDeliveryRequest r = request_of(3, 0, 0);
  r.scientist_effective_flags |= 0x8000'0000u;
  auto m = FactoryDeliveryMachine::preflight(1, r);
  ASSERT_TRUE(m);
  EXPECT_EQ(phases_of(run(*m)), (std::vector<P>{P::EmitOperation33, P::QueueDeliveryHudResource, P::CommitStaffing,
                                                 P::EmitRemoteScientistFeedback, P::QueueDeferredScientistDestroy}));
}

TEST(FactoryDeliveryMachine, AResumeMustBringBackTheIssuedReceipt) {
  using E = FactoryDeliveryResumeError::Kind;
  // Each part below works on its own copy, so an action left outstanding in one machine cannot
  // disturb the next case.
  auto fresh = FactoryDeliveryMachine::preflight(9, request_of(3, 0, 0));
  ASSERT_TRUE(fresh);
  {
    FactoryDeliveryMachine m = *fresh;
    const auto no_action = m.try_resume(FactoryDeliveryAction{});
    ASSERT_FALSE(no_action);
    EXPECT_EQ(no_action.error().error.kind, E::NoOutstandingAction);
  }
  struct Case {
    const char* name;
    void (*edit)(FactoryDeliveryAction&);
    E kind;
  };
  // Each row alters one field of a correctly issued action. The phase row leaves the receipt
  // intact, showing that a matching receipt alone does not let an action through.
  const Case cases[] = {
      {"transaction", [](FactoryDeliveryAction& a) { ++a.receipt.transaction_id; }, E::ReceiptTransactionMismatch},
      {"pair", [](FactoryDeliveryAction& a) { ++a.receipt.pair_version.scientist.state_version; },
       E::ReceiptPairMismatch},
      {"sequence", [](FactoryDeliveryAction& a) { ++a.receipt.action_sequence; }, E::ReceiptSequenceMismatch},
      {"phase", [](FactoryDeliveryAction& a) { a.phase = P::CommitStaffing; }, E::PhaseMismatch},
  };
  for (const Case& c : cases) {
    FactoryDeliveryMachine m = *fresh;
    FactoryDeliveryAction action = m.issue();
    c.edit(action);
    const auto resumed = m.try_resume(action);
    ASSERT_FALSE(resumed) << c.name;
    EXPECT_EQ(resumed.error().error.kind, c.kind) << c.name;
    // A refused resume must not move the machine, so it still stands at its first stage.
    // try_resume returns the error as a value, while resume turns the same action into a
    // FatalStop.
    EXPECT_EQ(m.stage().kind, FactoryDeliveryStage::Kind::EmitOperation33) << c.name;
    EXPECT_THROW(m.resume(action), qel_core::FatalStop) << c.name;
  }
  FactoryDeliveryMachine m = *fresh;
  (void)m.issue();
  EXPECT_THROW((void)m.issue(), qel_core::FatalStop);  // the last action was never resumed
  FactoryDeliveryMachine done = *fresh;
  (void)run(done);
  EXPECT_THROW((void)done.issue(), qel_core::FatalStop);
  EXPECT_THROW(done.advance_after_acknowledgement(), qel_core::FatalStop);
}

TEST(DescriptorContact, AFactoryAheadOfTheScientistTurnsItByAnEighthAndOneBehindLeavesIt) {
  using descriptor_contact::DescriptorContactApplied;
  using descriptor_contact::DescriptorContactMiss;
  using descriptor_contact::plan_descriptor_contact;
  constexpr std::int32_t ONE = 0x7FFF'FFFF;  // +1 in Q31
  const auto input = [](std::uint16_t heading, std::uint16_t factory_x) {
    descriptor_contact::DescriptorContactInput in;
    in.subject = {.id = 37, .forward = {ONE, 0, 0}, .position = {0x4000, 0, 0x4000}, .heading_word = heading};
    in.candidate = {.id = 5, .position = {factory_x, 0, 0x4000}};
    return in;
  };
  const auto ahead = plan_descriptor_contact(input(61440, 0x4100));
  ASSERT_TRUE(std::holds_alternative<DescriptorContactApplied>(ahead));
  // The turn is 8192 of 65536 heading steps and it wraps: 61440 + 8192 = 69632, which is 4096 in
  // 16 bits. The x difference is 256, but ONE is just under 1.0, so the product rounds down to
  // 255.
  EXPECT_EQ(std::get<DescriptorContactApplied>(ahead).heading_raw_after, 4096);
  EXPECT_EQ(std::get<DescriptorContactApplied>(ahead).forward_projection_raw, 255);
  const auto level = plan_descriptor_contact(input(100, 0x4000));
  ASSERT_TRUE(std::holds_alternative<DescriptorContactApplied>(level));
  // A factory exactly level with the scientist still turns it: projection 0 is applied, and 100 +
  // 8192 = 8292.
  EXPECT_EQ(std::get<DescriptorContactApplied>(level).forward_projection_raw, 0);
  EXPECT_EQ(std::get<DescriptorContactApplied>(level).heading_raw_after, 8292);
  // Behind, across the wrap of the raw x coordinate.
  auto behind_input = input(0, 0x3F00);
  const auto behind = plan_descriptor_contact(behind_input);
  ASSERT_TRUE(std::holds_alternative<DescriptorContactMiss>(behind));
  // Rounding goes toward minus infinity, so -256 times just under 1.0 stays -256, where truncation
  // would give -255.
  EXPECT_EQ(std::get<DescriptorContactMiss>(behind), (DescriptorContactMiss{37, 5, -256}));
  // 0xFFF0 - 0x0010 is 0xFFE0, or -32 as a signed 16-bit difference. Read as unsigned it would be
  // 65504, and the factory would seem far ahead.
  behind_input.subject.position.x = 0x0010;
  behind_input.candidate.position.x = 0xFFF0;
  EXPECT_EQ(std::get<DescriptorContactMiss>(plan_descriptor_contact(behind_input)).forward_projection_raw, -32);
}

}  // namespace

}  // namespace qel_game::factory_delivery::factory_delivery_test
