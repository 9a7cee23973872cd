#pragma once

// A person's owner ticked where its holder keeps it, beside the same owner
// handed in and back each frame: the two must go on alike, frame after frame.

#include <gtest/gtest.h>

#include <utility>

namespace testkit {

// `frames` frames of `handed` ticked by `tick_handed` (it takes the owner and
// answers with the owner to go on with and the outcome) beside `kept` ticked
// in place by `tick_held` (it answers whether the owner is kept, and the
// outcome). Each frame both keep their owner, say the same, hold equal
// owners, and `same_actor()` holds. `advanced` counts the frames whose
// outcome is `advanced_kind`.
template <class Owner, class TickHanded, class TickHeld, class SameActor, class Kind>
void expect_held_ticks_go_as_handed(Owner& handed, Owner& kept, TickHanded&& tick_handed, TickHeld&& tick_held,
                                    SameActor&& same_actor, Kind advanced_kind, int& advanced, int frames = 300) {
  for (int frame = 0; frame < frames; ++frame) {
    SCOPED_TRACE(frame);
    auto t = tick_handed(std::as_const(handed));
    const auto step = tick_held(kept);
    ASSERT_TRUE(t.owner);
    ASSERT_TRUE(step.kept);
    ASSERT_TRUE(step.outcome == t.outcome);
    if (t.outcome.kind == advanced_kind) ++advanced;
    handed = std::move(*t.owner);
    ASSERT_TRUE(kept == handed);
    ASSERT_TRUE(same_actor());
  }
}

}  // namespace testkit
