// A setting change carried through the run, over a renderer double and a
// double of the run's services that notes what was asked of it.
#include "qel_game/main/settings_application.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/doubles/audio.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/stub_renderer.hpp"

namespace qel_game::settings_application::settings_application_test {
namespace {

using qel_render::OverlayDepthPolicy;
using qel_render::UiSubmissionPolicy;
using qel_render::config::ArtDetail;
using qel_render::config::ImageScaling;
using qel_render::config::RendererChoice;
using qel_render::config::WindowMode;
using Log = std::vector<std::string>;

// Logs the requests in call order, so a test can compare a whole sequence at once. The two const
// queries leave no entry. The public fields decide each answer, and assigning a fresh
// ServicesDouble resets both the log and the answers.
class ServicesDouble final : public SettingsServices {
 public:
  Log log;
  // The fixture has its own DisplayModes, so this desktop size reaches it only when the sequence
  // reads the modes again.
  DisplayModes modes{Resolution{1920, 1080}, {{640, 480}, {800, 600}, {1024, 768}, {1920, 1080}}};
  // What a renderer replacement makes; none refuses with "no GL context".
  std::unique_ptr<testkit::StubRenderer> next_renderer;
  // True stands for data moved to the tier, false for a tier that was resident already, and an
  // error for a rejected change.
  std::expected<bool, live_display::DisplayRefreshError> refresh_result = true;
  Resolution authored{640, 480};
  // This is the system overlay's tier, which decides the submission policy. It is separate from
  // the tier passed to refresh_resident_display and need not match it.
  std::optional<std::uint32_t> tier = 1;
  std::optional<GameConfig> saved;
  std::optional<std::string> save_refusal;

  DisplayModes display_modes(std::uint32_t index) override {
    log.push_back(fmt::format("modes {}", index));
    return modes;
  }
  std::expected<bool, std::string> replace_renderer(std::unique_ptr<qel_render::Renderer>& renderer,
                                                    const GameConfig& config) override {
    log.push_back("replace renderer");
    if (!next_renderer) return std::unexpected(std::string("no GL context"));
    // Taken out of the field, so one prepared renderer serves one replacement and a further
    // request is refused.
    auto made = std::move(next_renderer);
    // The pointer is captured by reference because std::function needs a copyable callable, and a
    // lambda that owns a unique_ptr is not copyable.
    const RendererMaker make = [&made](std::uint32_t, std::uint32_t, bool software,
                                       const qel_render::window::WindowPlacement&) {
      return std::expected<qel_render::CreatedRenderer, std::string>(
          qel_render::CreatedRenderer{std::move(made), software});
    };
    // Runs the real swap, so the hand-over of state is tested as well. The qualification is needed
    // because the member of the same name hides the free function.
    return qel_game::replace_renderer(make, renderer, config);
  }
  void release_mouse_capture() override { log.push_back("release capture"); }
  void rebuild_renderer_textures(qel_render::Renderer& renderer) override {
    log.push_back(fmt::format("rebuild textures on {}", renderer.backend_name()));
  }
  std::expected<bool, live_display::DisplayRefreshError> refresh_resident_display(std::uint8_t t) override {
    log.push_back(fmt::format("refresh tier {}", t));
    return refresh_result;
  }
  Resolution authored_ui_size() const override { return authored; }
  std::optional<std::uint32_t> system_display_tier() const override { return tier; }
  std::expected<void, std::string> save_settings(const GameConfig& config) override {
    log.push_back("save");
    // Noted before the refusal, so a test can see what was to be saved even when the save fails.
    saved = config;
    if (save_refusal) return std::unexpected(*save_refusal);
    return {};
  }
  void refresh_shell() override { log.push_back("refresh shell"); }
};

// Owns the values that SettingsTargets refers to, so what one apply() changes is still there for
// the next one in the same test.
class SettingsApplication : public ::testing::Test {
 protected:
  SettingsApplication() {
    config.width = 800;
    config.height = 600;
    // Matches the `software` flag below. Choosing the software renderer is then a change to what
    // already runs, and choosing OpenGL is a real replacement.
    config.renderer = RendererChoice::Software;
    auto made = std::make_unique<testkit::StubRenderer>();
    // A plain pointer for looking into the renderer that `renderer` owns. It dangles once a
    // replacement succeeds, so such a test must use the new stub instead.
    stub = made.get();
    renderer = std::move(made);
  }

  // Built anew for each apply(), because music_held, hidden and verbose are copied in and a test
  // may change them between two calls.
  SettingsTargets targets() {
    return {.config = config,
            .display_modes = modes,
            .renderer = renderer,
            .software_renderer = software,
            .projection = projection,
            .camera = camera,
            .mixer = &mixer,
            .music = &music,
            .music_held = music_held,
            .hidden = hidden,
            .overlay_depth_policy = OverlayDepthPolicy::TerrainRecede,
            .verbose = verbose};
  }

  // Applies the setting and returns what it printed on standard error.
  std::string apply(std::uint32_t setting, std::uint32_t value) {
    testkit::StdCapture capture;
    SettingsTargets t = targets();
    // Kept in a member because apply() already returns the printed text.
    display_related = apply_setting(setting, value, t, services);
    capture.stop();
    return capture.err();
  }

  // The scaling call is the sign of a layout refresh because refresh_layout makes it in every
  // case, whereas the resident refresh is skipped at low detail.
  bool layout_refreshed() const { return !stub->calls.scalings.empty(); }

  GameConfig config;
  DisplayModes modes;
  std::unique_ptr<qel_render::Renderer> renderer;
  testkit::StubRenderer* stub = nullptr;
  bool software = true;
  world_projection::WorldProjection projection{{320, 480, 640, 480, 320, 240}};
  qel_render::camera::Camera camera;
  testkit::FakeMixer mixer;
  testkit::FakeMusic music;
  bool music_held = false;
  bool hidden = false;
  bool verbose = false;
  ServicesDouble services;
  bool display_related = false;
};

TEST_F(SettingsApplication, ARefusedDisplayChangeKeepsTheDisplaySkipsTheLayoutAndStillSavesTheNewValue) {
  stub->display_refusal = "mode 1920x1080 not offered";
  // Value 1 asks for full screen, as the recorded request below shows.
  const std::string err = apply(WINDOW_MODE, 1);
  EXPECT_EQ(err, "Display change failed (mode 1920x1080 not offered); keeping the previous display\n");
  ASSERT_EQ(stub->calls.displays.size(), 1u);
  EXPECT_EQ(stub->calls.displays[0].mode, WindowMode::FullScreen);
  // The modes are read again all the same; no layout, scaling or policy follows.
  EXPECT_EQ(services.log, (Log{"modes 0", "save", "refresh shell"}));
  EXPECT_FALSE(layout_refreshed());
  ASSERT_TRUE(services.saved);
  // The refused mode is saved all the same: the configuration holds the user's choice, not the
  // state of the display.
  EXPECT_EQ(services.saved->display, WindowMode::FullScreen);
  // The fixture's modes had no part in setting this; the size comes from the services double, so
  // the modes were read again after the refusal.
  EXPECT_EQ(modes.desktop, (Resolution{1920, 1080}));
  EXPECT_EQ(config.desktop, (Resolution{1920, 1080}));
  // The result tells that the setting concerns the display, not that the change took.
  EXPECT_TRUE(display_related);
}

// Which settings touch the display, and what follows each one.
TEST_F(SettingsApplication, EachSettingRunsItsOwnStepsThenTheCommonTail) {
  struct Case {
    std::uint32_t setting;
    std::uint32_t value;
    Log log;
    std::size_t displays;
    bool layout;
    bool display_related;
  };
  // The columns after the value are the expected service calls, the number of display requests,
  // whether the layout was refreshed, and the result of apply_setting. The two audio settings and
  // setting 8 go straight to the common tail.
  const Case cases[] = {
      {SOUND, 6, {"save", "refresh shell"}, 0, false, false},
      {MUSIC, 0, {"save", "refresh shell"}, 0, false, false},
      {RESOLUTION, 1, {"modes 0", "refresh tier 1", "save", "refresh shell"}, 1, true, true},
      // The renderer already in use: nothing is replaced, but the layout follows.
      {RENDERER, 0, {"refresh tier 1", "save", "refresh shell"}, 0, true, true},
      {WINDOW_MODE, 0, {"modes 0", "refresh tier 1", "save", "refresh shell"}, 1, true, true},
      {SCALING, 2, {"refresh tier 1", "save", "refresh shell"}, 0, true, true},
      {8, 3, {"save", "refresh shell"}, 0, false, false},  // self righting
  };
  for (const Case& c : cases) {
    // Only the logs start afresh for each row. The configuration is carried along, which the two
    // checks after the loop rely on.
    services = ServicesDouble{};
    stub->calls = {};
    const std::string err = apply(c.setting, c.value);
    EXPECT_EQ(err, "") << c.setting;
    EXPECT_EQ(services.log, c.log) << c.setting;
    EXPECT_EQ(stub->calls.displays.size(), c.displays) << c.setting;
    EXPECT_EQ(layout_refreshed(), c.layout) << c.setting;
    EXPECT_EQ(display_related, c.display_related) << c.setting;
  }
  // Left by the last row, and the scaling by the row before it, so the values did reach the
  // configuration.
  EXPECT_EQ(config.self_righting, 3);
  EXPECT_EQ(config.scaling, ImageScaling::Stretched);
}

TEST_F(SettingsApplication, TheCommonTailAppliesTheProjectionAndReportsAFailedSave) {
  services.save_refusal = "read-only folder";
  // Setting 8 has no display step, so only the common tail can have changed the camera.
  const std::string err = apply(8, 5);
  EXPECT_EQ(err, "Could not save settings: read-only folder\n");
  qel_render::camera::Camera expected;
  // The stub's viewport is 640x480 while the configuration says 800x600, so the match shows that
  // the projection follows the viewport and not the configured size.
  projection.apply_to(expected, 640, 480);
  EXPECT_EQ(camera.fov_y, expected.fov_y);
  EXPECT_EQ(camera.projection_offset, expected.projection_offset);
  // The shell is refreshed even though the save before it failed.
  EXPECT_EQ(services.log, (Log{"save", "refresh shell"}));
}

TEST_F(SettingsApplication, AResolutionChangeAsksForTheNewSizeInTheWindowMode) {
  config.display = WindowMode::Borderless;
  stub->display = 2;
  apply(RESOLUTION, 0);
  ASSERT_EQ(stub->calls.displays.size(), 1u);
  // Compared with the configuration after the call, because the new size is written there before
  // the display is asked.
  EXPECT_EQ(stub->calls.displays[0].width, config.width);
  EXPECT_EQ(stub->calls.displays[0].height, config.height);
  EXPECT_EQ(stub->calls.displays[0].mode, WindowMode::Borderless);
  // The index comes from the renderer's current display, set to 2 above, and not from a fixed
  // first display.
  EXPECT_EQ(services.log.front(), "modes 2");
}

TEST_F(SettingsApplication, AHiddenRunNeverLeavesTheWindow) {
  hidden = true;
  // The two modes other than a plain window.
  for (std::uint32_t mode : {1u, 2u}) {
    // Cleared on each pass so that exactly one request is expected every time.
    stub->calls = {};
    apply(WINDOW_MODE, mode);
    ASSERT_EQ(stub->calls.displays.size(), 1u) << mode;
    EXPECT_EQ(stub->calls.displays[0].mode, WindowMode::Window) << mode;
    EXPECT_NE(config.display, WindowMode::Window) << mode;  // the setting itself is kept
  }
}

// The layout's tier comes from the desktop for a borderless window, else from the resolution.
TEST_F(SettingsApplication, TheLayoutTierFollowsTheLayoutSize) {
  struct Case {
    WindowMode mode;
    Resolution configured;
    std::optional<Resolution> desktop;
    std::uint8_t tier;
  };
  // The rows sit on the edges of the tiers. 1024x600 has the width for tier 2 but not the height
  // and gives 1, while 800x599 misses tier 1 by one line and gives 0. A borderless window with no
  // known desktop falls back to its configured 640x480, and a plain window ignores the desktop
  // altogether.
  const Case cases[] = {
      {WindowMode::Borderless, {640, 480}, Resolution{1920, 1080}, 2},
      {WindowMode::Borderless, {640, 480}, std::nullopt, 0},
      {WindowMode::Window, {1920, 1080}, Resolution{640, 480}, 2},
      {WindowMode::Window, {1024, 600}, std::nullopt, 1},
      {WindowMode::FullScreen, {800, 599}, std::nullopt, 0},
      {WindowMode::Window, {1024, 768}, std::nullopt, 2},
  };
  for (const Case& c : cases) {
    services = ServicesDouble{};
    config.display = c.mode;
    config.width = c.configured.width;
    config.height = c.configured.height;
    modes.desktop = c.desktop;
    // SCALING reaches the layout without reading the display modes again. A resolution or window
    // mode change would replace the desktop size set just above with that of the services double.
    apply(SCALING, 0);
    EXPECT_EQ(services.log.front(), fmt::format("refresh tier {}", c.tier)) << c.configured.width;
  }
}

TEST_F(SettingsApplication, TheResidentRefreshIsReportedAndSkippedWithoutHighDetail) {
  verbose = true;
  services.tier = 3;
  config.width = 1024;
  config.height = 768;
  // 1024x768 is tier 2, and the line names that tier's size. The system tier of 3 set above plays
  // no part in it.
  EXPECT_EQ(apply(SCALING, 0), "Display layout refreshed to 1024x768\n");

  services = ServicesDouble{};
  services.refresh_result = false;  // that tier is resident already
  // Nothing is printed although verbose is on, since no data moved.
  EXPECT_EQ(apply(SCALING, 0), "");

  services = ServicesDouble{};
  services.refresh_result =
      std::unexpected(live_display::DisplayRefreshError{live_display::DisplayRefreshError::Unavailable{"fonts"}});
  const std::string err = apply(SCALING, 0);
  // Only the start is compared, as the rest of the line describes the error itself.
  EXPECT_TRUE(err.starts_with("Display layout change rejected; retained resident presentation: ")) << err;
  EXPECT_TRUE(layout_refreshed());

  services = ServicesDouble{};
  // Cleared so that the last check below sees the scaling call of the low-detail pass and not an
  // earlier one.
  stub->calls = {};
  config.detail = ArtDetail::Low;
  EXPECT_EQ(apply(SCALING, 0), "");
  // Low detail asks for no resident refresh, yet the scaling and policy are still set on the
  // renderer.
  EXPECT_EQ(services.log, (Log{"save", "refresh shell"}));
  EXPECT_TRUE(layout_refreshed());
}

// The user interface is centred and scaled only for a native-scaled window
// over a known high tier of the system overlay.
TEST_F(SettingsApplication, TheScalingAndTheUiPolicyFollowTheSetting) {
  struct Case {
    std::uint32_t scaling;
    std::optional<std::uint32_t> tier;
    UiSubmissionPolicy policy;
  };
  // Scaling 0 is the native one. It gives CenteredScaled for tiers 1 and 3, but not for tier 0 or
  // an unknown tier; scalings 1 and 2 give CenteredFit even with a high tier.
  const Case cases[] = {
      {0, 1, UiSubmissionPolicy::CenteredScaled},
      {0, 3, UiSubmissionPolicy::CenteredScaled},
      {0, std::nullopt, UiSubmissionPolicy::CenteredFit},
      {0, 0, UiSubmissionPolicy::CenteredFit},
      {1, 2, UiSubmissionPolicy::CenteredFit},
      {2, 2, UiSubmissionPolicy::CenteredFit},
  };
  for (const Case& c : cases) {
    services = ServicesDouble{};
    services.tier = c.tier;
    // Differs from the double's default of 640x480, which shows that the scaling is based on the
    // size the services report.
    services.authored = {320, 240};
    stub->calls = {};
    apply(SCALING, c.scaling);
    ASSERT_EQ(stub->calls.scalings.size(), 1u);
    EXPECT_EQ(stub->calls.scalings[0], std::make_tuple(static_cast<ImageScaling>(c.scaling), 320u, 240u));
    // 99 lies outside the tiers and marks an unknown one in a failure message.
    EXPECT_EQ(stub->policy, c.policy) << c.scaling << " " << c.tier.value_or(99);
  }
}

TEST_F(SettingsApplication, ANewRendererTakesTheRunsPolicyDisplayAndTextures) {
  verbose = true;
  config.renderer = RendererChoice::OpenGl;
  auto made = std::make_unique<testkit::StubRenderer>();
  made->backend = "OpenGL 2.1";
  // The new renderer refuses its display mode. That is reported but does not bring the old
  // renderer back, and the steps after it still run.
  made->display_refusal = "no such mode";
  // Kept because ownership moves on through the services double into the fixture's `renderer`.
  testkit::StubRenderer* fresh = made.get();
  services.next_renderer = std::move(made);
  // Set on the old stub, which is destroyed by the replacement, so the value can reach the new one
  // only by being copied across first.
  stub->fog = {1, 0x1000, 0x8000, {0.5f, 0.25f, 1.0f}};

  const std::string err = apply(RENDERER, 1);  // OpenGL
  EXPECT_EQ(err,
            "Display unavailable for the new renderer (no such mode)\nRenderer: OpenGL 2.1\n"
            "Display layout refreshed to 800x600\n");
  EXPECT_EQ(renderer.get(), fresh);
  EXPECT_FALSE(software);
  // TerrainRecede is not the default of SettingsTargets, so it must have come from the run's own
  // policy.
  EXPECT_EQ(fresh->calls.overlay_policies, (std::vector<OverlayDepthPolicy>{OverlayDepthPolicy::TerrainRecede}));
  ASSERT_EQ(fresh->calls.displays.size(), 1u);
  EXPECT_EQ(fresh->calls.displays[0].width, 800u);
  EXPECT_EQ(fresh->fog, (qel_render::WorldModelFog{1, 0x1000, 0x8000, {0.5f, 0.25f, 1.0f}}));
  // The textures are made again before the layout refresh and after the swap, on the new backend.
  // There is no entry for the modes, because a renderer change does not read them again.
  EXPECT_EQ(services.log, (Log{"replace renderer", "release capture", "rebuild textures on OpenGL 2.1",
                               "refresh tier 1", "save", "refresh shell"}));
  // The scaling lands on the new renderer, as the layout step looks up the renderer after the
  // swap.
  EXPECT_EQ(fresh->calls.scalings.size(), 1u);
}

TEST_F(SettingsApplication, AFailedRendererChangeKeepsTheOldRendererAndStillRefreshesTheLayout) {
  config.renderer = RendererChoice::OpenGl;
  // No next_renderer is set, so the services double refuses.
  const std::string err = apply(RENDERER, 1);
  EXPECT_EQ(err, "Renderer change failed (no GL context); keeping Software\n");
  EXPECT_EQ(renderer.get(), stub);
  // The flag must keep describing the renderer in use, otherwise a second attempt at OpenGL would
  // be taken for no change.
  EXPECT_TRUE(software);
  EXPECT_EQ(services.log, (Log{"replace renderer", "refresh tier 1", "save", "refresh shell"}));
  ASSERT_TRUE(services.saved);
  // The saved choice is OpenGL although the software renderer is still running.
  EXPECT_EQ(services.saved->renderer, RendererChoice::OpenGl);
}

TEST_F(SettingsApplication, TheAudioSettingsReachTheMixerAndTheMusicUnlessHeld) {
  apply(SOUND, 0);
  EXPECT_EQ(mixer.master_volume, 0.0f);
  apply(MUSIC, 9);
  EXPECT_EQ(music.log, (Log{"resume"}));
  music_held = true;
  apply(MUSIC, 12);
  // The hold wins over the new value: the music that the previous change resumed is paused.
  EXPECT_EQ(music.log, (Log{"resume", "pause"}));
  EXPECT_TRUE(config.ambient_enabled);
}

// --- the renderer replacement --------------------------------------------------------------

TEST(ReplaceRenderer, TheNewRendererKeepsThePlacementAndFogAndReplacesTheOldOneOnlyOnceMade) {
  auto old = std::make_unique<testkit::StubRenderer>();
  // A distinct x of 10 lets the maker recognise the old window's placement.
  old->placement.value = qel_render::window::WindowPlacement::Windowed{10, 20, 800, 600};
  old->fog = {1, 256, 4096, {0.1f, 0.2f, 0.3f}};
  std::unique_ptr<qel_render::Renderer> renderer = std::move(old);
  GameConfig config;
  config.width = 1024;
  config.height = 768;

  struct Asked {
    std::uint32_t width, height;
    bool software;
    // Noted while the maker runs, which shows that the old renderer has not been dropped before
    // the new one exists.
    bool old_alive;
    std::int32_t x;
  };
  std::vector<Asked> asked;
  // Captured by reference, so the loop below can switch the maker between refusing and making.
  bool refuse = true;
  const RendererMaker make = [&](std::uint32_t w, std::uint32_t h, bool software,
                                 const qel_render::window::WindowPlacement& placement)
      -> std::expected<qel_render::CreatedRenderer, std::string> {
    const auto* windowed = std::get_if<qel_render::window::WindowPlacement::Windowed>(&placement.value);
    // A placement that is not windowed is noted as x = -1.
    asked.push_back({w, h, software, renderer != nullptr, windowed ? windowed->x : -1});
    if (refuse) return std::unexpected(std::string("refused"));
    return qel_render::CreatedRenderer{std::make_unique<testkit::StubRenderer>(), software};
  };

  // Each backend is first refused and then made, so `asked` holds two software requests followed
  // by two OpenGL ones.
  for (RendererChoice choice : {RendererChoice::Software, RendererChoice::OpenGl}) {
    config.renderer = choice;
    qel_render::Renderer* before = renderer.get();
    refuse = true;
    EXPECT_EQ(replace_renderer(make, renderer, config), std::unexpected(std::string("refused")));
    // A refusal leaves the very same object in place.
    EXPECT_EQ(renderer.get(), before);
    refuse = false;
    const auto replaced = replace_renderer(make, renderer, config);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, choice == RendererChoice::Software);
    // The new renderer is allocated while the old one still lives, so the two addresses cannot
    // coincide.
    EXPECT_NE(renderer.get(), before);
    // In the second round the fog comes from the renderer made in the first, so it survives a
    // chain of replacements.
    EXPECT_EQ(renderer->retained_world_model_fog(), (qel_render::WorldModelFog{1, 256, 4096, {0.1f, 0.2f, 0.3f}}));
  }
  ASSERT_EQ(asked.size(), 4u);
  for (const Asked& a : asked) {
    EXPECT_EQ(a.width, 1024u);
    EXPECT_EQ(a.height, 768u);
    EXPECT_TRUE(a.old_alive);
  }
  EXPECT_TRUE(asked[0].software);
  EXPECT_FALSE(asked[2].software);
  // Later rounds ask with the placement of a renderer made here, so x is checked for the first
  // request alone.
  EXPECT_EQ(asked[0].x, 10);  // the first renderer's placement
}

}  // namespace
}  // namespace qel_game::settings_application::settings_application_test
