// Held features are told once per text, and the set of texts is bounded.
#include "qel_game/network_play/held_reports.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace qel_game::network_play::held_reports_test {
namespace {

TEST(HeldReports, OnceEachAndAtMost256Texts) {
  // The set outlives a single test, so texts left by another one would silence a report or shift
  // the counts.
  forget_held_reports();
  testing::internal::CaptureStderr();
  report_held("a test feature");
  report_held("a test feature");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Network: a test feature is held\n");

  testing::internal::CaptureStderr();
  // One text is held already, so 255 fillers, 0 to 254, bring the set to 256.
  for (int i = 0; held_report_count() < MAX_HELD_REPORTS; ++i) report_held(fmt::format("a filler {}", i));
  (void)testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  report_held("a text past the bound");
  // Silence here depends on verbose mode being off.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(held_report_count(), MAX_HELD_REPORTS);
  forget_held_reports();
  EXPECT_EQ(held_report_count(), 0u);
}

}  // namespace
}  // namespace qel_game::network_play::held_reports_test
