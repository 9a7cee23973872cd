#include "qel_game/data/session.hpp"

#include <gtest/gtest.h>

#include "qel_game/world_fx/level_weather.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/strings_writer.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_game::session::session_test {
namespace {

using resource_cache::CacheLayerKind;
using resource_cache::system_layout::HighSystemLayoutTier;
using testkit::OvlWriter;

// An overlay whose one string names it.
std::vector<std::uint8_t> named_overlay(const std::string& name) {
  return OvlWriter().section(2, testkit::strings_section({name})).bytes();
}

// A level overlay with a descriptor that selects `companion`, and a flat
// terrain when it has a sea level.
std::vector<std::uint8_t> level_overlay(const std::string& name, std::uint32_t companion,
                                        std::optional<std::int16_t> sea = std::nullopt) {
  OvlWriter w;
  w.section(2, testkit::strings_section({name}));
  w.section(13, testkit::LevelDescWriter(name).companion(companion).section());
  if (sea) {
    testkit::TerrainSpec terrain;
    terrain.sea_level(*sea);
    w.section(10, testkit::terrain_section(terrain));
  }
  return w.bytes();
}

// A data folder written file by file.
struct Installation {
  testkit::TempDir dir;

  void preload(testkit::PreloadWriter w) { testkit::write_file(dir / "PRELOAD.DAT", w.bytes()); }
  void preload(int overlays) {
    testkit::PreloadWriter w;
    for (int n = 0; n < overlays; ++n) w.overlay(named_overlay("system " + std::to_string(n)));
    w.entry(0, 2, 5).entry(14, 52, -1);
    preload(std::move(w));
  }
  void overlay(std::uint32_t tier, std::uint32_t id, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(dir / "Overlay");
    testkit::write_file(overlay_path(dir.path(), id, tier), bytes);
  }
  GameSession open() {
    auto s = GameSession::init(dir.path());
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
  }
};

std::vector<std::string> layer_names(const GameSession& s) {
  std::vector<std::string> out;
  for (const auto& l : s.cache().layers()) out.push_back(l.level.strings.empty() ? l.level.name : l.level.strings[0]);
  return out;
}

TEST(GameSession, OpensThePreloadOverlays) {
  Installation inst;
  inst.preload(7);
  GameSession s = inst.open();
  const auto preload = s.cache().preload();
  ASSERT_EQ(preload.size(), 7u);
  const std::optional<std::uint32_t> ids[] = {0, 1, 2, 4, 5, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(preload[i]->level.name, "PRELOAD.DAT[" + std::to_string(i) + "]");
    EXPECT_EQ(preload[i]->level.system_id, ids[i]) << i;
    EXPECT_EQ(preload[i]->kind, CacheLayerKind::Preload);
  }
  EXPECT_EQ(s.cache().newest_with_id(4)->level.strings[0], "system 3");
  ASSERT_EQ(s.cache().preload_tables().size(), 15u);
  EXPECT_EQ(s.cache().preload_tables()[0][2], 5);
  EXPECT_EQ(s.data_folder(), inst.dir.path());
}

TEST(GameSession, ADamagedEmbeddedOverlayKeepsTheOthersOrdinals) {
  Installation inst;
  testkit::PreloadWriter w;
  for (int n = 0; n < 5; ++n) {
    auto bytes = named_overlay("system " + std::to_string(n));
    if (n == 2) bytes.resize(bytes.size() - 3);  // the last section's header is cut
    w.overlay(std::move(bytes));
  }
  inst.preload(std::move(w));
  GameSession s = inst.open();
  EXPECT_EQ(layer_names(s), (std::vector<std::string>{"system 0", "system 1", "system 3", "system 4"}));
  EXPECT_EQ(s.cache().preload()[2]->level.name, "PRELOAD.DAT[3]");
  EXPECT_EQ(s.cache().preload()[2]->level.system_id, 4u);
  EXPECT_EQ(s.cache().newest_with_id(2), nullptr);
}

TEST(GameSession, InitErrors) {
  Installation missing;
  auto none = GameSession::init(missing.dir.path());
  ASSERT_FALSE(none);
  ASSERT_NE(none.error().as<qel_core::QelError::Io>(), nullptr);
  EXPECT_EQ(none.error().source()->value(), ENOENT);

  Installation small;
  testkit::write_file(small.dir / "PRELOAD.DAT", std::vector<std::uint8_t>(100));
  EXPECT_EQ(GameSession::init(small.dir.path()).error().to_string(),
            "OVL format error: PRELOAD.DAT too small: 100 bytes, need at least 3180");
}

TEST(GameSession, PrepareAuxiliaryOverlay) {
  Installation inst;
  for (std::uint32_t tier : {0u, 2u}) inst.overlay(tier, 3, named_overlay("menus " + std::to_string(tier)));
  inst.overlay(1, 51, named_overlay("extra"));

  auto low = prepare_auxiliary_ovl(inst.dir.path(), 3, 0);
  ASSERT_TRUE(low) << low.error().to_string();
  EXPECT_EQ(low->level.name, (inst.dir / "Overlay" / "0X3XX.OVL").string());
  EXPECT_EQ(low->level.system_id, 3u);
  EXPECT_FALSE(low->layout);

  auto high = prepare_auxiliary_ovl(inst.dir.path(), 3, 2);
  ASSERT_TRUE(high);
  EXPECT_EQ(high->level.strings[0], "menus 2");
  ASSERT_TRUE(high->layout);
  EXPECT_EQ(high->layout->origin.source_path, inst.dir / "Overlay" / "2X3XX.OVL");
  EXPECT_EQ(high->layout->origin.tier, HighSystemLayoutTier::High800);
  ASSERT_EQ(high->layout->receipts->size(), 13u);
  const auto strings = testkit::strings_section({"menus 2"});
  EXPECT_EQ((*high->layout->receipts)[0].bytes, strings.payload);  // section 2 comes first
  EXPECT_EQ((*high->layout->receipts)[0].header_value, strings.header);

  auto other = prepare_auxiliary_ovl(inst.dir.path(), 51, 1);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->layout);

  auto missing = prepare_auxiliary_ovl(inst.dir.path(), 3, 1);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().as<qel_core::QelError::Io>(), nullptr);
  inst.overlay(0, 4, {1, 2, 3});
  EXPECT_NE(prepare_auxiliary_ovl(inst.dir.path(), 4, 0).error().as<qel_core::QelError::OvlFormat>(), nullptr);
}

TEST(GameSession, LevelsReplaceTheirCompanions) {
  Installation inst;
  inst.preload(3);
  inst.overlay(0, 3, named_overlay("menus"));
  inst.overlay(0, 8, named_overlay("companion 8"));
  inst.overlay(0, 13, level_overlay("A", 3));  // selector 3: overlay 8
  inst.overlay(0, 14, level_overlay("B", 7));  // no companion
  inst.overlay(0, 15, level_overlay("C", 5));  // overlay 10, whose file is missing
  GameSession s = inst.open();
  ASSERT_TRUE(s.load_auxiliary_ovl(3, 0));

  ASSERT_TRUE(s.load_level_by_id(13, 0));
  EXPECT_EQ(layer_names(s),
            (std::vector<std::string>{"system 0", "system 1", "system 2", "menus", "companion 8", "A"}));
  EXPECT_EQ(s.cache().level_layer()->level.name, (inst.dir / "Overlay" / "0X13XX.OVL").string());

  // An auxiliary overlay added during a level goes before it.
  ASSERT_TRUE(s.load_auxiliary_ovl(3, 0));
  EXPECT_EQ(layer_names(s).back(), "A");

  ASSERT_TRUE(s.load_level_by_id(14, 0));
  EXPECT_EQ(layer_names(s), (std::vector<std::string>{"system 0", "system 1", "system 2", "menus", "menus", "B"}));

  auto c = prepare_level(inst.dir.path(), 15, 0);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->companion);
  s.install_level(std::move(*c));
  EXPECT_EQ(layer_names(s).back(), "C");

  // A failed load leaves the session as it was.
  const auto before = layer_names(s);
  EXPECT_FALSE(s.load_level_by_id(16, 0));
  EXPECT_FALSE(s.load_auxiliary_ovl(9, 0));
  EXPECT_EQ(layer_names(s), before);
}

TEST(GameSession, InstallStartsTheLevelsPerLevelStateAfresh) {
  Installation inst;
  inst.preload(1);
  inst.overlay(0, 13, level_overlay("A", 0, -96));
  GameSession s = inst.open();
  auto& cache = s.cache();
  cache.terrain_radar.emplace();
  cache.terrain_darkness_applied = cache.terrain_changed = true;
  cache.sea_refresh_row = 77;
  cache.sea_refresh_start_row = 12;
  ASSERT_TRUE(s.load_level_by_id(13, 0));
  EXPECT_FALSE(cache.terrain_radar);
  EXPECT_FALSE(cache.terrain_darkness_applied);
  EXPECT_FALSE(cache.terrain_changed);
  EXPECT_EQ(cache.sea_refresh_header, 0x00ffa000u);  // the sea level in bits 8 to 23
  EXPECT_EQ(cache.sea_refresh_row, 0u);
  EXPECT_EQ(cache.sea_refresh_start_row, 0u);
}

TEST(GameSession, LevelPreparedOnAWorkerThread) {
  Installation inst;
  inst.preload(1);
  inst.overlay(1, 13, level_overlay("A", 0));
  GameSession s = inst.open();

  auto worker = LevelPreparation::start(inst.dir.path(), 13, 1);
  std::optional<QelResult<PreparedLevel>> result;
  while (!result) result = worker.receive_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(*result) << result->error().to_string();
  s.install_level(std::move(**result));
  EXPECT_EQ(s.cache().level_layer()->level.strings[0], "A");
  EXPECT_FALSE(worker.receive_for(std::chrono::milliseconds(0)));  // handed out once

  auto failing = LevelPreparation::start(inst.dir.path(), 40, 1);
  std::optional<QelResult<PreparedLevel>> error;
  while (!error) error = failing.receive_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(*error);

  // Nobody waits for this one: its result is dropped.
  { auto abandoned = LevelPreparation::start(inst.dir.path(), 13, 1); }
}

TEST(GameSession, SystemCoverageReport) {
  Installation inst;
  testkit::PreloadWriter w;
  w.overlay(OvlWriter().section(0, testkit::fixup_section({1})).section(2, testkit::strings_section({})).bytes());
  w.overlay(OvlWriter().section(6, testkit::u32_section({1, 2})).bytes());
  w.entry(0, 0, 1).entry(6, 0, -1).entry(14, 0, 3).entry(2, 12, 9).entry(10, 13, 1).entry(3, 5, 0);
  inst.preload(std::move(w));
  EXPECT_EQ(inst.open().system_coverage_report(),
            "=== System OVL Coverage ===\n"
            "Preload layers: 2 embedded OVLs\n"
            "\n"
            "Preload section coverage:\n"
            "  [ 0] fixup_data     YES\n"
            "  [ 1] fixup_code     --\n"
            "  [ 2] strings        --\n"  // the section is there, but holds no string
            "  [ 3] sprites        --\n"
            "  [ 4] params         --\n"
            "  [ 5] display_modes  --\n"
            "  [ 6] fog            YES\n"
            "  [ 7] palettes       --\n"
            "  [ 8] models         --\n"
            "  [ 9] anim_frames    --\n"
            "  [10] terrain        --\n"
            "  [11] anim_sound     --\n"
            "  [12] collision      --\n"
            "  [13] level_desc     --\n"
            "  [14] linkage        --\n"
            "\n"
            "Grid expectations (system levels 0-12):\n"
            "  Level  0: [fixup_data, fog, linkage]\n"
            "  Level 12: [strings]\n");  // level 13 lies beyond the report

  Installation empty;
  empty.preload(testkit::PreloadWriter());
  const std::string report = empty.open().system_coverage_report();
  EXPECT_NE(report.find("Preload layers: 0 embedded OVLs\n"), std::string::npos);
  EXPECT_NE(report.find("  [ 0] fixup_data     --\n"), std::string::npos);
  EXPECT_TRUE(report.ends_with("Grid expectations (system levels 0-12):\n"));
}

TEST(GameSession, PreparedHighLayoutPoints) {
  resource_cache::system_layout::PreparedHighSystemLayouts p;
  p.system2.system_level = 2;
  p.system2.points = {0x00200010};
  p.system2.data = {7};
  p.system3.system_level = 3;
  p.system3.points = {0x00400030, 0xffff0001};
  EXPECT_EQ(p.system_layout_point(2, 0), (std::pair<std::uint16_t, std::uint16_t>{0x10, 0x20}));
  EXPECT_EQ(p.system_layout_point(3, 1), (std::pair<std::uint16_t, std::uint16_t>{1, 0xffff}));
  EXPECT_EQ(p.system_layout_point(1), p.system_layout_point(3, 1));
  EXPECT_FALSE(p.system_layout_point(2, 1));  // index equal to the number of points
  EXPECT_FALSE(p.system_layout_point(4, 0));
  EXPECT_EQ(p.system_data_value(2, 0), 7u);
  EXPECT_FALSE(p.system_data_value(3, 0));
  p.system3.system_level = 2;  // the first layout with a level wins
  EXPECT_EQ(p.system_layout_point(2, 0), (std::pair<std::uint16_t, std::uint16_t>{0x10, 0x20}));
}

TEST(LevelWeather, FourSwitchesFromTheDescriptor) {
  auto descriptor = [](std::array<std::uint32_t, 4> words) {
    return qel_formats::levels::parse_level_descriptor(testkit::LevelDescWriter("w").weather(words).section().payload)
        .value();
  };
  using level_weather::LevelWeather;
  const LevelWeather all = LevelWeather::from_level(descriptor({1, 0x100, 0x80000000, 7}));
  EXPECT_EQ(all, (LevelWeather{true, true, true, true}));
  EXPECT_EQ(all.packed(), 0x01010101u);
  const LevelWeather some = LevelWeather::from_level(descriptor({0, 0, 5, 0}));
  EXPECT_EQ(some, (LevelWeather{false, false, true, false}));
  EXPECT_EQ(some.packed(), 0x00010000u);
  EXPECT_FALSE(some.clock_runs());
  EXPECT_TRUE(LevelWeather::from_level(descriptor({0, 0, 0, 2})).clock_runs());
  EXPECT_EQ(LevelWeather::from_level(descriptor({})).packed(), 0u);
}

}  // namespace
}  // namespace qel_game::session::session_test
