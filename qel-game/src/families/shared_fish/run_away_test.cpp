/*
 * Checks the fish's flee step and flee tick against a world whose test mover counts its runs and
 * can be told to refuse the type, fail or end early. The step tests go through fish_step with a
 * fixed route and threat, while the tick test places a threat and lets its distance decide the
 * kind of frame. Each table case builds a fresh world, so run counts and record changes do not
 * carry over.
 */
#include "qel_game/families/shared_fish/run_away.hpp"

#include <gtest/gtest.h>

#include "testkit/flee_families_world.hpp"

namespace qel_game::shared_fish::run_away::run_away_test {
namespace {

namespace ecs = entity_collision_state;
namespace nra = native_ground_actor::run_away;
using testkit::FishFleeWorld;
using Snapshot = native_ground_actor::mover::TrackedTargetSnapshot;

const nra::RunAwayThreatRecord kFarThreat{
    .state_word = {0x1, 0xFFFFFFFFu}, .position_raw = {0x5000, 384, 0x4000}, .live = 1};

// The cell and the route are new in each call, so repeated calls on one world share its fish,
// record and mover but not a route that an earlier call has changed.
FishFleeResult fish_step(FishFleeWorld& w, bool direct = true) {
  nra::RunAwayWorldCell cell(w.fx);
  wander_near_location::WanderNearPrivateState route{.target_position_raw = {0x4400, 0, 0x4000}};
  return run_flee_step(w.fish(), w.record, cell, w.context(), route, kFarThreat, direct);
}

SharedFishBlock metadata_block() { return {fish_block::Metadata{}}; }

// Every refusal before the mover changes nothing: the fish keeps its record.
TEST(FishFleeStep, RefusalsLeaveTheFishAsItWas) {
  const struct {
    const char* what;
    void (*change)(FishFleeWorld&);
    SharedFishBlock block;
  } cases[] = {
      {"the type check answers 1", [](FishFleeWorld& w) { w.mover.verdict = 1; }, metadata_block()},
      {"no topology", [](FishFleeWorld& w) { w.metadata.topology = {}; }, metadata_block()},
      {"Sub-B unresolved", [](FishFleeWorld& w) { w.metadata.lateral_correction = {}; }, metadata_block()},
      {"no steering",
       [](FishFleeWorld& w) {
         // Known to be absent, unlike the empty values in the cases above, which leave a
         // descriptor unresolved. The step must refuse both with the same Metadata block.
         w.metadata.steering = ecs::RetailOptional<ecs::SubDSteeringDescriptor>::known(std::nullopt);
       },
       metadata_block()},
      {"no swimming",
       [](FishFleeWorld& w) { w.metadata.sub_f = ecs::RetailOptional<ecs::SubFPayload>::known(std::nullopt); },
       metadata_block()},
      {"no K payload record", [](FishFleeWorld& w) { w.metadata.gkl_payloads = {}; }, metadata_block()},
      {"a physical basis", [](FishFleeWorld& w) { w.fish().physical_body_matrix = 1; },
       SharedFishBlock{fish_block::Runtime{FISH_PHYSICAL_BASIS}}},
  };
  for (const auto& c : cases) {
    FishFleeWorld w;
    c.change(w);
    // Copied after the case's change, so the comparison below shows what the step itself did to
    // the record.
    const auto before = w.record;
    EXPECT_EQ(fish_step(w).error(), c.block) << c.what;
    EXPECT_EQ(w.record, before) << c.what;
    EXPECT_EQ(w.mover.runs, 0) << c.what;
  }
}

TEST(FishFleeStep, AFishWithoutItsRecordCannotMove) {
  FishFleeWorld w;
  w.record.reset();
  // The second call shows that the first refusal neither put a record in the empty box nor changed
  // the answer.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(fish_step(w).error(), SharedFishBlock{fish_block::Allocation{}}) << call;
    EXPECT_FALSE(w.record) << call;
  }
  EXPECT_EQ(w.mover.runs, 0);
}

// The record is out of the fish while the mover runs and comes back as the
// mover left it, however the frame ended.
TEST(FishFleeStep, TheRecordComesBackAsTheMoverLeftIt) {
  const struct {
    const char* what;
    std::optional<SharedFishBlock> failure;
    bool finished;
  } cases[] = {
      {"finished", std::nullopt, true},
      {"ended at the prelude", std::nullopt, false},
      {"failing half-way", SharedFishBlock{fish_block::Runtime{"fish01430 did not terminate"}}, true},
  };
  for (const auto& c : cases) {
    FishFleeWorld w;
    w.mover.failure = c.failure;
    w.mover.finished = c.finished;
    const FishFleeResult moved = fish_step(w);
    if (c.failure) {
      EXPECT_EQ(moved.error(), *c.failure) << c.what;
    } else {
      ASSERT_TRUE(moved) << c.what;
      EXPECT_EQ(*moved, c.finished) << c.what;
    }
    EXPECT_TRUE(w.mover.lent_record_was_out) << c.what;
    ASSERT_TRUE(w.record) << c.what;
    // These are the marks the test mover leaves on the lent record. They are expected in the
    // failing case too: a frame that fails half-way keeps its partial changes and is not rolled
    // back.
    EXPECT_EQ(w.record->sub_d_runtime.yaw_rate_raw, 150) << c.what;
    EXPECT_EQ(w.record->k_input, 1) << c.what;
  }
}

// Only a direct frame with a threat entity hands the mover a controlled
// target; the tick's frame near the threat is reflected.
TEST(FishFleeTick, TheThreatLeadsOnlyADirectFrame) {
  // The distance picks the frame: at 40 the mover is given the threat as its target and the tick
  // asks for a new behaviour, at 0.5 the target is absent and the flee goes on.
  const struct {
    const char* what;
    float threat_dx;
    std::uint32_t presence;
    bool transition;
  } cases[] = {
      {"far: direct", 40.0f, Snapshot::FOUND, true},
      {"near: reflected", 0.5f, Snapshot::ABSENT, false},
  };
  for (const auto& c : cases) {
    FishFleeWorld w;
    w.add_threat(c.threat_dx);
    w.flee(FishFleeWorld::FISH, 0x400);
    const FishTickResult ticked = tick_primary(w.store, FishFleeWorld::FISH, w.context(), w.record, w.fx);
    ASSERT_TRUE(ticked) << c.what;
    EXPECT_EQ(*ticked, c.transition) << c.what;
    EXPECT_EQ(w.mover.runs, 1) << c.what;
    EXPECT_EQ(w.mover.last_target.present, c.presence) << c.what;
  }
  FishFleeWorld w;
  w.add_threat(40.0f);
  w.flee(FishFleeWorld::FISH, 0x400);
  // The threat is as far off as in the direct case, so the mover runs and its own error must come
  // out of the tick, wrapped but otherwise the same.
  w.mover.failure = SharedFishBlock{fish_block::Runtime{"fish prelude without target"}};
  const FishTickResult failed = tick_primary(w.store, FishFleeWorld::FISH, w.context(), w.record, w.fx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), nra::NativeRunAwayBlock<SharedFishBlock>{*w.mover.failure});
}

}  // namespace
}  // namespace qel_game::shared_fish::run_away::run_away_test
