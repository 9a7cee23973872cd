/*
 * Checks that a running display can switch to another layout tier as one step: a good refresh
 * moves its layouts to the new tier's files, a refused one changes nothing. Tests that read files
 * work on a temporary copy of the sample installation, open a resident display on it, then damage
 * either the overlay files or the resident state. They compare snapshots taken before and after
 * the refresh. change_display_layout chooses the tier from a size and answers with a line of text,
 * while display.refresh takes the tier index directly and gives a result or an error.
 */
#include "qel_game/presentation/live_display.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qel_formats/ovl.hpp"
#include "qel_formats/system.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/resident_display.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/strings_writer.hpp"

namespace qel_game::live_display::live_display_test {
namespace {

namespace fs = std::filesystem;
using qel_formats::ovl::OvlSection;

// A copy of the sample installation.
struct Installation {
  // Tests edit and delete overlay files, so they work on this copy and the sample itself stays as
  // it is for the next test.
  testkit::TempDir dir;
  Installation() { fs::copy(testkit::sample_installation(QEL_SAMPLE_TOOL), dir.path(), fs::copy_options::recursive); }
  // The names used here begin with the tier counted from 1 and then give the system overlay:
  // 2X3XX.OVL is system overlay 3 for 800x600, which refresh knows as tier 1.
  fs::path overlay(const std::string& name) const { return dir / "Overlay" / name; }

  // Rewrites an overlay file section by section.
  void rewrite(const std::string& name, const std::function<void(std::vector<OvlSection>&)>& change) const {
    // The whole file is parsed, its sections handed over for editing and written back in the same
    // order with their index and header value. A failed ASSERT leaves only this function, so the
    // calling test would go on with the file unchanged.
    auto file = qel_formats::ovl::OvlFile::parse(testkit::read_file(overlay(name)));
    ASSERT_TRUE(file);
    change(file->sections);
    testkit::OvlWriter w;
    for (const auto& s : file->sections) w.section(s.index, s.header_value, s.data);
    testkit::write_file(overlay(name), w.raw_markers().bytes());
  }
};

// Header value and payload are replaced together, so a table with another number of words does not
// keep the header of the old one.
void set_words(OvlSection& section, const std::vector<std::uint32_t>& words) {
  const auto bytes = testkit::fixup_section(words);
  section.header_value = bytes.header;
  section.data = bytes.payload;
}

// Gives a copy of the words. An edit takes effect only once set_words has put them back.
std::vector<std::uint32_t> words(const OvlSection& section) {
  return qel_formats::system::parse_fixup_table(section.data).entries;
}

// The resident display of the set-up, with a paused frame's HUD and radar as
// built on its layout.
struct Resident : testkit::ResidentDisplayState {
  // The installation must exist on disk before this runs. EXPECT is used because the ASSERT macros
  // return from the function, which a constructor does not allow.
  explicit Resident(const fs::path& data) {
    EXPECT_TRUE(open(data));
    gameplay_hud::GameplayHudFrame hud;
    hud.logical_width = 640;
    hud.logical_height = 480;
    // The refresh to 800x600 is expected to carry this sprite along with the HUD origin: from
    // (240, 424) to (320, 544), a move of 80 and 120.
    hud.sprites.push_back({std::nullopt, {240, 424}, 500, gameplay_hud::GameplayHudSpriteRole::OuterFrame});
    overlay.hud = hud;
    gameplay_radar::GameplayRadarFrame picture;
    picture.width = picture.height = 64;
    picture.rgba.assign(64 * 64 * 4, 7);
    // The picture takes its placement from the resident radar, since a refresh refuses a cached
    // picture that disagrees with it; one test moves panel_x by 1 to show that.
    picture.panel_x = radar->panel_x;
    picture.panel_y = radar->panel_y;
    picture.tier_width = radar->tier_width;
    picture.tier_height = radar->tier_height;
    overlay.radar = picture;
  }

  // Everything a refresh may change, to tell whether one did.
  struct Seen {
    // The members are copies rather than pointers into the display, so a snapshot taken before a
    // refresh does not change with it.
    std::array<std::int32_t, 2> tier_state;
    std::int32_t active_tier;
    std::array<std::uint32_t, 2> menu_layout;
    std::vector<std::array<float, 2>> font_points;
    std::array<float, 2> font_size;
    std::optional<gameplay_hud::GameplayHudLayout> hud_layout;
    std::array<std::int32_t, 8> radar;
    std::optional<fullscreen_map_status::FullscreenMapStatusResources> map_status;
    std::optional<gameplay_hud::GameplayHudFrame> overlay_hud;
    std::array<std::int32_t, 2> overlay_radar;
    std::array<std::int32_t, 6> projection;
    std::vector<std::uint32_t> cache_words;
    std::vector<std::string> origins;
    // The defaulted comparison covers each member, so a new one counts as soon as seen() fills it.
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  Seen seen() const {
    // The values are given by position and must follow the order of the members in Seen. The empty
    // braces hold places for the parts filled in below; a radar that is absent leaves zeros there.
    Seen s{tier_state,
           active_tier,
           menu_layout,
           fonts ? fonts->layout_points : std::vector<std::array<float, 2>>{},
           fonts ? std::array{fonts->logical_width, fonts->logical_height} : std::array{0.0f, 0.0f},
           hud_layout,
           {},
           map_status,
           overlay.hud,
           {},
           projection,
           {},
           {}};
    if (radar)
      s.radar = {radar->map_left,
                 radar->map_top,
                 static_cast<std::int32_t>(radar->map_width),
                 static_cast<std::int32_t>(radar->map_height),
                 radar->panel_x,
                 radar->panel_y,
                 static_cast<std::int32_t>(radar->tier_width),
                 static_cast<std::int32_t>(radar->tier_height)};
    if (overlay.radar) s.overlay_radar = {overlay.radar->panel_x, static_cast<std::int32_t>(overlay.radar->tier_width)};
    // Both the fixup words and the source path of system overlays 2 and 3 are recorded, so an
    // exchanged layer shows even when its words are equal. Both layers must be in the cache with
    // both tables.
    for (std::uint32_t n : {2u, 3u}) {
      const auto* layer = session->cache().newest_with_id(n);
      for (const auto* table : {&*layer->level.fixup_data, &*layer->level.fixup_code})
        s.cache_words.insert(s.cache_words.end(), table->entries.begin(), table->entries.end());
      s.origins.push_back(layer->origin->origin.source_path.string());
    }
    return s;
  }
};

// Walks through the tiers on one display: up to 800x600, the same tier again, up to 1024x768 and
// back down to 640x480, where the first snapshot must return.
TEST(ResidentDisplay, SampleRefreshesTo800x600AndBack) {
  Installation inst;
  Resident r(inst.dir.path());
  auto display = r.display();
  const auto before = r.seen();

  EXPECT_EQ(change_display_layout(display, 800, 600, true), "Display layout refreshed to 800x600\n");
  EXPECT_EQ(r.tier_state, (std::array{1, 2}));
  // The active tier counts from 1 while refresh counts from 0: 800x600 is 1 there and 2 here.
  EXPECT_EQ(r.active_tier, 2);
  EXPECT_EQ(r.menu_layout, (std::array{800u, 600u}));
  EXPECT_EQ(r.fonts->logical_width, 800.0f);
  EXPECT_EQ(r.fonts->layout_points.size(), 13u);
  EXPECT_EQ(r.projection, (std::array{320, 480, 800, 600, 400, 300}));
  // Every layout is now the one the new tier's files give.
  const auto& cache = r.session->cache();
  // Comparing with a fresh reading of the cache shows that the resident layout and the cached
  // files agree; the fixed origin on the next line pins the actual values.
  EXPECT_EQ(r.hud_layout, gameplay_hud::GameplayHudLayout::from_cache(cache, 2));
  EXPECT_EQ(r.hud_layout->origin, (gameplay_hud::HudPoint{320, 544}));
  EXPECT_EQ(r.radar->tier_width, 800u);
  EXPECT_EQ(r.radar->map_left, 144);
  EXPECT_EQ(r.overlay.hud->logical_width, 800u);
  EXPECT_EQ(r.overlay.hud->sprites[0].position, (gameplay_hud::HudPoint{320, 544}));
  EXPECT_EQ(r.overlay.radar->tier_width, 800u);
  EXPECT_EQ(cache.newest_with_id(2)->origin->origin.source_path, inst.overlay("2X2XX.OVL"));
  EXPECT_EQ(cache.newest_with_id(3)->origin->origin.tier, resource_cache::system_layout::HighSystemLayoutTier::High800);
  if (r.map_status) {
    EXPECT_EQ(r.map_status->y, 560);
  }

  // The same tier again: nothing to do, quietly.
  EXPECT_EQ(change_display_layout(display, 900, 700, true), "");
  // On to 1024 × 768 and back to where it started.
  EXPECT_EQ(change_display_layout(display, 1280, 1024, false), "");
  // The empty answer came from the false last argument, not from a refresh with nothing to do, so
  // the tier is what proves the change.
  EXPECT_EQ(r.active_tier, 3);
  EXPECT_EQ(change_display_layout(display, 640, 480, true), "Display layout refreshed to 640x480\n");
  // The fonts now stand on system overlay 2's points (the set-up took the
  // front end's own); everything else is as it was.
  auto after = r.seen();
  EXPECT_EQ(after.font_points.size(), 13u);
  EXPECT_EQ(after.font_size, (std::array{640.0f, 480.0f}));
  after.font_points = before.font_points;
  after.font_size = before.font_size;
  EXPECT_EQ(after, before);
}

// Refreshes to tier 1 with one overlay file altered per case. A case with an empty error must
// succeed, and the others must leave the snapshot equal.
TEST(ResidentDisplay, RefusedRefreshesLeaveEveryLayoutAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const Installation&)> change;
    std::string error;  // empty: the refresh succeeds
  };
  const Case cases[] = {
      {"one byte of section 2 differs",
       [](const Installation& i) { i.rewrite("2X2XX.OVL", [](auto& s) { s[2].data[0] ^= 1; }); },
       "System2 Section2 differs from loaded intrinsic bytes"},
      {"a longer section 5",
       [](const Installation& i) { i.rewrite("2X3XX.OVL", [](auto& s) { s[5].data.push_back(0); }); },
       "System3 Section5 differs from loaded intrinsic bytes"},
      {"the viewport of another tier",
       [](const Installation& i) {
         // This section has a valid shape and only belongs to the low tier, so the refusal must
         // come from its values.
         auto low = qel_formats::ovl::OvlFile::parse(testkit::read_file(i.overlay("1X2XX.OVL")));
         i.rewrite("2X2XX.OVL", [&](auto& s) { s[0] = low->sections[0]; });
       },
       "System2 viewport does not match High800"},
      {"a map corner word may change",
       [](const Installation& i) {
         i.rewrite("2X3XX.OVL", [](auto& s) {
           auto w = words(s[0]);
           w[7] += 2;
           set_words(s[0], w);
         });
       },
       ""},
      {"the radar's reference word may not",
       [](const Installation& i) {
         i.rewrite("2X3XX.OVL", [](auto& s) {
           auto w = words(s[0]);
           // The index counts from 0 and is the number the error names as scalar10. Word 7 in the
           // case above may differ between tiers, this one may not.
           w[10] += 1;
           set_words(s[0], w);
         });
       },
       "System3 invariant scalar10 changed"},
      {"a short viewport table",
       [](const Installation& i) {
         // These are the first five of the six projection words expected at 800x600, so only the
         // length is wrong.
         i.rewrite("2X2XX.OVL", [](auto& s) { set_words(s[0], {320, 480, 800, 600, 400}); });
       },
       "System2 Section0 has an invalid layout table shape"},
      {"a points header that is not its length",
       [](const Installation& i) { i.rewrite("2X3XX.OVL", [](auto& s) { s[1].header_value += 4; }); },
       "System3 Section1 has an invalid layout table shape"},
      {"a missing file", [](const Installation& i) { fs::remove(i.overlay("2X2XX.OVL")); }, "System2 layout read "},
      {"a file that is no overlay",
       [](const Installation& i) {
         // The file can be read but not parsed, which separates this error from the read error of
         // the removed file above.
         testkit::write_file(i.overlay("2X3XX.OVL"), {'x', 'y', 'z'});
       },
       "System3 layout parse "},
  };
  for (const auto& c : cases) {
    Installation inst;
    Resident r(inst.dir.path());
    // The change comes after the display has opened, so the resident data are the original ones
    // and only the refresh meets the altered file.
    c.change(inst);
    auto display = r.display();
    const auto before = r.seen();
    const auto result = display.refresh(1);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
      EXPECT_TRUE(*result) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    // Only the start is compared, because read and parse errors go on with details such as a path
    // in the temporary directory.
    EXPECT_TRUE(result.error().to_string().starts_with(c.error)) << c.name << ": " << result.error().to_string();
    EXPECT_EQ(r.seen(), before) << c.name;
  }
}

TEST(ResidentDisplay, RejectionLineNamesTheIntrinsicSection) {
  Installation inst;
  // Altered before the display opens, the file is still refused, so the loaded bytes it is
  // compared with do not come from it.
  inst.rewrite("2X2XX.OVL", [](auto& s) { s[2].data[0] ^= 1; });
  Resident r(inst.dir.path());
  auto display = r.display();
  const auto before = r.seen();
  EXPECT_EQ(change_display_layout(display, 800, 600, true),
            "Display layout change rejected; retained resident presentation: System2 Section2 differs from loaded "
            "intrinsic bytes\n");
  EXPECT_EQ(r.seen(), before);
}

TEST(ResidentDisplay, ReadFailureNamesThePathAndTheError) {
  Installation inst;
  fs::remove(inst.overlay("3X2XX.OVL"));
  Resident r(inst.dir.path());
  auto display = r.display();
  const auto result = display.refresh(2);
  ASSERT_FALSE(result);
  // The expected wording is built from the same error code, so the test does not depend on the
  // platform's text for it.
  const auto missing = qel_core::QelError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(result.error().to_string(),
            "System2 layout read " + inst.overlay("3X2XX.OVL").string() + ": " + missing.to_string());
}

// With the Overlay directory gone, any file access would fail. Getting false rather than an error
// shows that the resident tier is recognised first.
TEST(ResidentDisplay, ResidentTierReadsNoFile) {
  Installation inst;
  Resident r(inst.dir.path());
  fs::remove_all(inst.dir / "Overlay");
  auto display = r.display();
  const auto result = display.refresh(0);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

// Here the files are intact and the resident side is damaged.
TEST(ResidentDisplay, MissingResidentPartsAndAStaleOverlayAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Resident&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"no high artwork",
       [](Resident& r) {
         r.tier_state = {0, 1};
       },
       "resident high artwork is unavailable"},
      {"a resident tier out of range",
       [](Resident& r) {
         r.tier_state = {1, 4};
       },
       "resident high artwork is unavailable"},
      {"no fonts", [](Resident& r) { r.fonts.reset(); }, "resident sprite fonts is unavailable"},
      {"no HUD layout", [](Resident& r) { r.hud_layout.reset(); }, "resident HUD layout is unavailable"},
      {"a HUD frame of another size", [](Resident& r) { r.overlay.hud->logical_width = 320; },
       "cached overlay layout: Hud(FrameLayoutMismatch)"},
      {"a radar picture of another placement", [](Resident& r) { r.overlay.radar->panel_x += 1; },
       "cached overlay layout: Radar(FrameLayoutMismatch)"},
  };
  for (const auto& c : cases) {
    Installation inst;
    Resident r(inst.dir.path());
    c.change(r);
    auto display = r.display();
    // Taken after the damage, so the refused refresh must keep even the damaged state exactly.
    const auto before = r.seen();
    const auto result = display.refresh(1);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    EXPECT_EQ(r.seen(), before) << c.name;
  }
  Installation inst;
  Resident r(inst.dir.path());
  auto display = r.display();
  // The tiers run from 0 to 2, so 3 is the first index refused.
  EXPECT_EQ(display.refresh(3).error().to_string(), "display tier 3 is unavailable");
}

// Unlike the fonts and the HUD layout, these parts are optional: the refresh succeeds without them
// and does not build them.
TEST(ResidentDisplay, WithoutRadarOrMapStatusTheRestRefreshes) {
  Installation inst;
  Resident r(inst.dir.path());
  r.radar.reset();
  r.map_status.reset();
  r.overlay = {};
  auto display = r.display();
  const auto result = display.refresh(2);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(*result);
  EXPECT_FALSE(r.radar);
  EXPECT_FALSE(r.map_status);
  EXPECT_EQ(r.menu_layout, (std::array{1024u, 768u}));
}

// Both sides must reach a tier's bound: 1023x768 stays in tier 1 although its height would do for
// tier 2. Larger sizes stay in tier 2.
TEST(DisplayLayoutTier, BySize) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t tier;
  };
  for (const Case c : {Case{640, 480, 0}, Case{800, 599, 0}, Case{799, 600, 0}, Case{800, 600, 1}, Case{1024, 767, 1},
                       Case{1023, 768, 1}, Case{1024, 768, 2}, Case{3840, 2160, 2}})
    EXPECT_EQ(display_layout_tier(c.w, c.h), c.tier) << c.w << 'x' << c.h;
}

}  // namespace
}  // namespace qel_game::live_display::live_display_test
