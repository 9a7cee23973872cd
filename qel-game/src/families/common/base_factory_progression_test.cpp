#include "qel_game/families/common/base_factory_progression.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qel_game::base_factory_progression::base_factory_progression_test {

namespace {

// The codes of a whole long-form death: a light stage, densities rising every
// two stages (1, 1, 2, 2, ..., 14, 14, 15), one full stage.
std::vector<std::int32_t> whole_long_death() {
  std::vector<std::int32_t> codes{25};
  for (std::int32_t k = 1; k <= 29; ++k) codes.push_back((k + 1) / 2);
  codes.push_back(EVERY_POINT_FIRES);
  return codes;
}

TEST(ProgressiveDeath, AdvanceTable) {
  struct Case {
    const char* name;
    std::int32_t clock;
    std::uint8_t flags;
    std::int32_t step;
    std::vector<std::int32_t> codes;
    std::int32_t after;
    bool finished;
  };
  const Case cases[] = {
      {"no death", 0, 0, 3'300'000, {}, 0, false},
      {"spent", -1, 0, 3'300'000, {}, -1, false},
      {"spent short form", -1, SHORT_FORM_FLAG, 500'000, {}, -1, false},
      {"inside the first stage", 1, 0, 99'998, {}, 99'999, false},
      {"onto the first boundary", 99'999, 0, 1, {25}, 100'000, false},
      {"inside the second stage", 100'000, 0, 99'999, {}, 199'999, false},
      {"stages 1 and 2", 150'000, 0, 200'000, {1, 1}, 350'000, false},
      {"stages 28 to 30", 2'850'000, 0, 300'000, {14, 15, 65536}, 3'150'000, false},
      {"the whole death at once", 1, 0, 3'300'000, whole_long_death(), -1, true},
      {"the end keeps the stage before it", 3'050'000, 0, 200'000, {65536}, -1, true},
      {"the end alone", 3'150'000, 0, 100'000, {}, -1, true},
      {"past the end", 3'250'000, 0, 200'000, {65536, 65536}, 3'450'000, false},
      {"other flag bits kept", 99'999, 0x41, 1, {25}, 100'000, false},
      {"short form: the light stage", 50'000, SHORT_FORM_FLAG, 60'000, {25}, 110'000, false},
      {"short form: nothing more before its end", 110'000, SHORT_FORM_FLAG, 89'999, {}, 199'999, false},
      {"short form: the end, no code", 110'000, SHORT_FORM_FLAG, 90'000, {}, -1, true},
      {"short form: its end from the first stage", 50'000, SHORT_FORM_FLAG, 150'000, {25}, -1, true},
      {"short form: crossing 200,000 from past the first stage", 150'000, SHORT_FORM_FLAG, 60'000, {}, -1, true},
      {"a step that wraps", std::numeric_limits<std::int32_t>::max(), 0, 1, {}, std::numeric_limits<std::int32_t>::min(),
       false},
  };
  for (const Case& c : cases) {
    const auto state = ProgressiveDeathState::advance(c.clock, c.flags, c.step);
    EXPECT_EQ(state.stage_codes, c.codes) << c.name;
    EXPECT_EQ(state.elapsed_micros_raw, c.after) << c.name;
    EXPECT_EQ(state.finished, c.finished) << c.name;
    EXPECT_EQ(state.flags, c.flags) << c.name;
  }
  EXPECT_EQ(whole_long_death().size(), 31u);
}

TEST(ProgressiveDeath, FrameByFrameGivesTheSameCodesAsOneStep) {
  for (const std::uint8_t flags : {std::uint8_t{0}, SHORT_FORM_FLAG}) {
    std::vector<std::int32_t> codes;
    std::int32_t clock = 1;
    int frames = 0;
    bool finished = false;
    while (!finished && frames < 1000) {
      auto state = ProgressiveDeathState::advance(clock, flags, 20'000);
      codes.insert(codes.end(), state.stage_codes.begin(), state.stage_codes.end());
      clock = state.elapsed_micros_raw;
      finished = state.finished;
      ++frames;
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(clock, SPENT_CLOCK);
    if (flags == 0) {
      EXPECT_EQ(codes, whole_long_death());
      EXPECT_EQ(frames, 160) << "the clock reaches 3,200,000 µs";
    } else {
      EXPECT_EQ(codes, std::vector<std::int32_t>{25});
      EXPECT_EQ(frames, 10) << "the clock reaches 200,000 µs";
    }
  }
}

}  // namespace

}  // namespace qel_game::base_factory_progression::base_factory_progression_test
