#pragma once

// The launcher window as the start-up builds it, over the scripted window
// layer: an executable in a folder of its own, a small banner, a clock the
// test moves and a validation the test decides. Header only: it is used by
// tests that link qel_game.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "qel_game/launcher/header_animation/header_animation.hpp"
#include "qel_game/launcher/native/window_state.hpp"
#include "testkit/launcher_doubles.hpp"
#include "testkit/png_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace testkit {

namespace launcher_native = qel_game::launcher::native;
using qel_game::setup::validation::IssueSeverity;
using qel_game::setup::validation::ValidationReport;

// A banner of four 2 x 2 frames, each frame 20 ms.
inline qel_game::launcher::header_animation::HeaderAnimation small_banner() {
  std::vector<std::uint8_t> palette, pixels;
  for (std::uint8_t k = 0; k < 16; ++k) {
    palette.insert(palette.end(), {k, k, k});
    pixels.push_back(k);
  }
  auto decoded = qel_game::launcher::header_animation::HeaderAnimation::decode_from(
      R"({"frame_width": 2, "frame_height": 2, "frame_count": 4, "columns": 2, "frame_micros": 20000})",
      PngWriter(4, 4).palette(palette).pixels(pixels).bytes());
  EXPECT_TRUE(decoded) << decoded.error();
  return std::move(*decoded);
}

// A report of `root` that checked `overlays` overlays, with all ten tracks.
inline ValidationReport report_of(const std::filesystem::path& root, std::uint64_t overlays = 212) {
  ValidationReport r;
  r.root = root;
  r.checked_overlays = overlays;
  r.music.directory = root / "cdaudio";
  for (std::size_t i = 0; i < r.music.tracks.size(); ++i) {
    r.music.tracks[i].number = static_cast<std::uint8_t>(2 + i);
    r.music.tracks[i].path = root / "cdaudio" / ("track" + std::to_string(2 + i) + ".wav");
  }
  return r;
}

class LauncherWindowFixture : public ::testing::Test {
 protected:
  LauncherWindowFixture() {
    std::filesystem::create_directories(game);
    write_text(game / "qel-game", "#!/bin/sh\n");
    request.state_path = dir / "state" / "launcher.json";
    request.executable = game / "qel-game";
    request.executable_folder = game;
  }

  // The window, its controls made, timers running; no verification started.
  launcher_native::WindowState& open(double scale = 1) {
    host = std::make_unique<launcher_native::WindowHost>(launcher_native::WindowState(
        request, small_banner(), ui, [this] { return now; },
        [this](const std::filesystem::path& folder) { return validate(folder); }));
    launcher_native::WindowState& s = host->state;
    s.scale = scale;
    auto window = ui.create_window({"QEL", launcher_native::layout_pixels(660, scale),
                                    launcher_native::layout_pixels(503, scale), 0, &host->main_procedure});
    EXPECT_TRUE(window);
    s.main_window = *window;
    s.create_main_controls();
    ui.start_timer(s.main_window, launcher_native::kWorkerTimer, launcher_native::kWorkerTimerMs);
    ui.start_timer(s.main_window, launcher_native::kBannerTimer, launcher_native::kBannerTimerMs);
    return s;
  }

  launcher_native::WindowState& state() { return host->state; }
  WindowId main() const { return host->state.main_window; }
  const ScriptedUi::Control& control(qel_game::launcher::ControlId id) const { return ui.controls.at(id); }
  bool enabled(qel_game::launcher::ControlId id) const { return ui.controls.at(id).enabled; }
  std::string text(qel_game::launcher::ControlId id) const { return ui.controls.at(id).plan.text; }
  bool open_now() const { return ui.window_exists(host->state.main_window); }

  // Delivers timer 1 until `done` holds or the worker has had ten seconds.
  template <class Done>
  void tick_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      if (!open_now()) break;
      ui.fire(main(), launcher_native::kWorkerTimer);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done()) << "the window never got there";
  }
  // Ticks until the running worker's last event has been handled.
  void until_idle() {
    tick_until([this] { return !host->state.busy; });
  }

  TempDir dir;
  std::filesystem::path game = dir / "game";
  qel_game::launcher::LauncherRequest request;
  ScriptedUi ui;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  std::function<ValidationReport(const std::filesystem::path&)> validate = [](const std::filesystem::path& folder) {
    return report_of(folder);
  };
  std::unique_ptr<launcher_native::WindowHost> host;
};

}  // namespace testkit
