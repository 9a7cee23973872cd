#pragma once

// A person's frame under one of its root owners whose outer tail first has
// no level records to start with, then has them; the frame in which a root
// owner hands its person on to the next root's owner. Header only.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qel_formats/world_random.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"

namespace testkit {

// `p` holds the person's world `w`, its store, its owner, its tail's world
// `tail` and `person()`; `tick(owner, store, frame, random)` runs the owner's
// frame. Without the level's records the tail cannot start: the frame's basis
// stands published, its outcome is held and the owner blocks for the terrain,
// its tail unobserved and the person not committed by it. With them the tail
// starts again and runs in full: the owner transaction commits the person
// (its drag and ground snap mark the state word) and the outcome the frame
// held is reported.
template <class Fixture, class Tick>
void expect_tail_waits_for_the_level(std::string_view root, Fixture& p, Tick tick) {
  constexpr std::uint32_t DRAG_AND_SNAP = 0x800000;
  using Frame = qel_game::ordinary_type9_wander_production::SchedulerFrameContext;
  const Frame bare{20000, {}, &p.w.terrain};
  const Frame full{20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
  qel_formats::world_random::WorldRandom random{3};
  auto first = tick(p.owner, p.store, bare, random);
  using Outcome = decltype(first.outcome);
  for (int frame = 0; frame < 8 && first.owner && first.outcome.kind == Outcome::Kind::SchedulerWaiting; ++frame) {
    first = tick(std::move(*first.owner), p.store, bare, random);
  }
  ASSERT_TRUE(first.owner) << root;
  EXPECT_EQ(first.outcome.kind, Outcome::Kind::Blocked) << root;
  EXPECT_EQ(first.outcome.block, decltype(first.outcome.block)::CurrentTerrainUnavailable) << root;
  EXPECT_NE(first.owner->outer_tail, qel_game::OrdinaryType9OuterTail::Observed) << root;
  EXPECT_EQ(p.person().state_flags.value & DRAG_AND_SNAP, 0u) << root;
  auto second = tick(std::move(*first.owner), p.store, full, random);
  ASSERT_TRUE(second.owner) << root;
  EXPECT_EQ(second.outcome.kind, Outcome::Kind::PostBasisTailPending) << root;
  EXPECT_EQ(second.owner->outer_tail, qel_game::OrdinaryType9OuterTail::Observed) << root;
  EXPECT_NE(p.person().state_flags.value & DRAG_AND_SNAP, 0u) << root;
}

// The frame in which the owner of `make()`'s world hands its person on to
// the next root's owner, found within `frames` (`tick()` runs one), or -1.
template <class Make>
int hand_on_frame(Make make, int frames) {
  auto world = make();
  for (int frame = 0; frame < frames; ++frame) {
    const auto ticked = world->tick();
    if (ticked.successor) return frame;
    if (!ticked.owner) break;
  }
  return -1;
}

// The frame in which the owner of `make()`'s world hands its person on to
// the next root's owner ends with the full tail of the handing owner's
// transaction. The world is played once to find that frame (within
// `frames`: `tick()` runs one), then again with the tail's ground (the
// world's `tail.raise_ground`) raised 8 height steps just before it: the
// tail snaps the person to that ground, and the frame reports the new root's
// `published` outcome with the person's successor authority.
template <class Make, class Kind>
void expect_hand_on_ends_with_the_full_tail(std::string_view path, Make make, Kind published, int frames) {
  constexpr std::int8_t RAISE_STEPS = 8;  // 256 raw units
  const int handing = hand_on_frame(make, frames);
  ASSERT_GE(handing, 0) << path << ": no frame handed the person on";
  auto world = make();
  for (int frame = 0; frame < handing; ++frame) world->tick();
  const auto height = [&] { return static_cast<std::int16_t>(world->person().position_raw() >> 16); };
  const std::int16_t before = height();
  world->tail.raise_ground(RAISE_STEPS);
  const auto ticked = world->tick();
  EXPECT_EQ(ticked.outcome.kind, published) << path << " block " << static_cast<int>(ticked.outcome.block)
                                            << " drop " << static_cast<int>(ticked.outcome.drop);
  EXPECT_FALSE(ticked.owner) << path;
  EXPECT_TRUE(ticked.successor) << path;
  EXPECT_GE(height(), before + 32 * RAISE_STEPS - 16) << path << ": the handing frame's tail did not snap the person";
}

// A hand-on whose frame's tail does not complete keeps the person with the
// handing owner until it does; `make`, `published` and `frames` as above.
// With no ground under the level the tail cannot start: the frame reports
// the tail's block and the owner stays with the next root's authority held;
// on the next tick the tail starts again, is refused again and writes
// nothing; once the ground is back (raised 8 height steps) it runs in full,
// snapping the person to it, and the person goes on under its next root's
// owner with `published`. With the person sunk under the tail's sea, its air
// run out and a looping sound on it, the tail waits on its refused death:
// every later tick reports that wait, leaves the person as the tail left it
// and hands nothing on.
template <class Make, class Kind>
void expect_hand_on_held_until_its_tail_completes(std::string_view path, Make make, Kind published, int frames) {
  constexpr std::int8_t RAISE_STEPS = 8;  // 256 raw units
  constexpr std::int16_t SEA = 0x4000;
  using Tag = qel_game::ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag;
  const int handing = hand_on_frame(make, frames);
  ASSERT_GE(handing, 0) << path << ": no frame handed the person on";
  {
    SCOPED_TRACE(std::string(path) + ": a tail that cannot start");
    auto world = make();
    for (int frame = 0; frame < handing; ++frame) world->tick();
    world->tail.lose_ground();
    std::optional<qel_game::entity::Entity> refused;
    for (int frame = 0; frame < 2; ++frame) {
      const auto held = world->tick();
      ASSERT_TRUE(held.owner) << frame << " drop " << static_cast<int>(held.outcome.drop);
      using Block = decltype(held.outcome.block);
      EXPECT_EQ(held.outcome.kind, Kind::Blocked) << frame;
      EXPECT_EQ(held.outcome.block, Block::CurrentTerrainUnavailable) << frame;
      EXPECT_FALSE(held.successor) << frame << ": handed on before its tail completed";
      EXPECT_TRUE(held.owner->handing_on) << frame;
      if (refused) {
        EXPECT_TRUE(world->person() == *refused) << "a refused tail wrote the person";
      }
      refused = world->person();
    }
    const auto height = [&] { return static_cast<std::int16_t>(world->person().position_raw() >> 16); };
    const std::int16_t before = height();
    world->tail.raise_ground(RAISE_STEPS);
    const auto handed = world->tick();
    EXPECT_EQ(handed.outcome.kind, published) << " block " << static_cast<int>(handed.outcome.block) << " drop "
                                              << static_cast<int>(handed.outcome.drop);
    EXPECT_FALSE(handed.owner);
    EXPECT_TRUE(handed.successor);
    EXPECT_GE(height(), before + 32 * RAISE_STEPS - 16) << "the tail did not run";
  }
  {
    SCOPED_TRACE(std::string(path) + ": a tail that waits on a refused death");
    auto world = make();
    for (int frame = 0; frame < handing; ++frame) world->tick();
    world->tail.flood(SEA);
    world->person().surface_timer = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(6000);
    world->person().looping_sound_attachment = 1;
    const auto first = world->tick();
    ASSERT_TRUE(first.owner) << " drop " << static_cast<int>(first.outcome.drop);
    using Block = decltype(first.outcome.block);
    EXPECT_EQ(first.outcome.block, Block::OuterLifecyclePending);
    EXPECT_FALSE(first.successor);
    EXPECT_TRUE(first.owner->handing_on);
    EXPECT_TRUE(first.owner->waiting_tail.custody && first.owner->waiting_tail.custody->tag == Tag::LifecyclePending);
    const qel_game::entity::Entity waited = world->person();
    for (int frame = 0; frame < 3; ++frame) {
      const auto again = world->tick();
      ASSERT_TRUE(again.owner) << frame;
      EXPECT_EQ(again.outcome.block, Block::OuterLifecyclePending) << frame;
      EXPECT_FALSE(again.successor) << frame;
      EXPECT_TRUE(world->person() == waited) << frame << ": the waiting tail ran again";
    }
  }
}

// A frame's tail that must wait stays the owner's and is resumed, not run
// again: `Fixture` is the owner's world as `expect_tail_waits_for_the_level`
// takes it, `tick` runs its frame. The person is sunk under the tail's sea.
// With its air run out and a looping sound on it, its standard death is
// refused: the owner blocks for it, keeps the waiting tail, and every later
// tick reports the same block and leaves the person as the tail left it
// (a tail run again would move it and count its air on). With its air
// running low and the level loaded without its descriptor, a bubble waits to
// be born: the person stays as it was until the level comes with its
// descriptor, then the bubble rises and the frame's tail completes.
template <class Fixture, class Tick>
void expect_waiting_tail_kept_and_resumed(std::string_view root, Tick tick) {
  using Frame = qel_game::ordinary_type9_wander_production::SchedulerFrameContext;
  using Runtime = qel_game::entity::RetailRuntimeValue<std::uint32_t>;
  using Tag = qel_game::ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag;
  constexpr std::int16_t SEA = 0x4000;
  // The first frame that gets past the scheduler's wait.
  const auto first_frame = [&](Fixture& p, qel_formats::world_random::WorldRandom& random) {
    const Frame full{20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
    auto ticked = tick(p.owner, p.store, full, random);
    using Outcome = decltype(ticked.outcome);
    for (int frame = 0; frame < 8 && ticked.owner && ticked.outcome.kind == Outcome::Kind::SchedulerWaiting; ++frame) {
      ticked = tick(std::move(*ticked.owner), p.store, full, random);
    }
    return ticked;
  };
  {
    SCOPED_TRACE(std::string(root) + ": a refused death");
    Fixture p;
    p.tail.flood(SEA);
    p.person().surface_timer = Runtime::known(6000);
    p.person().looping_sound_attachment = 1;
    qel_formats::world_random::WorldRandom random{3};
    auto first = first_frame(p, random);
    ASSERT_TRUE(first.owner);
    using Block = decltype(first.outcome.block);
    EXPECT_EQ(first.outcome.block, Block::OuterLifecyclePending);
    EXPECT_TRUE(first.owner->waiting_tail.custody && first.owner->waiting_tail.custody->tag == Tag::LifecyclePending);
    const qel_game::entity::Entity waited = p.person();
    const Frame full{20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
    auto owner = std::move(*first.owner);
    for (int frame = 0; frame < 3; ++frame) {
      auto again = tick(std::move(owner), p.store, full, random);
      ASSERT_TRUE(again.owner) << frame;
      EXPECT_EQ(again.outcome.block, Block::OuterLifecyclePending) << frame;
      EXPECT_TRUE(p.person() == waited) << frame << ": the waiting tail ran again";
      owner = std::move(*again.owner);
    }
  }
  {
    SCOPED_TRACE(std::string(root) + ": a bubble with no level to be born over");
    // Air running low opens the bubble gate for one draw in two: find a
    // generator state of the tail's world that opens it.
    std::uint32_t seed = 1;
    for (;; ++seed) {
      ASSERT_LT(seed, 64u) << "no gate opened";
      Fixture trial;
      trial.tail.flood(SEA, false);
      trial.person().surface_timer = Runtime::known(4900);
      trial.tail.fx.random.state = seed;
      qel_formats::world_random::WorldRandom random{3};
      const auto ticked = first_frame(trial, random);
      using Outcome = decltype(ticked.outcome);
      if (ticked.owner && ticked.outcome.kind == Outcome::Kind::Blocked &&
          ticked.outcome.block == decltype(ticked.outcome.block)::CurrentTerrainUnavailable) {
        break;
      }
    }
    Fixture p;
    p.tail.flood(SEA, false);
    p.person().surface_timer = Runtime::known(4900);
    p.tail.fx.random.state = seed;
    qel_formats::world_random::WorldRandom random{3};
    auto first = first_frame(p, random);
    ASSERT_TRUE(first.owner);
    using Block = decltype(first.outcome.block);
    using Outcome = decltype(first.outcome);
    EXPECT_EQ(first.outcome.block, Block::CurrentTerrainUnavailable);
    EXPECT_TRUE(first.owner->waiting_tail.custody &&
                first.owner->waiting_tail.custody->tag == Tag::AwaitingBubbleAllocator);
    const qel_game::entity::Entity waited = p.person();
    const auto particles = p.tail.fx.pool.live_count;
    const Frame full{20000, {}, &p.w.terrain, &p.tail.cache, &p.tail.fx};
    auto still = tick(std::move(*first.owner), p.store, full, random);
    ASSERT_TRUE(still.owner);
    EXPECT_EQ(still.outcome.block, Block::CurrentTerrainUnavailable);
    EXPECT_TRUE(p.person() == waited) << "the waiting tail ran again";
    EXPECT_EQ(p.tail.fx.pool.live_count, particles);
    p.tail.load();
    auto risen = tick(std::move(*still.owner), p.store, full, random);
    ASSERT_TRUE(risen.owner);
    EXPECT_EQ(risen.outcome.kind, Outcome::Kind::PostBasisTailPending);
    EXPECT_EQ(risen.owner->outer_tail, qel_game::OrdinaryType9OuterTail::Observed);
    EXPECT_FALSE(risen.owner->waiting_tail.custody);
    EXPECT_EQ(p.tail.fx.pool.live_count, particles + 1) << "the waiting bubble rose";
  }
}

}  // namespace testkit
