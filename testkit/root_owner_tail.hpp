#pragma once

// A person's frame under one of its root owners whose outer tail first has
// no level records to start with, then has them. Header only.

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace testkit
