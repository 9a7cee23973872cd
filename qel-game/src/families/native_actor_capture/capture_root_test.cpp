#include "qel_game/families/native_actor_capture/capture_root.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/families/native_actor_capture/corpse_relation.hpp"
#include "qel_game/families/native_actor_capture/possession_hold.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/captor_kinds.hpp"

namespace qel_game::native_actor_capture::capture_root_test {

namespace {

using Kind = CaptureChildMutation::Kind;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
namespace ct = carry_tasks;

constexpr std::uint32_t CAPTOR = 3;
constexpr std::uint32_t CHILD = 4;
constexpr std::uint32_t CAPTOR_TYPE = 28;
constexpr std::uint32_t DEAD = 0x4000;
constexpr std::uint32_t PARENT = 0x1000;
constexpr std::uint32_t ROW_OFFSET = 0x800;
constexpr std::uint32_t LIVING = 0x20000;  // any bit that makes a state word not blank
constexpr std::uint32_t STEP_MICROS = 125'000;

// A captor of type 28 at raw (0x6400, 0x0200, 0x6400) with its one pose row
// and a person beside it, under the kind doubles; `hold()` hangs the person
// on the captor's row, `pop()` leaves the row popped with nobody on it.
struct CaptorWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  testkit::RecordingCaptureCustody custody;
  const CaptorKindTable& kinds = testkit::captor_kind_doubles();

  explicit CaptorWorld(std::array<std::uint8_t, 8> offset = {}) {
    testkit::captor_kind_script() = {};
    store.lease_high_word = 5;
    store.type_metadata.resize(CAPTOR_TYPE + 1);
    entity::EntityTypeRuntimeMetadata& m = store.type_metadata[CAPTOR_TYPE];
    testkit::ground_captor_type_row(m);
    entity_collision_state::SubJAttachmentDescriptor rows;
    entity_collision_state::SubJAttachmentSlot slot;
    slot.raw_word_at_0x00 = static_cast<std::uint16_t>(offset[0] | offset[1] << 8);
    std::copy(offset.begin() + 2, offset.end(), slot.raw_bytes_at_0x02.begin());
    rows.attachment_slots = {slot};
    m.sub_j = RetailOptional<entity_collision_state::SubJAttachmentDescriptor>::known(rows);
    store.append_live_entity(testkit::ground_captor(CAPTOR, CAPTOR_TYPE, LIVING));
    entity::Entity child;
    child.id = CHILD;
    child.entity_type = 9;
    child.position = {101.0f, 2.0f, 100.0f};
    child.state_flags = {LIVING, 0xFFFFFFFFu};
    store.append_live_entity(std::move(child));
  }

  entity::Entity& captor() { return *store.find_entity(CAPTOR); }
  entity::Entity& child() { return *store.find_entity(CHILD); }
  std::vector<std::uint32_t>& listed() { return (*captor().sub_j_runtime.known_value())->ids; }
  CaptureHost host() { return {.task_custody = &custody, .world_fx = &fx, .game_tick = 77}; }

  void hold() {
    listed() = {CHILD};
    captor().capture_row = CaptureRow{.captor_identity = store.actor_lease(CAPTOR),
                                      .captor_id = CAPTOR,
                                      .child_identity = store.actor_lease(CHILD),
                                      .child_id = CHILD,
                                      .profile = static_cast<std::uint8_t>(NativeCaptorProfile::Type28),
                                      .holding = true};
    child().carrier_id = CAPTOR;
    child().state_flags.commit(PARENT, PARENT);
  }
  void pop() {
    hold();
    listed().clear();
    captor().capture_row->holding = false;
  }
  // The captor in carry style `style` of the Capture People program, aimed at `target`.
  void carrying(std::uint32_t style, std::optional<std::uint32_t> target) {
    ASSERT_TRUE(testkit::pursuing_capture(captor()));
    ASSERT_EQ(ct::publish_style(store, CAPTOR, style, ct::TargetOverride::to(target), fx, kinds), std::nullopt);
    ASSERT_EQ(ct::carry_style(captor()), style);
  }
  // A beacon at raw (x, z) with `score`.
  void beacon(std::uint32_t id, std::uint16_t x, std::uint16_t z, std::int32_t score) {
    entity::Entity b;
    b.id = id;
    b.entity_type = 11;
    b.capability_flags = 0x100;
    b.beacon_score = score;
    b.state_flags = {LIVING, 0xFFFFFFFFu};
    b.set_position_raw(std::uint64_t{x} | std::uint64_t{z} << 32);
    store.append_live_entity(std::move(b));
  }
  ct::CarryTickResult tick() {
    const entity::EntityTypeRuntimeMetadata& m = store.type_metadata[CAPTOR_TYPE];
    static const qel_formats::terrain::TerrainGrid flat{};
    return ct::tick_primary(store, CAPTOR, {.metadata = m, .terrain = flat, .step_micros = STEP_MICROS}, fx, kinds);
  }
};

std::uint32_t stepped(std::uint32_t seed, int draws) {
  qel_formats::world_random::WorldRandom r{seed};
  for (int i = 0; i < draws; ++i) r.next();
  return r.state;
}

std::string text(const std::optional<CaptureBlock>& refused) {
  if (!refused) return "ok";
  return std::string(refused->reason) + (refused->committed_prefix ? " (committed)" : "");
}

}  // namespace

// The end of a carry lets the person go and, one time in four (the draw's
// bits 16 and 17 clear), kills it; a forced root never draws and never
// kills; a captor holding nobody draws and chooses again, or, forced, does
// nothing at all.
TEST(CaptureRoot, LetsGoKillsOneTimeInFourAndChoosesAgain) {
  struct Case {
    const char* what;
    bool holding;
    bool force;
    std::uint32_t seed;
    std::vector<Kind> mutations;
    int draws;
    int reselections;
  };
  const Case CASES[] = {
      {"holding, seed 3 (0x00306ABA)", true, false, 3, {Kind::Release, Kind::StandardDeath}, 1, 1},
      {"holding, seed 0 (0x00269EC3)", true, false, 0, {Kind::Release}, 1, 1},
      {"holding, forced", true, true, 3, {Kind::Release}, 0, 1},
      {"holding nobody", false, false, 3, {}, 1, 1},
      {"holding nobody, forced", false, true, 3, {}, 0, 0},
  };
  for (const Case& c : CASES) {
    CaptorWorld w;
    if (c.holding) w.hold();
    else w.pop();
    w.fx.random.state = c.seed;
    const CaptureRootResult done = execute_capture_root(w.store, CAPTOR, c.force, w.host(), w.kinds);
    ASSERT_TRUE(done) << c.what << ": " << done.error().reason;
    EXPECT_EQ(*done, CaptureRootOutcome{}) << c.what;
    EXPECT_EQ(w.custody.kinds(), c.mutations) << c.what;
    for (const auto& m : w.custody.mutations) {
      EXPECT_EQ(m.parent_id, CAPTOR) << c.what;
      EXPECT_EQ(m.child_id, CHILD) << c.what;
      EXPECT_EQ(m.context_word, 77u) << c.what << ": the host's tick";
      EXPECT_EQ(m.retire_delivered, 0) << c.what;
    }
    EXPECT_EQ(w.fx.random.state, stepped(c.seed, c.draws)) << c.what;
    EXPECT_EQ(testkit::captor_kind_script().reselections, c.reselections) << c.what;
    EXPECT_TRUE(w.listed().empty()) << c.what;
    // A reselection frees the row; a forced root with nobody leaves it popped.
    EXPECT_EQ(w.captor().capture_row.has_value(), c.reselections == 0) << c.what;
    // The type's axis is written whatever follows.
    EXPECT_EQ(w.captor().actor_common_axis.known_value()->raw_word_at_0x04, 5u) << c.what;
  }
}

// A delivery hands the person over to a target that takes deliveries (the
// release marked delivered); any other entity is no target, and only the
// captor's axis changes.
TEST(CaptureRoot, DeliversOnlyToADeliveryTarget) {
  for (const std::uint32_t flags : {0x10u, 0x08u}) {
    CaptorWorld w;
    w.hold();
    w.beacon(9, 0x6400, 0x6400, 0);
    w.store.find_entity(9)->capability_flags = flags;
    const CaptureRootResult done = execute_capture_delivery(w.store, CAPTOR, 9, w.host(), w.kinds);
    ASSERT_TRUE(done) << flags;
    const bool delivered = flags == 0x10;
    ASSERT_EQ(w.custody.mutations.size(), delivered ? 1u : 0u) << flags;
    if (delivered) {
      EXPECT_EQ(w.custody.mutations[0].kind, Kind::Release);
      EXPECT_EQ(w.custody.mutations[0].retire_delivered, 1);
      EXPECT_FALSE(w.captor().capture_row);
    } else {
      EXPECT_EQ(w.listed(), std::vector<std::uint32_t>{CHILD});
    }
  }
}

// A possessed captor's cargo: possession is told whom the captor holds only
// while its row agrees with the store, and dropping the cargo lets the
// person go through the custody (a plain release at the frame's clock) and
// frees the row; a custody that refuses leaves the person held.
TEST(CaptorPossessionHold, NamesTheHeldPersonAndDropsIt) {
  {
    CaptorWorld w;
    CapturePossessionHold hold(w.custody, w.kinds);
    w.pop();
    EXPECT_EQ(hold.held_child(w.store, CAPTOR), std::nullopt) << "a popped row holds nobody";
    w.hold();
    EXPECT_EQ(hold.held_child(w.store, CAPTOR), CHILD);
    w.child().carrier_id = std::nullopt;
    EXPECT_EQ(hold.held_child(w.store, CAPTOR), std::nullopt) << "a person no longer hung on the captor";
    w.child().carrier_id = CAPTOR;
    EXPECT_EQ(hold.held_child(w.store, CHILD), std::nullopt) << "a person is no captor";

    EXPECT_EQ(hold.release_child(w.store, w.fx, CAPTOR, CHILD, 31), std::nullopt);
    ASSERT_EQ(w.custody.mutations.size(), 1u);
    const auto& m = w.custody.mutations[0];
    EXPECT_EQ(m.kind, Kind::Release);
    EXPECT_EQ(m.retire_delivered, 0);
    EXPECT_EQ(m.parent_id, CAPTOR);
    EXPECT_EQ(m.child_id, CHILD);
    EXPECT_EQ(m.context_word, 31u);
    EXPECT_EQ(m.world_fx, &w.fx);
    EXPECT_TRUE(w.listed().empty());
    EXPECT_FALSE(w.captor().capture_row);
    EXPECT_EQ(hold.held_child(w.store, CAPTOR), std::nullopt) << "the row is free";
  }
  {
    CaptorWorld w;
    w.custody.refuses = Kind::Release;
    CapturePossessionHold hold(w.custody, w.kinds);
    w.hold();
    EXPECT_EQ(hold.release_child(w.store, w.fx, CAPTOR, CHILD, 31), std::string(w.custody.refusal));
    EXPECT_EQ(w.listed(), std::vector<std::uint32_t>{CHILD});
    EXPECT_EQ(hold.held_child(w.store, CAPTOR), CHILD);
  }
}

// The held person hangs at the captor's pose row: offset (0, 256, 0) turned
// by an up axis of 0x7FFFFFFF puts it 255 raw units above the captor (each
// term truncated by the shift), and without its row flag it stands where
// the captor stands. A person gone from the store or dead is dropped
// silently, and the next frame does nothing.
TEST(CarriedPose, HangsThePersonAtTheRowAndDropsTheGoneOrDead) {
  struct Case {
    const char* what;
    bool row_flag;
    std::function<void(CaptorWorld&)> change;
    std::optional<std::array<std::int32_t, 3>> offset_from_captor;  // none: dropped
  };
  const Case CASES[] = {
      {"the row flag set", true, [](CaptorWorld&) {}, std::array<std::int32_t, 3>{0, 255, 0}},
      {"the row flag clear", false, [](CaptorWorld&) {}, std::array<std::int32_t, 3>{0, 0, 0}},
      {"a dead person", true, [](CaptorWorld& w) { w.child().state_flags.commit(DEAD, DEAD); }, std::nullopt},
      {"a person with an empty word", true, [](CaptorWorld& w) { w.child().state_flags = {0, 0xFFFFFFFFu}; },
       std::nullopt},
      {"a person gone from the store", true,
       [](CaptorWorld& w) { w.store.remove_live_entity_ids(std::array{CHILD}); }, std::nullopt},
  };
  for (const Case& c : CASES) {
    CaptorWorld w({0, 0, 0x00, 0x01, 0, 0, 0, 0});
    w.hold();
    w.captor().body_basis = hover::HoverBasis{.lateral = {}, .up = {0, 0x7FFFFFFF, 0}, .forward = {}};
    w.child().state_flags.commit(ROW_OFFSET, c.row_flag ? ROW_OFFSET : 0);
    c.change(w);
    const CaptureResult placed = update_carried_pose(w.store, CAPTOR, w.kinds);
    ASSERT_TRUE(placed) << c.what << ": " << placed.error().reason;
    if (!c.offset_from_captor) {
      EXPECT_TRUE(w.listed().empty()) << c.what;
      ASSERT_TRUE(w.captor().capture_row) << c.what;
      EXPECT_FALSE(w.captor().capture_row->holding) << c.what << ": popped";
      EXPECT_TRUE(update_carried_pose(w.store, CAPTOR, w.kinds)) << c.what << ": the next frame";
      continue;
    }
    const std::uint64_t captor = w.captor().position_raw();
    const std::uint64_t child = w.child().position_raw();
    for (unsigned axis = 0; axis < 3; ++axis) {
      const auto at = [&](std::uint64_t p) { return static_cast<std::int32_t>(static_cast<std::int16_t>(p >> (16 * axis))); };
      EXPECT_EQ(at(child) - at(captor), (*c.offset_from_captor)[axis]) << c.what << ", axis " << axis;
    }
    EXPECT_EQ(w.child().velocity, (std::array<float, 3>{0, 0, 0})) << c.what;
  }
}

// The row the captor's own frame identified this frame is taken as it is;
// any other row, even an equal copy, or none, goes through the kind's check.
TEST(CarriedPose, TakesOnlyTheRowItsFrameIdentified) {
  CaptorWorld w({0, 0, 0x00, 0x01, 0, 0, 0, 0});
  w.hold();
  w.captor().body_basis = hover::HoverBasis{.lateral = {}, .up = {0, 0x7FFFFFFF, 0}, .forward = {}};
  w.child().state_flags.commit(ROW_OFFSET, ROW_OFFSET);
  CaptorKindTable refusing = w.kinds;
  CaptorKindOperations ops = *refusing.find(NativeCaptorProfile::Type28);
  ops.metadata = [](const entity::EntityTypeRuntimeMetadata&) { return false; };
  refusing.install(NativeCaptorProfile::Type28, ops);
  const entity::EntityTypeRuntimeMetadata copy = w.store.type_metadata[CAPTOR_TYPE];
  const auto reason = [](const CaptureResult& r) { return r ? std::string_view{} : r.error().reason; };
  EXPECT_EQ(reason(update_carried_pose(w.store, CAPTOR, refusing)), CAPTURE_NATIVE_METADATA);
  EXPECT_EQ(reason(update_carried_pose(w.store, CAPTOR, refusing, &copy)), CAPTURE_NATIVE_METADATA);
  const CaptureResult placed = update_carried_pose(w.store, CAPTOR, refusing, &w.store.type_metadata[CAPTOR_TYPE]);
  ASSERT_TRUE(placed) << placed.error().reason;
  EXPECT_EQ(w.listed(), std::vector<std::uint32_t>{CHILD}) << "still held";
}

// A following counts 125 ms a frame and expires on its 73rd frame (9,125 ms,
// the first past 9,000); a follower that comes within 0x2FF of its beacon on
// x and z turns to look for the next one, its carry not finished, while one
// 0x300 away follows on.
TEST(CarryTicks, AFollowingExpiresOnItsSeventyThirdFrameAndArrivesWithin0x2FF) {
  {
    CaptorWorld w;
    w.beacon(9, 0x1000, 0x1000, 10);
    w.carrying(ct::FOLLOW_BEACON_STYLE, 9);
    for (int frame = 1; frame <= 73; ++frame) {
      const ct::CarryTickResult ticked = w.tick();
      ASSERT_TRUE(ticked) << frame << ": " << ticked.error().reason;
      ASSERT_EQ(*ticked, frame == 73) << "frame " << frame;
    }
  }
  for (const std::uint16_t apart : {0x2FF, 0x300}) {
    CaptorWorld w;
    w.beacon(9, 0x1000, 0x1000, 10);
    w.carrying(ct::FOLLOW_BEACON_STYLE, 9);
    testkit::captor_kind_script().moved_to = {static_cast<std::uint16_t>(0x1000 + apart),
                                              static_cast<std::uint16_t>(0x1000 - apart)};
    const ct::CarryTickResult ticked = w.tick();
    ASSERT_TRUE(ticked) << apart << ": " << ticked.error().reason;
    EXPECT_FALSE(*ticked) << apart;
    EXPECT_EQ(ct::carry_style(w.captor()), apart == 0x2FF ? ct::LOOK_FOR_BEACON_STYLE : ct::FOLLOW_BEACON_STYLE)
        << apart;
  }
}

// A pursuit goes on while its route answers that it goes on or holds; any
// other answer finishes the carry.
TEST(CarryTicks, APursuitGoesOnWhileItsRouteDoes) {
  const std::pair<std::uint32_t, bool> CASES[] = {{0x004BE0B7, false}, {0x004BE0B6, false}, {0x004BE0B5, true}, {0, true}};
  for (const auto& [route, finished] : CASES) {
    CaptorWorld w;
    w.carrying(ct::PURSUE_STYLE, CHILD);
    testkit::captor_kind_script().route = route;
    const ct::CarryTickResult ticked = w.tick();
    ASSERT_TRUE(ticked) << std::hex << route;
    EXPECT_EQ(*ticked, finished) << std::hex << route;
  }
}

// Style 3 looks 500 ms for a beacon and then wanders 5000 ms; that end finishes the carry.
TEST(CarryTicks, LookingForABeaconEndsInAWanderThatEndsTheCarry) {
  CaptorWorld w;
  w.carrying(ct::LOOK_FOR_BEACON_STYLE, std::nullopt);
  EXPECT_TRUE(w.captor().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary));
  testkit::captor_kind_script().retarget = true;
  ASSERT_EQ(w.tick(), ct::CarryTickResult(false));
  EXPECT_EQ(ct::carry_style(w.captor()), ct::LET_GO_STYLE);
  EXPECT_FALSE(w.captor().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary)) << "only a Primary task";
  ASSERT_EQ(w.tick(), ct::CarryTickResult(true));
}

// Beacons of one lowest score: each tie after the first costs one draw, and
// bit 16 of the new state decides whether it takes the choice. A beacon
// scored 0xFFFF is never chosen.
TEST(CarryTicks, BeaconTiesCostOneDrawEachAndBitSixteenDecides) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> scores;  // beacons 20, 21, ...
    std::optional<std::uint32_t> chosen;
    int tie_draws;
  };
  const Case CASES[] = {
      {"one beacon", {7}, 20, 0},
      {"a lower second", {7, 3}, 21, 0},
      {"a tie", {7, 7}, std::nullopt, 1},
      {"a three-way tie", {7, 7, 7}, std::nullopt, 2},
      {"only 0xFFFF", {0xFFFF}, std::nullopt, 1},
  };
  for (const Case& c : CASES) {
    CaptorWorld w;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
      w.beacon(static_cast<std::uint32_t>(20 + i), static_cast<std::uint16_t>(0x2000 + 0x100 * i), 0x2000, c.scores[i]);
    }
    w.carrying(ct::LOOK_FOR_BEACON_STYLE, std::nullopt);
    const std::uint32_t seed = w.fx.random.state;
    // What the ties draw decides the choice: the last tie whose draw has bit 16.
    std::optional<std::uint32_t> expected = c.chosen;
    if (c.tie_draws > 0) {
      qel_formats::world_random::WorldRandom r{seed};
      expected = 20;
      for (int t = 0; t < c.tie_draws; ++t) {
        if ((r.next() & 0x10000) != 0) expected = static_cast<std::uint32_t>(21 + t);
      }
    }
    if (c.scores == std::vector<std::int32_t>{0xFFFF}) expected = std::nullopt;
    ASSERT_EQ(ct::acquire(w.store, CAPTOR, w.fx, w.kinds), std::nullopt) << c.what;
    const int following_draw = expected ? 1 : 0;
    EXPECT_EQ(w.fx.random.state, stepped(seed, c.tie_draws + following_draw)) << c.what;
    EXPECT_EQ(w.captor().actor_common_axis.known_value()->raw_word_at_0x04, 0x100u) << c.what;
    if (!expected) {
      EXPECT_EQ(ct::carry_style(w.captor()), ct::LOOK_FOR_BEACON_STYLE) << c.what;
      continue;
    }
    EXPECT_EQ(ct::carry_style(w.captor()), ct::FOLLOW_BEACON_STYLE) << c.what;
    const auto& context = **w.captor().behavior_context.known_value();
    EXPECT_EQ(*context.target_handle_at_0x08.known_value(), expected) << c.what;
  }
}

// Long runs of ties, against a scan that steps the generator once a tie in the
// store's order: the same choice (the last tie whose draw has bit 16 since the
// lowest score last fell) and the same final state, whether the run is short,
// odd, even or nearly the whole store, and when a beacon without a score stops
// the scan part-way through a run.
TEST(CarryTicks, LongRunsOfTiesDrawAndChooseAsOneStepATie) {
  constexpr std::int32_t NO_SCORE = -1;
  struct Case {
    const char* what;
    std::vector<std::pair<std::int32_t, std::size_t>> runs;  // (score, beacons)
  };
  const Case CASES[] = {
      {"no tie", {{7, 1}}},
      {"one tie", {{7, 2}}},
      {"two ties", {{7, 3}}},
      {"three ties", {{7, 4}}},
      {"four ties", {{7, 5}}},
      {"five ties", {{7, 6}}},
      {"eight ties", {{7, 9}}},
      {"998 ties", {{7, 999}}},
      {"ties, a lower score, ties again", {{7, 6}, {3, 4}, {5, 3}}},
      {"only 0xFFFF, 7 ties", {{0xFFFF, 7}}},
      {"refused after five ties", {{7, 6}, {NO_SCORE, 1}, {7, 3}}},
      {"refused after 997 ties", {{7, 998}, {NO_SCORE, 1}}},
  };
  for (const Case& c : CASES) {
    for (const std::uint32_t seed : {0u, 0x00306ABAu, 0x9E3779B9u}) {
      const std::string what = std::string(c.what) + ", seed " + std::to_string(seed);
      CaptorWorld w;
      std::vector<std::int32_t> scores;
      for (const auto& [score, beacons] : c.runs) scores.insert(scores.end(), beacons, score);
      for (std::size_t i = 0; i < scores.size(); ++i) {
        w.beacon(static_cast<std::uint32_t>(20 + i), static_cast<std::uint16_t>(0x2000 + i), 0x2000, scores[i]);
        if (scores[i] == NO_SCORE) w.store.find_entity(static_cast<std::uint32_t>(20 + i))->beacon_score.reset();
      }
      w.carrying(ct::LOOK_FOR_BEACON_STYLE, std::nullopt);
      w.fx.random.state = seed;

      qel_formats::world_random::WorldRandom plain{seed};
      std::uint32_t best = 0xFFFF;
      std::uint32_t choice = 0;
      bool chosen = false;
      bool refused = false;
      for (std::size_t i = 0; i < scores.size() && !refused; ++i) {
        const auto id = static_cast<std::uint32_t>(20 + i);
        const auto score = static_cast<std::uint32_t>(scores[i]);
        if (scores[i] == NO_SCORE) {
          refused = true;
        } else if (score < best) {
          best = score;
          choice = id;
          chosen = true;
        } else if (score == best && (plain.next() & 0x10000) != 0) {
          choice = id;
          chosen = true;
        }
      }
      const bool follows = !refused && chosen && best != 0xFFFF;

      const ct::CarryResult result = ct::acquire(w.store, CAPTOR, w.fx, w.kinds);
      if (refused) {
        ASSERT_TRUE(result) << what;
        EXPECT_EQ(result->reason, ct::CAPTURE_BEACON_SCORE) << what;
      } else {
        ASSERT_EQ(result, std::nullopt) << what;
      }
      EXPECT_EQ(w.fx.random.state, stepped(plain.state, follows ? 1 : 0)) << what;
      EXPECT_EQ(ct::carry_style(w.captor()), follows ? ct::FOLLOW_BEACON_STYLE : ct::LOOK_FOR_BEACON_STYLE) << what;
      if (follows) {
        const auto& context = **w.captor().behavior_context.known_value();
        EXPECT_EQ(*context.target_handle_at_0x08.known_value(), std::optional<std::uint32_t>(choice)) << what;
      }
    }
  }
}

// Every capture operation's refusal, with whether it had changed the world.
TEST(CaptureRefusals, EachOperationNamesWhatStoppedIt) {
  struct Case {
    const char* what;
    std::function<std::optional<CaptureBlock>(CaptorWorld&)> run;
    const char* expected;
    std::size_t custody_calls;
  };
  const auto as_block = [](const auto& result) -> std::optional<CaptureBlock> {
    if (result) return std::nullopt;
    return result.error();
  };
  const auto root = [as_block](CaptorWorld& w) { return as_block(execute_capture_root(w.store, CAPTOR, false, w.host(), w.kinds)); };
  const auto held = [as_block](CaptorWorld& w) { return as_block(held_child(w.store, CAPTOR, w.kinds)); };
  const auto pose = [as_block](CaptorWorld& w) { return as_block(update_carried_pose(w.store, CAPTOR, w.kinds)); };
  const auto attach = [as_block](CaptorWorld& w) {
    return as_block(attach_capture_child(w.store, CAPTOR, CHILD, w.host(), w.kinds));
  };
  const Case CASES[] = {
      {"attach to a captor that holds someone", [&](CaptorWorld& w) { w.hold(); return attach(w); },
       "capture free row custody", 0},
      {"attach a person that is not live", [&](CaptorWorld& w) { w.child().live = 0; return attach(w); },
       "capture child allocation", 0},
      {"attach a person", [&](CaptorWorld& w) { return attach(w); }, "ok", 1},
      {"a type-128 captor's standard death",
       [&](CaptorWorld& w) {
         w.captor().entity_type = 128;
         w.store.type_metadata.resize(129);
         native_ground_actor::live::NativeGroundFrameSteps steps;
         return as_block(publish_native_captor_standard_death(w.store, CAPTOR, w.host(), steps, w.kinds));
       },
       "class63 captor death is the class49 terminal's", 0},
      {"nothing with the captor's id", [&](CaptorWorld& w) { w.store.remove_live_entity_ids(std::array{CAPTOR}); return root(w); },
       "capture allocation unavailable", 0},
      {"a person as the captor", [&](CaptorWorld& w) { w.captor().entity_type = 9; return root(w); },
       "capture native allocation", 0},
      {"an unresolved axis",
       [&](CaptorWorld& w) {
         w.captor().actor_common_axis = {};
         return root(w);
       },
       "capture axis storage", 0},
      {"a type without its axis",
       [&](CaptorWorld& w) {
         w.store.type_metadata[CAPTOR_TYPE].initializer.reset();
         return root(w);
       },
       "capture filter metadata", 0},
      {"a root without a row", [&](CaptorWorld& w) { return root(w); }, "capture row callback custody (committed)", 0},
      {"a row of another kind",
       [&](CaptorWorld& w) {
         w.hold();
         w.captor().capture_row->profile = 0;
         return held(w);
       },
       "capture row profile", 0},
      {"a person whose carrier changed",
       [&](CaptorWorld& w) {
         w.hold();
         w.child().carrier_id = 12;
         return held(w);
       },
       "capture relation allocation changed", 0},
      {"a popped row of another store",
       [&](CaptorWorld& w) {
         w.pop();
         w.store.lease_high_word += 1;
         return held(w);
       },
       "capture popped allocation changed", 0},
      {"a custody that refuses the release",
       [&](CaptorWorld& w) {
         w.hold();
         w.custody.refuses = Kind::Release;
         return root(w);
       },
       "capture person release (committed)", 1},
      {"a delivery without a person",
       [&](CaptorWorld& w) {
         w.pop();
         w.beacon(9, 0x6400, 0x6400, 0);
         w.store.find_entity(9)->capability_flags = 0x10;
         return as_block(execute_capture_delivery(w.store, CAPTOR, 9, w.host(), w.kinds));
       },
       "18590 requires its actual captured row (committed)", 0},
      {"an unknown dead bit",
       [&](CaptorWorld& w) {
         w.pop();
         w.captor().state_flags.known_mask &= ~DEAD;
         return root(w);
       },
       "capture root state (committed)", 0},
      {"a family that cannot choose",
       [&](CaptorWorld& w) {
         w.pop();
         testkit::captor_kind_script().reselect_succeeds = false;
         return root(w);
       },
       "capture living root selection (committed)", 0},
      {"a holding row with an empty list",
       [&](CaptorWorld& w) {
         w.hold();
         w.listed().clear();
         return pose(w);
       },
       "Sub-J row custody", 0},
      {"a person whose row flag is unknown",
       [&](CaptorWorld& w) {
         w.hold();
         w.child().state_flags.known_mask &= ~ROW_OFFSET;
         w.child().state_flags.value &= ~ROW_OFFSET;
         return pose(w);
       },
       "capture child offset state", 0},
      {"a captor without its basis",
       [&](CaptorWorld& w) {
         w.hold();
         w.child().state_flags.commit(ROW_OFFSET, ROW_OFFSET);
         return pose(w);
       },
       "Sub-J parent basis", 0},
      {"a pop of another person",
       [&](CaptorWorld& w) {
         w.hold();
         w.listed() = {12};
         return as_block(pop_child(w.store, CAPTOR, CHILD));
       },
       "capture pop changed", 0},
  };
  for (const Case& c : CASES) {
    CaptorWorld w;
    EXPECT_EQ(text(c.run(w)), c.expected) << c.what;
    EXPECT_EQ(w.custody.mutations.size(), c.custody_calls) << c.what;
  }
}

// Whether a dying person still hangs on its parent: a dead person its parent
// still lists is held there; once the parent let it go it is due for
// release; every other shape of the relation is refused by name.
TEST(CorpseRelation, TellsHeldFromDueForRelease) {
  struct Case {
    const char* what;
    std::function<void(CaptorWorld&)> shape;
    const char* expected;
  };
  const auto dead = [](CaptorWorld& w) { w.child().state_flags.commit(DEAD, DEAD); };
  const auto popped = [dead](CaptorWorld& w) {
    w.hold();
    w.listed().clear();
    dead(w);
    w.child().behavior_context = w.captor().behavior_context;
  };
  const Case CASES[] = {
      {"a person on its own", [](CaptorWorld&) {}, "Unattached"},
      {"a dead person still listed", [dead](CaptorWorld& w) { w.hold(); dead(w); }, "HeldOnSubJ"},
      {"a dead person let go", popped, "ReleaseDue"},
      {"a living person let go",
       [popped](CaptorWorld& w) {
         popped(w);
         w.child().state_flags.commit(DEAD, 0);
       },
       "corpse null release callback"},
      {"a dead person let go without a behaviour",
       [popped](CaptorWorld& w) {
         popped(w);
         w.child().behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       "corpse release context"},
      {"its relation bit unknown",
       [](CaptorWorld& w) {
         w.child().state_flags.known_mask &= ~PARENT;
         w.child().state_flags.value &= ~PARENT;
       },
       "corpse relation state"},
      {"a carrier without the bit", [](CaptorWorld& w) { w.child().carrier_id = CAPTOR; }, "corpse backlink without relation bit"},
      {"the bit without a carrier", [](CaptorWorld& w) { w.child().state_flags.commit(PARENT, PARENT); },
       "corpse parent handle"},
      {"a parent gone",
       [](CaptorWorld& w) {
         w.hold();
         w.store.remove_live_entity_ids(std::array{CAPTOR});
       },
       "missing-parent180F0"},
      {"a peer's parent",
       [](CaptorWorld& w) {
         w.hold();
         w.captor().state_flags.commit(0x80000000u, 0x80000000u);
       },
       "corpse remote parent"},
      {"a parent without its row",
       [](CaptorWorld& w) {
         w.hold();
         w.captor().sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
       },
       "corpse parent Sub-J"},
  };
  for (const Case& c : CASES) {
    CaptorWorld w;
    w.carrying(ct::PURSUE_STYLE, CHILD);
    c.shape(w);
    const entity::Entity before = *w.store.find_entity(CHILD);
    const auto relation = prepare_native_corpse_relation(w.store, CHILD);
    const char* names[] = {"Unattached", "HeldOnSubJ", "ReleaseDue"};
    const std::string got = relation ? names[static_cast<int>(*relation)] : std::string(relation.error().reason);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_TRUE(*w.store.find_entity(CHILD) == before) << c.what << ": nothing changed";
  }
}

}  // namespace qel_game::native_actor_capture::capture_root_test
