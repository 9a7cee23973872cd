/*
 * Checks the once-only rule by capturing standard error around repeated calls and comparing the
 * whole text, so an extra, missing or reordered line fails. The emitter reports share one memory
 * for the process, while the collision and captor pair reports remember in a set that the test
 * hands in and can empty or replace.
 */
#include "qel_game/diagnostics/diagnostic_reports.hpp"

#include <gtest/gtest.h>

namespace qel_game::diagnostic_reports::diagnostic_reports_test {
namespace {

namespace efb = actor_emitter_external_frame;

TEST(DiagnosticReports, EmitterBoundaryOncePerModelAndBoundary) {
  EXPECT_EQ(debug_form(efb::NegativeSelector{-2}), "NegativeSelector(-2)");
  EXPECT_EQ(debug_form(efb::UnownedSourceSlot{17}), "UnownedSourceSlot(17)");
  EXPECT_EQ(debug_form(efb::UnownedCurrentNode{}), "UnownedCurrentNode");

  // The three distinct pairs used here must not have been reported earlier in the same process, or
  // their lines would be missing from the capture.
  testing::internal::CaptureStderr();
  report_actor_emitter_boundary(7, 3, efb::UnownedSourceSlot{5});
  report_actor_emitter_boundary(8, 3, efb::UnownedSourceSlot{5});  // the same model and boundary
  report_actor_emitter_boundary(7, 4, efb::UnownedSourceSlot{5});
  report_actor_emitter_boundary(7, 3, efb::UnownedCurrentNode{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Entity 7 model3 Sub-E selector suppressed: UnownedSourceSlot(5)\n"
            "Entity 7 model4 Sub-E selector suppressed: UnownedSourceSlot(5)\n"
            "Entity 7 model3 Sub-E selector suppressed: UnownedCurrentNode\n");
}

TEST(DiagnosticReports, UnresolvedCollisionOncePerLevel) {
  std::set<std::uint32_t> reported;
  testing::internal::CaptureStderr();
  // Ten calls with one set give a single line; only the emptied set lets entity 12 through a
  // second time.
  for (int frame = 0; frame < 10; ++frame) report_unresolved_particle_collision(12, reported);
  reported.clear();  // the next level
  report_unresolved_particle_collision(12, reported);
  const std::string line =
      "Particle collision excluded entity 12: actor eligibility is unresolved; traversal continues for other "
      "candidates\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
}

TEST(DiagnosticReports, ActivePairStops) {
  // The middle stage holds no block and prints nothing, so this visit gives two lines, Held and
  // Full. The unnamed visit has a block but no types to name, and stays silent.
  const CaptorPairVisit named{{{{9, 30}}}, {{"Held"}, {std::nullopt}, {"Full"}}};
  const CaptorPairVisit unnamed{std::nullopt, {{"Unseen"}}};
  struct Case {
    const char* what;
    CaptorPairOutcome outcome;
    std::string printed;
  };
  const Case cases[] = {
      {"ineligible", {CaptorPairOutcome::IneligibleFilteredOut{}}, ""},
      {"two visits, the same blocks",
       {CaptorPairOutcome::Resolved{{named, unnamed, named}}},
       "Active pair Type9 x Type30 stopped during its visit: Held\n"
       "Active pair Type9 x Type30 stopped during its visit: Full\n"},
      {"blocked",
       {CaptorPairOutcome::Blocked{"NoRoom", 1, {named}}},
       "Active pair Type9 x Type30 stopped during its visit: Held\n"
       "Active pair Type9 x Type30 stopped during its visit: Full\n"
       "Active pair Type9 x Type30 stopped before its visit: NoRoom\n"},
      {"blocked, its last visit unnamed", {CaptorPairOutcome::Blocked{"NoRoom", 0, {unnamed}}}, ""},
  };
  for (const auto& c : cases) {
    std::set<std::string> reported;
    testing::internal::CaptureStderr();
    report_active_pair_stops(c.outcome, reported);
    // The set already holds each text of the first call, so the capture must equal one call's
    // output.
    report_active_pair_stops(c.outcome, reported);  // nothing new
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::diagnostic_reports::diagnostic_reports_test
