/*
 * Exercises the transaction through a small world that plays the driver: it polls, applies the
 * action to its own entity, and resumes with that entity as the observed state. Most scenarios set
 * the entity's timer, flags or water height, start a transaction and compare the order of actions
 * with what is left at the end. The protocol tests instead stop at one outstanding action and
 * answer it wrongly. The environment is read only when a transaction starts, so a test has to set
 * up its world before that call.
 */
#include "qel_game/families/common/common_mover/type9_owner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "testkit/fake_terrain.hpp"

namespace qel_game::common_mover::type9_owner::type9_owner_test {

using Kind = OrdinaryType9OwnerActionKind;
using Error = OrdinaryType9OwnerProtocolError::Kind;

constexpr std::uint32_t PERSON = 42;
constexpr std::uint32_t MOTION_ENABLED = 0x40000;

// A terrain that counts its queries.
// Flat ground at 0, counting the height queries.
struct CountingTerrain final : terrain_queries::TerrainQueries {
  testkit::FakeTerrain flat;
  mutable int queries = 0;
  std::span<const qel_formats::terrain::TerrainCell> cells() const override { return flat.cells(); }
  std::int16_t sea_level_raw() const override { return flat.sea_level_raw(); }
  // Ground is 0 at whatever point is asked, so a snapped person ends at height 0. The counter is
  // mutable because the interface's query is const; it lets a test prove that a refused start
  // asked for no height.
  std::int16_t bilinear_height_raw(std::uint16_t, std::uint16_t) const override {
    ++queries;
    return 0;
  }
  std::int16_t wave_surface_raw(std::uint16_t x, std::uint16_t z, std::uint32_t phase, std::int16_t sea,
                                std::int16_t ground) const override {
    return flat.wave_surface_raw(x, z, phase, sea, ground);
  }
};

// The basis is left at its default and flag 0x4 is clear, so this state suits `start` and is
// refused by `start_after_body_basis`. Height 300 makes the snap to 0 visible, and the horizontal
// velocities have opposite signs so that rounding is seen in both directions.
OrdinaryType9OwnerState person(std::uint32_t flags = MOTION_ENABLED | 0x1) {
  OrdinaryType9OwnerState s;
  s.state_flags = flags;
  s.position_raw = {1000, 300, 2000};
  s.velocity_raw = {1000, 50, -400};
  s.heading_raw = 0x2000;
  s.pitch_raw = 0x100;
  s.roll_raw = 0x200;
  return s;
}

OrdinaryType9OwnerState published(OrdinaryType9OwnerState s) {
  // Flag and basis must go together, and the basis holds only for the angle words of this moment.
  // Changing an angle afterwards makes it stale, which the mismatch test does on purpose.
  s.state_flags |= owner_flag::BODY_BASIS_PUBLISHED;
  s.body_basis = hover::HoverBasis::from_angle_words(s.heading_raw, s.pitch_raw, s.roll_raw);
  return s;
}

struct World {
  CountingTerrain terrain;
  // Points at this object's own `terrain`, so a copied World would still query the terrain of the
  // one it was copied from. The 20000 µs frame adds 20 ms to the under-water timer, the step
  // behind the timer values chosen below.
  OuterTailEnvironment environment{&terrain, 30, 10, 20000, 5000, 165, 1000};  // under water: the sea at 1000
  // A state still at 1 after a run is how tests see that nothing was drawn, unless they set
  // another seed.
  WorldRandom random{1};
  OrdinaryType9OwnerState entity = person();
  std::vector<Kind> actions;
  std::vector<owner_action::PlanSurface::Stage> surface_stages;

  // With the ground at 0 the snapped person stands above a surface at -500. Call it before
  // `start`, which takes the height over into the transaction.
  void dry() { environment.surface_height_raw = -500; }

  // Drives the transaction as the people's driver does, the entity being
  // `entity`; returns the final poll.
  OrdinaryType9OwnerPoll drive(OrdinaryType9OwnerTransaction& t) {
    // The bound turns a transaction that keeps issuing actions into a test failure instead of a
    // hang. A refused resume also ends the loop: the action stays outstanding, the next poll gives
    // AwaitingReceipt, and that is returned.
    for (int round = 0; round < 32; ++round) {
      OrdinaryType9OwnerPoll poll = t.poll();
      auto* issue = std::get_if<owner_poll::Issue>(&poll);
      if (issue == nullptr) return poll;
      actions.push_back(issue->receipt.action_kind);
      std::expected<void, OrdinaryType9OwnerResumeFailure> resumed;
      if (const auto* commit = std::get_if<owner_action::Commit>(&*issue->action)) {
        // Copy the state out before resuming, since `commit` points into the transaction and holds
        // only until then.
        entity = commit->after;
        resumed = t.resume(issue->receipt, owner_response::Committed{entity});
      } else if (const auto* plan = std::get_if<owner_action::PlanSurface>(&*issue->action)) {
        surface_stages.push_back(plan->stage);
        resumed = t.resume_surface_plan(issue->receipt, random);
      } else if (std::holds_alternative<owner_action::Lifecycle>(*issue->action)) {
        // The person dies but stays in the world, so the frame goes on with the death flag set.
        // That flag is what later suppresses the sound draw.
        entity.state_flags |= owner_flag::STANDARD_DEATH;
        resumed = t.resume(issue->receipt, owner_response::LifecycleApplied{entity});
      } else {
        // Bubbles and sounds leave the person as it was, so the unchanged entity is the right
        // observation.
        resumed = t.resume(issue->receipt, owner_response::Performed{entity});
      }
      EXPECT_TRUE(resumed) << "round " << round;
    }
    ADD_FAILURE() << "the transaction did not finish";
    return t.poll();
  }

  OrdinaryType9OwnerTransaction start() { return *OrdinaryType9OwnerTransaction::start(PERSON, entity, environment); }

  // Commits until the transaction issues an action of `kind`, and returns it.
  owner_poll::Issue drive_to(OrdinaryType9OwnerTransaction& t, Kind kind) {
    // Only commits may come before the wanted action; a final result or another kind makes
    // `std::get` throw and fails the test. The returned action is still outstanding, and its
    // pointer holds until the caller resumes `t`.
    for (int round = 0; round < 8; ++round) {
      auto issue = std::get<owner_poll::Issue>(t.poll());
      if (issue.receipt.action_kind == kind) return issue;
      entity = std::get<owner_action::Commit>(*issue.action).after;
      EXPECT_TRUE(t.resume(issue.receipt, owner_response::Committed{entity}));
    }
    ADD_FAILURE() << "no such action";
    return {};
  }
};

TEST(OuterTail, DryPersonPublishesSnapsAndMoves) {
  World w;
  w.dry();
  auto t = w.start();
  const auto end = w.drive(t);
  // The surface commit is issued for a dry person too, so four commits are the shortest full run
  // from `start`.
  EXPECT_EQ(w.actions, (std::vector<Kind>{Kind::CommitBodyBasis, Kind::CommitEnvironmentDragAndOldPositionSnap,
                                          Kind::CommitSurfaceRuntime, Kind::CommitMasterMotion}));
  const auto* complete = std::get_if<OrdinaryType9OwnerComplete>(&end);
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(complete->lease, (OrdinaryType9OwnerLease{1, PERSON}));
  const OrdinaryType9OwnerState& s = complete->state;
  // Drag is applied before master motion, so the step uses the reduced speed. Losses round down
  // rather than toward zero: 1000 × 7500 / 32768 = 228.9 gives 228, while -400 gives -91.6 and so
  // -92.
  EXPECT_EQ(s.body_basis, published(person()).body_basis);
  // E = 30 × 20000 / 80 = 7500: 1000 loses 228, −400 loses −92; no vertical speed.
  EXPECT_EQ(s.velocity_raw, (RawVelocity{772, 0, -308}));
  // Master motion over 20000 µs (s = 625): 772 × 625 >> 15 = 14, −308 × 625 >> 15 = −6.
  EXPECT_EQ(s.position_raw, (RawPositionWords{1014, 0, 1994})) << "snapped to the ground at 0";
  EXPECT_EQ(s.state_flags & (owner_flag::BODY_BASIS_PUBLISHED | type9_tail::motion_bit::MOVED),
            owner_flag::BODY_BASIS_PUBLISHED | type9_tail::motion_bit::MOVED);
  EXPECT_EQ(s.state_flags & owner_flag::DRAG_AND_SNAP_DONE, owner_flag::DRAG_AND_SNAP_DONE)
      << "without 0x80000 master motion does not brake, and the request stays";
  EXPECT_EQ(w.random.state, 1u) << "no draw";
}

TEST(OuterTail, TimerRunningOutLeadsToTheLifecycle) {
  World w;
  // 4990 + 20 = 5010, ten past the 5000 allowed. The share in the message below is -10 × 100
  // wrapped to 32 unsigned bits, 4294966296, divided by 5000.
  w.entity.surface_runtime = 4990;
  auto t = w.start();
  const auto end = w.drive(t);
  EXPECT_EQ(w.actions, (std::vector<Kind>{Kind::CommitBodyBasis, Kind::CommitEnvironmentDragAndOldPositionSnap,
                                          Kind::CommitSurfaceRuntime, Kind::Lifecycle, Kind::CommitMasterMotion}))
      << "an overrun share of 858993 % skips the signs";
  ASSERT_TRUE(std::holds_alternative<OrdinaryType9OwnerComplete>(end));
  // The timer keeps its overrun and is not clamped to the lifetime.
  EXPECT_EQ(w.entity.surface_runtime, 5010u);
}

TEST(OuterTail, ExactlyExpiredPersonStillBubbles) {
  World w;
  w.entity.surface_runtime = 4980;  // 0 % left: the signs follow the death
  auto t = w.start();
  (void)w.drive(t);
  // Stops the test here if the run was shorter, as the lines below index into the list.
  ASSERT_GE(w.actions.size(), 5u);
  EXPECT_EQ(w.actions[3], Kind::Lifecycle);
  EXPECT_EQ(w.actions[4], Kind::PlanSurface);
}

TEST(OuterTail, ZeroLifetimeBlocksAfterTheSnap) {
  World w;
  // The share of time left is taken of this lifetime, so 0 gives none to compute.
  w.environment.authored_surface_lifetime_ms = 0;
  auto t = w.start();
  const auto end = w.drive(t);
  EXPECT_EQ(w.actions, (std::vector<Kind>{Kind::CommitBodyBasis, Kind::CommitEnvironmentDragAndOldPositionSnap}));
  const auto* block = std::get_if<OrdinaryType9OwnerBlock>(&end);
  ASSERT_NE(block, nullptr);
  // The block names the surface commit although it was never issued, which is why it is missing
  // from the list above and `action_executed` is false.
  EXPECT_EQ(block->action_kind, Kind::CommitSurfaceRuntime);
  EXPECT_EQ(block->block, OrdinaryType9OwnerExternalBlock::InvalidSurfaceConfiguration);
  EXPECT_FALSE(block->action_executed);
  EXPECT_EQ(block->state_before_action, w.entity) << "the snapped state the driver confirmed";
  EXPECT_TRUE(std::holds_alternative<OrdinaryType9OwnerBlock>(t.poll())) << "final";
}

TEST(OuterTail, DisabledTimerNeverBubblesNorDrowns) {
  World w;
  w.entity = person(MOTION_ENABLED | type9_surface::SURFACE_DISABLED_BIT);
  w.entity.surface_runtime = 4990;
  auto t = w.start();
  (void)w.drive(t);
  // The same count as in the dry run, so neither a draw nor a death was added. Without the bit,
  // 4990 would pass 5000 in this frame.
  EXPECT_EQ(w.actions.size(), 4u);
  EXPECT_EQ(w.entity.surface_runtime, 4990u) << "untouched";
}

// A generator state whose first draw leaves (r >> 16) % divisor as asked.
std::uint32_t seed_where(std::uint32_t divisor, bool hit) {
  // Tries each seed on a fresh generator and returns the seed itself, not the state after the
  // draw, so the transaction's first draw repeats the tested one.
  for (std::uint32_t seed = 1;; ++seed) {
    WorldRandom r{seed};
    if ((((r.next() >> 16) % divisor) == 0) == hit) return seed;
  }
}

TEST(OuterTail, RunningLowDrawsABubbleThenTheSound) {
  struct Case {
    const char* name;
    bool bubble;
    std::vector<Kind> after_surface;
  };
  const Case kCases[] = {
      {"a missed bubble still draws the sound", false, {Kind::PlanSurface, Kind::PlanSurface}},
      {"a bubble, then the sound draw", true, {Kind::PlanSurface, Kind::SpawnBubble, Kind::PlanSurface}},
  };
  for (const auto& c : kCases) {
    World w;
    w.entity.surface_runtime = 4430;  // + 20 ms leaves 550 of 5000: 11 %, 1 in 2
    // Fixes the bubble draw only. The sound draw takes whatever comes next, so a PlaySound may or
    // may not follow.
    w.random.state = seed_where(2, c.bubble);
    auto t = w.start();
    (void)w.drive(t);
    // Skips the three commits for basis, snap and timer. The loop below then strips the final
    // motion commit and a possible PlaySound, leaving just the part the seed decides.
    std::vector<Kind> tail(w.actions.begin() + 3, w.actions.end());
    while (!tail.empty() && tail.back() != Kind::PlanSurface && tail.back() != Kind::SpawnBubble) tail.pop_back();
    EXPECT_EQ(tail, c.after_surface) << c.name;
    EXPECT_EQ(w.surface_stages.back(), owner_action::PlanSurface::Stage::SoundDraw) << c.name;
    EXPECT_EQ(w.actions.back(), Kind::CommitMasterMotion) << c.name;
  }
}

// (State flags 0 would skip the draw too, but the transaction's own flags
// always carry the published basis by then.)
TEST(OuterTail, SoundDrawNeedsALivingPerson) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    int draws_after_bubble_gate;
  };
  const Case kCases[] = {
      {"standard death", MOTION_ENABLED | owner_flag::STANDARD_DEATH, 0},
      {"a living person", MOTION_ENABLED, 1},
  };
  for (const auto& c : kCases) {
    World w;
    w.entity = person(c.flags);
    w.entity.surface_runtime = 4430;
    // A missed bubble goes straight on to the sound gate, so the number of draws shows whether
    // that gate was passed.
    const std::uint32_t seed = seed_where(2, false);
    w.random.state = seed;
    auto t = w.start();
    (void)w.drive(t);
    WorldRandom expected{seed};
    // Equal generator states mean equally many draws: one for the dead person, whose bubble is
    // still drawn, and two for the living.
    for (int i = 0; i < 1 + c.draws_after_bubble_gate; ++i) expected.next();
    EXPECT_EQ(w.random, expected) << c.name;
  }
}

TEST(OuterTail, StartAfterBodyBasisChecksTheStoredBasisFirst) {
  World w;
  w.entity = person();
  const auto unpublished = OrdinaryType9OwnerTransaction::start_after_body_basis(5, 6, PERSON, w.entity, w.environment);
  ASSERT_FALSE(unpublished);
  EXPECT_EQ(unpublished.error().kind, OrdinaryType9OwnerStartFailure::Kind::BodyBasisUnpublished);
  EXPECT_EQ(unpublished.error().state_flags, w.entity.state_flags);
  EXPECT_EQ(w.terrain.queries, 0) << "fails before any terrain query";

  OrdinaryType9OwnerState stale = published(person());
  stale.roll_raw = 0x300;  // the basis still shows roll 0x200
  const auto mismatch = OrdinaryType9OwnerTransaction::start_after_body_basis(5, 6, PERSON, stale, w.environment);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, OrdinaryType9OwnerStartFailure::Kind::BodyBasisMismatch);
  EXPECT_EQ(mismatch.error().stored_basis, stale.body_basis);
  EXPECT_EQ(w.terrain.queries, 0);

  // Transaction id 5 and frame token 6 differ so that the lease checked at the end shows which of
  // them it carries.
  w.entity = published(person());
  w.dry();
  auto t = *OrdinaryType9OwnerTransaction::start_after_body_basis(5, 6, PERSON, w.entity, w.environment);
  const auto end = w.drive(t);
  EXPECT_EQ(w.actions.front(), Kind::CommitEnvironmentDragAndOldPositionSnap);
  ASSERT_TRUE(std::holds_alternative<OrdinaryType9OwnerComplete>(end));
  EXPECT_EQ(std::get<OrdinaryType9OwnerComplete>(end).lease, (OrdinaryType9OwnerLease{6, PERSON}));
}

// The transaction with its first action issued.
struct Issued {
  // The order of members matters: `t` is started from `w`, and `issue` points into `t`. A copied
  // Issued would keep pointing into the original's transaction.
  World w;
  OrdinaryType9OwnerTransaction t = w.start();
  owner_poll::Issue issue = std::get<owner_poll::Issue>(t.poll());
};

TEST(OuterTail, RefusedReceiptsLeaveTheActionOutstanding) {
  struct Case {
    const char* name;
    std::function<OrdinaryType9OwnerReceipt(OrdinaryType9OwnerReceipt)> receipt;
    std::function<OrdinaryType9OwnerResponse(const owner_action::Commit&)> response;
    Error error;
  };
  // Answers with the correct state, so in the cases using it the altered receipt field is the only
  // thing wrong.
  const auto committed = [](const owner_action::Commit& c) { return owner_response::Committed{c.after}; };
  const auto same = [](OrdinaryType9OwnerReceipt r) { return r; };
  const Case kCases[] = {
      {"another transaction", [](auto r) { return ++r.transaction_id, r; }, committed,
       Error::ReceiptTransactionMismatch},
      {"another frame token", [](auto r) { return ++r.lease.frame_token, r; }, committed, Error::ReceiptLeaseMismatch},
      {"another entity", [](auto r) { return ++r.lease.controlled_entity_id, r; }, committed,
       Error::ReceiptLeaseMismatch},
      {"the previous sequence", [](auto r) { return --r.action_sequence, r; }, committed,
       Error::ReceiptSequenceMismatch},
      {"another stage", [](auto r) { return r.action_kind = Kind::CommitMasterMotion, r; }, committed,
       Error::ReceiptActionMismatch},
      {"a performed answer to a commit", same,
       [](const owner_action::Commit& c) { return owner_response::Performed{c.after}; }, Error::WrongResponseForAction},
      {"a state that differs only in roll", same,
       [](const owner_action::Commit& c) {
         // Roll is the last field the state comparison looks at, so this fails if the comparison
         // stops short.
         OrdinaryType9OwnerState s = c.after;
         ++s.roll_raw;
         return owner_response::Committed{s};
       },
       Error::AcknowledgedStateMismatch},
  };
  for (const auto& c : kCases) {
    Issued f;
    const auto& commit = std::get<owner_action::Commit>(*f.issue.action);
    // The whole transaction is compared afterwards, sequence counter and outstanding receipt
    // included.
    const OrdinaryType9OwnerTransaction before = f.t;
    const OrdinaryType9OwnerReceipt receipt = c.receipt(f.issue.receipt);
    const auto result = f.t.resume(receipt, c.response(commit));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().error.kind, c.error) << c.name;
    EXPECT_EQ(result.error().receipt, receipt) << c.name;
    EXPECT_EQ(f.t, before) << c.name;
    // Polling again does not issue the action a second time; a driver has to keep the issue it was
    // given.
    EXPECT_TRUE(std::holds_alternative<owner_poll::AwaitingReceipt>(f.t.poll())) << c.name;
  }
}

TEST(OuterTail, ProtocolErrorsNameWhatWasExpected) {
  Issued f;
  const auto& commit = std::get<owner_action::Commit>(*f.issue.action);
  OrdinaryType9OwnerReceipt previous = f.issue.receipt;
  --previous.action_sequence;
  const auto sequence = f.t.resume(previous, owner_response::Committed{commit.after});
  ASSERT_FALSE(sequence);
  EXPECT_EQ(sequence.error().error.expected_word, f.issue.receipt.action_sequence);
  EXPECT_EQ(sequence.error().error.actual_word, previous.action_sequence);

  OrdinaryType9OwnerState rolled = commit.after;
  rolled.roll_raw = static_cast<std::uint16_t>(rolled.roll_raw + 1);
  const auto state = f.t.resume(f.issue.receipt, owner_response::Committed{rolled});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().error.expected_state, commit.after);
  EXPECT_EQ(state.error().error.actual_state, rolled);
  // The same receipt with the right state still settles it.
  EXPECT_TRUE(f.t.resume(f.issue.receipt, owner_response::Committed{commit.after}));
}

TEST(OuterTail, SurfaceAnswersGoThroughTheirOwnEntry) {
  World w;
  OrdinaryType9OwnerTransaction t = w.start();
  // An empty receipt has transaction id 0 where `start` uses 1, yet the error is the missing
  // action, so that is checked before the ids.
  const auto before_poll = t.resume({}, owner_response::Committed{});
  ASSERT_FALSE(before_poll);
  EXPECT_EQ(before_poll.error().error.kind, Error::NoOutstandingAction);

  auto first = std::get<owner_poll::Issue>(t.poll());
  const auto draw_for_commit = t.resume_surface_plan(first.receipt, w.random);
  ASSERT_FALSE(draw_for_commit);
  EXPECT_EQ(draw_for_commit.error().error.kind, Error::SurfacePlannerNotExpected);
  // The refusal came before any draw, so a misdirected call does not shift the world's random
  // sequence.
  EXPECT_EQ(w.random.state, 1u);

  // Running low: drive to the bubble draw and answer it wrongly first.
  World low;
  low.entity.surface_runtime = 4430;
  OrdinaryType9OwnerTransaction running = low.start();
  const auto issue = low.drive_to(running, Kind::PlanSurface);
  const auto plain = running.resume(issue.receipt, owner_response::Performed{low.entity});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().error.kind, Error::SurfacePlannerRequired);
  // Blocked is the one answer to a draw that `resume` accepts here. Success means that the receipt
  // was settled, not that the frame can go on: the next poll reports the block.
  ASSERT_TRUE(
      running.resume(issue.receipt, owner_response::Blocked{OrdinaryType9OwnerExternalBlock::SurfaceRngUnavailable}));
  const auto block = std::get<OrdinaryType9OwnerBlock>(running.poll());
  EXPECT_EQ(block.action_kind, Kind::PlanSurface);
  EXPECT_EQ(block.block, OrdinaryType9OwnerExternalBlock::SurfaceRngUnavailable);
  EXPECT_FALSE(block.action_executed);
}

TEST(OuterTail, VanishedPersonAfterTheLifecycleBlocksExecuted) {
  World w;
  w.entity.surface_runtime = 4990;
  OrdinaryType9OwnerTransaction t = w.start();
  const auto issue = w.drive_to(t, Kind::Lifecycle);
  EXPECT_EQ(std::get<owner_action::Lifecycle>(*issue.action).entity_id, PERSON);
  // No state means that nobody survived to be moved. The block is marked executed because the
  // lifecycle has already run, unlike the blocks for a refused draw or a zero lifetime.
  ASSERT_TRUE(t.resume(issue.receipt, owner_response::LifecycleApplied{}));
  const auto block = std::get<OrdinaryType9OwnerBlock>(t.poll());
  EXPECT_EQ(block.block, OrdinaryType9OwnerExternalBlock::PostLifecycleEntityUnavailable);
  EXPECT_TRUE(block.action_executed);
}

TEST(OuterTail, ForkIsAnExactCopy) {
  Issued f;
  OrdinaryType9OwnerTransaction fork = f.t.fork_for_main_base_abort_transaction();
  EXPECT_EQ(fork, f.t);
  const auto& commit = std::get<owner_action::Commit>(*f.issue.action);
  // The fork carries the same ids and outstanding action, so the original's receipt settles it.
  // `commit` points into `f.t`, which this resume leaves alone.
  EXPECT_TRUE(fork.resume(f.issue.receipt, owner_response::Committed{commit.after}));
  EXPECT_NE(fork, f.t) << "the two go their own ways";
}

}  // namespace qel_game::common_mover::type9_owner::type9_owner_test
