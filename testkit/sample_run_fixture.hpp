#pragma once

// A run set up on the sample installation, hidden, on the software renderer,
// with a fixed 20 ms step and a fake clock: the run's own services over real
// data, for tests of what the states' handlers do to the run.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "qel_game/main/run_setup.hpp"
#include "testkit/doubles/loop.hpp"
#include "testkit/sample_installation.hpp"

namespace qel_game::testing_fixture {

inline std::unique_ptr<RunContext> sample_run(const std::filesystem::path& scratch,
                                              std::optional<std::uint32_t> new_game_after_ticks = std::nullopt) {
  RunRequest r;
  r.data_dir = testkit::sample_installation(QEL_SAMPLE_TOOL);
  r.renderer = "software";
  r.skip_intro = true;
  r.registry.emplace(scratch / "registry.json");
  r.probe.settings = scratch / "settings";
  r.probe.hidden = true;
  r.probe.fixed_step_us = 20000;
  r.probe.new_game_after_ticks = new_game_after_ticks;
  r.hooks.clock = std::make_shared<testkit::FakeClock>();
  auto run = set_up_run(std::move(r));
  EXPECT_TRUE(run) << run.error();
  if (!run) return nullptr;
  return std::move(*run);
}

}  // namespace qel_game::testing_fixture
