#pragma once

// A person's frame under one of its root owners whose outer tail first has
// no level records to start with, then has them; the frame in which a root
// owner hands its person on to the next root's owner. Header only.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "qel_formats/world_random.hpp"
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
// the next root's owner ends with the full tail of the handing owner's
// transaction. The world is played once to find that frame (within
// `frames`: `tick()` runs one), then again with the tail's ground (the
// world's `tail.raise_ground`) raised 8 height steps just before it: the
// tail snaps the person to that ground, and the frame reports the new root's
// `published` outcome with the person's successor authority.
template <class Make, class Kind>
void expect_hand_on_ends_with_the_full_tail(std::string_view path, Make make, Kind published, int frames) {
  constexpr std::int8_t RAISE_STEPS = 8;  // 256 raw units
  int handing = -1;
  {
    auto world = make();
    for (int frame = 0; frame < frames && handing < 0; ++frame) {
      const auto ticked = world->tick();
      if (ticked.successor) handing = frame;
      if (!ticked.owner) break;
    }
  }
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

}  // namespace testkit
