/*
 * Feeds a table of event and pad combinations to gameplay_interruption and checks the result of
 * each, including the rows where two reasons compete.
 */
#include "qel_game/flow/gameplay_interruption.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::gameplay_interruption_test {
namespace {

using I = GameplayInterruption;
using W = WindowInput;

struct Case {
  const char* name;
  bool leave;
  std::vector<WindowInput> events;
  std::vector<PadAction> pads;
  I expected;
};

TEST(GameplayInterruption, QuitThenLeaveThenKeysThenPad) {
  // The pad entry {0, 4} holds the pause number in its second field, which shows that only the
  // kind is compared. In the first quit row Escape comes before the quit, so a plain first-match
  // scan would fail.
  const std::vector<Case> cases = {
      {"nothing", false, {}, {}, I::None},
      {"escape", false, {{W::KeyDown{27}}}, {}, I::Pause},
      {"p", false, {{W::KeyDown{112}}}, {}, I::Pause},
      {"capital P is not a key code of its own", false, {{W::KeyDown{80}}}, {}, I::None},
      {"a release of escape", false, {{W::KeyUp{27}}}, {}, I::None},
      {"pad pause", false, {}, {{4, 0}}, I::Pause},
      {"other pad actions", false, {}, {{3, 0}, {6, 0}, {0, 4}}, I::None},
      {"quit wins over the pause key", false, {{W::KeyDown{27}}, {W::Quit{}}}, {}, I::Quit},
      {"quit wins over the leave request", true, {{W::Quit{}}}, {}, I::Quit},
      {"the leave request wins over the keys", true, {{W::KeyDown{27}}}, {{4, 0}}, I::Leave},
  };
  for (const Case& c : cases) EXPECT_EQ(gameplay_interruption(c.leave, c.events, c.pads), c.expected) << c.name;
}

}  // namespace
}  // namespace qel_game::gameplay_interruption_test
