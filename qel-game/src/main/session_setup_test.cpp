/*
 * Checks how the session set-up picks its menu variant and submission policy, and what it collects
 * from a data folder. The first two tests run tables of cases straight through the choosing
 * functions. Most fixture tests go through load(), which builds a session from the sample
 * installation or from a copy with overlays taken out, then compare the collected resources and
 * the warnings on standard error. The last two tests shape overlay data by hand to pin down one
 * rule of a single collector each.
 */
#include "qel_game/main/session_setup.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"

namespace qel_game::session_setup::session_setup_test {
namespace {

namespace fs = std::filesystem;
using qel_render::UiSubmissionPolicy;
using qel_render::config::GameConfig;
using qel_render::config::ImageScaling;

TEST(MenuVariant, FollowsTheDetailAndTheEffectiveSize) {
  struct Case {
    ArtDetail detail;
    Resolution size;
    std::uint32_t variant;
  };
  // Both dimensions must reach a step: 1024x700 is wide enough for variant 3 but too low, so it
  // gives 2, and 799x600 misses variant 2 by one column. High detail never drops below 1 here,
  // even at 320x200, while low detail gives 0 at 1920x1080.
  const Case cases[] = {
      {ArtDetail::High, {1024, 768}, 3}, {ArtDetail::High, {1024, 700}, 2}, {ArtDetail::High, {800, 600}, 2},
      {ArtDetail::High, {799, 600}, 1},  {ArtDetail::High, {640, 480}, 1},  {ArtDetail::High, {320, 200}, 1},
      {ArtDetail::Low, {1920, 1080}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menu_variant(c.detail, c.size), c.variant) << c.size.width << "x" << c.size.height;
  }
  EXPECT_EQ(menu_variant_size(0), (Resolution{320, 240}));
  EXPECT_EQ(menu_variant_size(3), (Resolution{1024, 768}));
}

TEST(UiSubmission, IsCentredAndScaledOnlyForANativeHighTierMenu) {
  struct Case {
    ImageScaling scaling;
    bool menu_ovl;
    std::uint32_t variant;
    UiSubmissionPolicy policy;
  };
  // Each of the three conditions is broken once: variant 0, no menu overlay, and a scaling other
  // than native. Any one of them is enough to give CenteredFit.
  const Case cases[] = {
      {ImageScaling::Native, true, 1, UiSubmissionPolicy::CenteredScaled},
      {ImageScaling::Native, true, 3, UiSubmissionPolicy::CenteredScaled},
      {ImageScaling::Native, true, 0, UiSubmissionPolicy::CenteredFit},
      {ImageScaling::Native, false, 2, UiSubmissionPolicy::CenteredFit},
      {ImageScaling::Stretched, true, 2, UiSubmissionPolicy::CenteredFit},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_submission_policy(c.scaling, c.menu_ovl, c.variant), c.policy);
}

class SessionResourcesTest : public ::testing::Test {
 protected:
  static const fs::path& sample() { return testkit::sample_installation(QEL_SAMPLE_TOOL); }

  SessionResources load(const fs::path& data, ArtDetail detail, Resolution size) {
    auto session = session::GameSession::init(data);
    // The streamed error() is evaluated only when the expectation fails, so it is not read from an
    // expected that holds a value.
    EXPECT_TRUE(session) << session.error().to_string();
    // The session moves into the fixture and so stays alive after load() returns, while the test
    // looks at the resources.
    session_.emplace(std::move(*session));
    GameConfig config;
    config.detail = detail;
    auto resources = load_session_resources(*session_, config, size);
    EXPECT_TRUE(resources) << resources.error();
    return std::move(*resources);
  }

  // A copy of the sample without the overlay files `removed`.
  fs::path sample_without(std::initializer_list<const char*> removed) {
    const fs::path data = dir / "data";
    // The whole folder is copied because the sample is shared between tests. Without an overwrite
    // option the copy fails on files that already exist, so a test can call this once per fixture.
    fs::copy(sample(), data, fs::copy_options::recursive);
    for (const char* name : removed) fs::remove(data / "Overlay" / name);
    return data;
  }

  // load() with the verbose lines it writes.
  std::pair<SessionResources, std::string> load_verbose(const fs::path& data, Resolution size) {
    // The warnings are checked with the verbose flag on. It is a global, so it is cleared again
    // below to keep later tests quiet.
    qel_core::VERBOSE.store(true);
    testing::internal::CaptureStderr();
    SessionResources r = load(data, ArtDetail::High, size);
    std::string err = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE.store(false);
    return {std::move(r), std::move(err)};
  }

  // Optional because the session can be built only once a test has chosen its data folder.
  std::optional<session::GameSession> session_;
  testkit::TempDir dir;
};

TEST_F(SessionResourcesTest, TheSampleGivesEveryResourceAtTheHighTier) {
  const SessionResources r = load(sample(), ArtDetail::High, {1024, 768});
  EXPECT_EQ(r.menu_variant, 3u);
  EXPECT_TRUE(r.menu_ovl_loaded);
  EXPECT_TRUE(r.high_tier_2);
  EXPECT_TRUE(r.high_tier_5);
  EXPECT_TRUE(r.hud);
  ASSERT_TRUE(r.hud_layout);
  EXPECT_EQ(r.hud_layout->logical_width, 1024);
  EXPECT_TRUE(r.map_status);
  ASSERT_TRUE(r.backdrop);
  ASSERT_EQ(r.backdrop->tiles.size(), BACKDROP_TILE_ENTRIES.size());
  // Entry 29 is the 13th tile, drawn with sprite 3762, at the grid place of entry 29 scaled by 100 %.
  EXPECT_EQ(r.backdrop->tiles[12].entry, 29u);
  EXPECT_EQ(r.backdrop->tiles[12].sprite_id, 3762);
  // Entry 29 sits in column 5 and row 4 of a grid with step 64 and origin (128, 80), which gives x
  // 448 and y 336.
  EXPECT_EQ(r.backdrop->tiles[12].x, 128 + 64 * 5);
  EXPECT_EQ(r.backdrop->tiles[12].y, 80 + 64 * 4);
  EXPECT_TRUE(r.backdrop->marker);
  EXPECT_TRUE(r.backdrop->veil && r.backdrop->route && r.backdrop->cap);
  // The world map's pair graph from the menu overlay's linkage: worlds 1 to 12 in a chain.
  ASSERT_TRUE(r.backdrop->pair_graph);
  EXPECT_EQ((*r.backdrop->pair_graph)[0], 0);
  EXPECT_EQ((*r.backdrop->pair_graph)[1], 2);
  EXPECT_EQ((*r.backdrop->pair_graph)[7], 1);
  EXPECT_EQ(r.menu_resources.tier, 1u);
  EXPECT_EQ(r.menu_resources.branding.icons.size(), 7u);
  EXPECT_TRUE(r.menu_resources.branding.left);
  EXPECT_TRUE(r.menu_resources.branding.centre);
  ASSERT_TRUE(r.fonts);
  // The logical UI size stays 640x480 although the display is 1024x768 and variant 3 is loaded.
  EXPECT_EQ(r.logical_ui, (Resolution{640, 480}));
}

TEST_F(SessionResourcesTest, LowDetailKeepsToTheEmbeddedOverlays) {
  const SessionResources r = load(sample(), ArtDetail::Low, {1024, 768});
  EXPECT_EQ(r.menu_variant, 0u);
  // The flag tells that a menu overlay was loaded, not that it is a high-tier one; variant 0 sets
  // it too.
  EXPECT_TRUE(r.menu_ovl_loaded);
  EXPECT_FALSE(r.high_tier_2);
  EXPECT_FALSE(r.high_tier_5);
  EXPECT_EQ(r.menu_resources.tier, 3u);
  EXPECT_EQ(r.menu_resources.branding.icons.size(), 7u) << "from the system overlay 5 of PRELOAD.DAT";
}

TEST_F(SessionResourcesTest, AMissingMenuOverlayFallsBackToTheLowResolutionOne) {
  // 1024x768 asks for variant 3, so taking out 3X3XX.OVL forces the fallback. It goes straight to
  // variant 0 and does not try 2 or 1 on the way.
  const auto [r, err] = load_verbose(sample_without({"3X3XX.OVL", "0X51XX.OVL"}), {1024, 768});
  EXPECT_EQ(r.menu_variant, 0u);
  EXPECT_TRUE(r.menu_ovl_loaded);
  EXPECT_FALSE(r.high_tier_2);
  EXPECT_FALSE(r.backdrop);
  // The policy must be given the variant actually loaded. With the requested 3 it would be
  // CenteredScaled.
  EXPECT_EQ(ui_submission_policy(ImageScaling::Native, r.menu_ovl_loaded, r.menu_variant),
            UiSubmissionPolicy::CenteredFit);
  EXPECT_NE(err.find("Warning: 3X3XX.OVL not loaded ("), std::string::npos) << err;
  EXPECT_NE(err.find("); trying low-resolution 0X3XX.OVL\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Warning: 0X51XX.OVL not loaded ("), std::string::npos) << err;
}

TEST_F(SessionResourcesTest, WithoutAnyMenuOverlayTheMenusUseEmbeddedLabels) {
  // At 640x480 the first choice is variant 1, so both that overlay and its fallback have to go.
  // load() still expects a result: the HUD and map status are left empty instead of ending the
  // set-up.
  const auto [r, err] = load_verbose(sample_without({"1X3XX.OVL", "0X3XX.OVL"}), {640, 480});
  EXPECT_FALSE(r.menu_ovl_loaded);
  EXPECT_FALSE(r.hud);
  EXPECT_FALSE(r.hud_layout);
  EXPECT_FALSE(r.map_status);
  EXPECT_NE(err.find("Warning: 0X3XX.OVL not loaded ("), std::string::npos) << err;
  EXPECT_NE(err.find(") — menu falls back to embedded labels\n"), std::string::npos) << err;
}

TEST(MapStatus, TheLabelsAreGameStringsAcrossTheSystemOverlays) {
  const auto strings = [](std::uint32_t id, std::size_t count) {
    level::LevelState level;
    level.system_id = id;
    for (std::size_t i = 0; i < count; ++i) level.strings.push_back(std::to_string(id) + ":" + std::to_string(i));
    return level;
  };
  std::vector<level::LevelState> layers;
  // String ids run on from one overlay to the next. Overlay 2 holds ids 0 to 148, so game string
  // 149 is the first string of overlay 3 and 150 its second.
  layers.push_back(strings(2, 149));
  layers.push_back(strings(3, 10));
  // This reference is taken after the last push_back, since another one could reallocate the
  // vector and leave it dangling.
  level::LevelState& layout = layers.back();
  layout.fixup_data = qel_formats::system::FixupTable{};
  layout.fixup_data->entries.assign(13, 4);
  layout.fixup_code = qel_formats::system::FixupTable{};
  // One word packs both coordinates: the low half 0x0020 is x = 32 and the high half 0x0010 is y =
  // 16.
  layout.fixup_code->entries.assign(30, 0x00100020);
  const resource_cache::ResourceCache cache(std::move(layers));
  const auto status = map_status_resources(cache);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->first_label, "3:0");
  EXPECT_EQ(status->second_label, "3:1");
  EXPECT_EQ(status->x, 32);
  EXPECT_EQ(status->y, 16);
}

TEST_F(SessionResourcesTest, OneMissingBackdropTileDropsTheWholeBackdrop) {
  auto session = session::GameSession::init(sample());
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  ASSERT_TRUE(session->load_auxiliary_ovl(51, 1));
  // The untouched overlays must give a backdrop first, so that the refusal below can come only
  // from the removed entry.
  EXPECT_TRUE(overlay_51_backdrop(session->cache()));
  // The same overlay 51 with one place fewer.
  auto prepared = session::prepare_auxiliary_ovl(sample(), 51, 1);
  ASSERT_TRUE(prepared);
  prepared->level.fixup_code->entries.pop_back();
  // The shortened overlay is added while the complete one was loaded before it. The missing
  // backdrop shows that the later one is used.
  session->add_auxiliary(std::move(*prepared));
  EXPECT_FALSE(overlay_51_backdrop(session->cache()));
}

}  // namespace
}  // namespace qel_game::session_setup::session_setup_test
