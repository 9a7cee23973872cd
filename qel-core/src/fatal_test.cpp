#include "qel_core/fatal_hook.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qel_core/fatal.hpp"

namespace qel_core {
namespace {

struct Seen {
  std::string message;
  const void* caller = nullptr;
  int calls = 0;
};
Seen seen;

void remember_stop(std::string_view message, const void* caller) {
  seen.message = message;
  seen.caller = caller;
  ++seen.calls;
}

[[gnu::noinline]] void stop_here() { fatal_stop("a slot must hold an owned wrapper"); }

TEST(FatalStop, RunsTheHookWithTheStopsPlaceBeforeItThrows) {
  seen = {};
  set_fatal_hook(&remember_stop);
  EXPECT_THROW(stop_here(), FatalStop);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.message, "a slot must hold an owned wrapper");
  // The place lies in the function that stopped, a little after its start.
  const auto start = reinterpret_cast<std::uintptr_t>(&stop_here);
  const auto place = reinterpret_cast<std::uintptr_t>(seen.caller);
  EXPECT_GT(place, start);
  EXPECT_LT(place, start + 4096);

  // Without a hook the stop only throws.
  set_fatal_hook(nullptr);
  EXPECT_THROW(fatal_stop("second"), FatalStop);
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
}  // namespace qel_core
