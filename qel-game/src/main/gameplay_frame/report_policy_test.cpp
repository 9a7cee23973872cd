/*
 * Checks which report lines get through a policy and which are held back. Each test makes a
 * Printed, takes from it a policy whose sink appends to that object's own list, drives the policy
 * and then compares return values or the collected lines. Nothing here goes to standard error,
 * because each policy is built with the constructor that takes a sink.
 */
#include "qel_game/main/gameplay_frame/report_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_game::gameplay_frame::report_policy_test {
namespace {

// The sink captures this object's address, so a Printed must stay in place and outlive the policy
// it made. The tests declare it before the policy, which is therefore destroyed first.
struct Printed {
  std::vector<std::string> lines;
  ReportPolicy policy(bool verbose) {
    return ReportPolicy([this](std::string_view line) { lines.emplace_back(line); }, verbose);
  }
};

TEST(ReportPolicy, VerboseLinesNeedTheOption) {
  for (bool verbose : {false, true}) {
    Printed printed;
    auto policy = printed.policy(verbose);
    policy.verbose_line("v");
    policy.always("a");
    EXPECT_EQ(printed.lines, (verbose ? std::vector<std::string>{"v", "a"} : std::vector<std::string>{"a"}));
  }
}

// One latched line silences its whole class, and only its class.
TEST(ReportPolicy, LatchesHoldPerClassUntilTheirReset) {
  struct Case {
    const char* name;
    void (*reset)(ReportPolicy&);
    bool scheduler_stop_cleared;
    bool other_classes_cleared;
  };
  const Case cases[] = {
      {"no reset", [](ReportPolicy&) {}, false, false},
      {"level loaded", [](ReportPolicy& p) { p.level_loaded(); }, true, true},
      {"front end", [](ReportPolicy& p) { p.front_end(); }, true, false},
  };
  for (const Case& c : cases) {
    Printed printed;
    auto policy = printed.policy(false);
    // The second line has another text and is still refused, since a latch belongs to the class
    // and not to the wording.
    EXPECT_TRUE(policy.latched(LatchClass::SchedulerStop, "stop 1"));
    EXPECT_FALSE(policy.latched(LatchClass::SchedulerStop, "stop 2"));
    EXPECT_TRUE(policy.latched(LatchClass::PowerUpContact, "power 1"));
    EXPECT_TRUE(policy.latched(LatchClass::FactoryPairWalker, "pair 1"));
    c.reset(policy);
    // This call probes the latch and would set it again. After front_end the scheduler stop prints
    // once more while the power-up line stays silent.
    EXPECT_EQ(policy.latched(LatchClass::SchedulerStop, "stop 3"), c.scheduler_stop_cleared) << c.name;
    EXPECT_EQ(policy.latched(LatchClass::PowerUpContact, "power 2"), c.other_classes_cleared) << c.name;
    // No earlier call used this class, so its first line prints whichever reset ran, and the
    // second must then be refused.
    EXPECT_FALSE(policy.latched(LatchClass::MainBaseConversion, "conversion") &&
                 policy.latched(LatchClass::MainBaseConversion, "conversion again"))
        << c.name;
  }
}

TEST(ReportPolicy, DeDuplicatedLinesByEntityAndByText) {
  Printed printed;
  auto policy = printed.policy(false);
  EXPECT_TRUE(policy.once_per_entity(7, "seven"));
  EXPECT_FALSE(policy.once_per_entity(7, "seven, other text"));
  EXPECT_TRUE(policy.once_per_entity(8, "eight"));
  EXPECT_TRUE(policy.once_per_text("block"));
  EXPECT_FALSE(policy.once_per_text("block"));

  // This empties the entity set, so 7 prints again and is entered anew; that entry is what gives
  // the following level_loaded something to clear.
  policy.front_end();
  EXPECT_TRUE(policy.once_per_entity(7, "seven again"));
  policy.level_loaded();
  EXPECT_TRUE(policy.once_per_entity(7, "seven once more"));
  // The texts are kept for the whole run.
  EXPECT_FALSE(policy.once_per_text("block"));
  // Eight calls were made and five printed; the refused ones must leave no trace in the sink.
  EXPECT_EQ(printed.lines, (std::vector<std::string>{"seven", "eight", "block", "seven again", "seven once more"}));
}

}  // namespace
}  // namespace qel_game::gameplay_frame::report_policy_test
