/*
 * Checks that a fatal stop hands its message and source place to the installed hook and then
 * throws, and that with no hook it only throws. The hook copies what it gets into one shared
 * record, which the test clears first and reads after each stop.
 */
#include "qel_core/fatal.hpp"

#include <gtest/gtest.h>

#include <source_location>
#include <string>

#include "qel_core/fatal_hook.hpp"

namespace qel_core::fatal_test {
namespace {

struct Seen {
  std::string message;
  std::source_location where;
  int calls = 0;
};
Seen seen;

void remember_stop(std::string_view message, std::source_location where) {
  seen.message = message;
  seen.where = where;
  ++seen.calls;
}

// Must stay directly above the stop: the number is this line's plus one, so a line put between
// them breaks the check.
constexpr unsigned STOP_LINE = __LINE__ + 1;
void stop_here() { fatal_stop("a slot must hold an owned wrapper"); }

// A checking helper passes its caller's place on.
void check(bool holds, std::source_location where = std::source_location::current()) {
  if (!holds) fatal_stop("checked", where);
}

TEST(FatalStop, RunsTheHookWithTheStopsPlaceBeforeItThrows) {
  seen = {};
  set_fatal_hook(&remember_stop);
  EXPECT_THROW(stop_here(), FatalStop);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.message, "a slot must hold an owned wrapper");
  // The place is the line that stopped.
  EXPECT_TRUE(std::string_view(seen.where.file_name()).ends_with("fatal_test.cpp")) << seen.where.file_name();
  EXPECT_EQ(seen.where.line(), STOP_LINE);
  EXPECT_GT(seen.where.column(), 0u);

  // The default argument is evaluated at the call, so the place expected is the next line, not the
  // one inside `check`.
  const unsigned check_line = __LINE__ + 1;
  EXPECT_THROW(check(false), FatalStop);
  EXPECT_EQ(seen.message, "checked");
  EXPECT_EQ(seen.where.line(), check_line);
  EXPECT_EQ(seen.calls, 2);

  // Without a hook the stop only throws.
  set_fatal_hook(nullptr);
  EXPECT_THROW(fatal_stop("second"), FatalStop);
  EXPECT_EQ(seen.calls, 2);
}

}  // namespace
}  // namespace qel_core::fatal_test
