/*
 * Checks that repeats are dropped both inside one call and across calls on the same object, with
 * the order of new notes kept.
 */
#include "qel_game/hits/playing_hits/held_notes.hpp"

#include <gtest/gtest.h>

namespace qel_game::playing_hits::held_notes_test {
namespace {

TEST(HeldNotes, EachDistinctNoteIsToldOnce) {
  HeldNotes held;
  EXPECT_EQ(
      held.report_held({"a hit on a peer's Type14 copy's hit hook (a separate port per class)", "x", "x"}),
      (std::vector<std::string>{"Network: a hit on a peer's Type14 copy's hit hook (a separate port per class) is held",
                                "Network: x is held"}));
  // The set outlives the first call, so x stays silent here and y alone gives a line.
  EXPECT_EQ(held.report_held({"x", "y"}), std::vector<std::string>{"Network: y is held"});
}

}  // namespace
}  // namespace qel_game::playing_hits::held_notes_test
