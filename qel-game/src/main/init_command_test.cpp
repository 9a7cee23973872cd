// `qel-game init DATA_DIR [LEVEL [TIER]]` end to end.
#include <gtest/gtest.h>

#include <regex>

#include "qel_game/data/session.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/strings_writer.hpp"

namespace init_command_test {
namespace {

using testkit::OvlWriter;

testkit::ProcessResult init(std::vector<std::string> args) {
  // The program path and the subcommand go in front, so callers pass only what follows `init`.
  args.insert(args.begin(), {QEL_GAME_EXE, "init"});
  return testkit::run_process(args);
}

// Times vary from run to run.
std::string without_times(const std::string& out) {
  // Matches a number with one decimal, as in 12.3ms; everything else stays, so whole reports can
  // be compared.
  return std::regex_replace(out, std::regex("[0-9]+\\.[0-9]ms"), "T");
}

testkit::SectionBytes models(std::initializer_list<std::optional<std::string>> names) {
  std::vector<testkit::ModelSpec> blueprints;
  for (const auto& n : names) {
    // A name of nullopt still yields a model, so it takes up a number and the models after it are
    // not shifted.
    testkit::ModelSpec m;
    m.name = n;
    blueprints.push_back(m);
  }
  return testkit::ModelsWriter().block(blueprints).section();
}

// Three system overlays, the menus of tier 1 and one world whose spawn records
// name their models in every way there is.
struct SmallInstallation {
  testkit::TempDir dir;

  SmallInstallation() {
    // The order of the overlay calls is the system number, so the empty second one is needed to
    // make the third system 2.
    testkit::PreloadWriter preload;
    preload.overlay(OvlWriter().section(0, testkit::fixup_section({1, 2})).bytes());
    preload.overlay(OvlWriter().bytes());
    // System 2: models 0 to 2 and entity types 0 to 2, whose own models are 1, 0 and 2.
    testkit::CollisionWriter types;
    for (std::uint16_t m : {1, 0, 2}) types.entry(testkit::CollisionSpec().model_number(m));
    // Three sections, shown as 3/15. Its two strings and the one in the menu overlay make the 3
    // entries of the merged view.
    preload.overlay(OvlWriter()
                        .section(2, testkit::strings_section({"a", "b"}))
                        .section(8, models({"player4", "rock", std::nullopt}))
                        .section(12, types.section())
                        .bytes());
    // Arguments are section, system level and value. The four values sum to 1 + 1 + 1 - 4 = -1,
    // which the report prints as an unsigned 32-bit 4294967295; level 2 gets two entries, so its
    // line lists two sections.
    preload.entry(14, 0, 1).entry(14, 2, 1).entry(8, 2, 1).entry(5, 3, -4);
    testkit::write_file(dir / "PRELOAD.DAT", preload.bytes());

    std::filesystem::create_directories(dir / "Overlay");
    // The leading digit is the tier. In a session without a level this is the one auxiliary
    // overlay.
    testkit::write_file(dir / "Overlay" / "1X3XX.OVL",
                        OvlWriter().section(2, testkit::strings_section({"menu"})).bytes());
    testkit::LevelDescWriter desc("First World");
    struct Spawn {
      std::uint32_t type, model;
    };
    // A spawn model of 0 defers to the type's own model, and if that is 0 too there is none. So
    // {0, 0} gives 1, {0, 2} keeps 2, {1, 0} gives none and {2, 0} gives 2; type 7 has no table
    // entry to ask, and {120, 40} keeps 40 although no such model exists.
    for (auto [type, model] : {Spawn{0, 0}, Spawn{0, 2}, Spawn{1, 0}, Spawn{2, 0}, Spawn{7, 0}, Spawn{120, 40}}) {
      testkit::LevelDescWriter::Spawn s;
      s.entity_type(type).model(model);
      desc.spawn(s);
    }
    // Tier 1, level 13, with strings and the level description: the 2/15 of the level report.
    testkit::write_file(dir / "Overlay" / "1X13XX.OVL",
                        OvlWriter().section(2, testkit::strings_section({"w"})).section(13, desc.section()).bytes());
  }
};

TEST(InitCommand, SessionWithoutLevel) {
  SmallInstallation inst;
  auto r = init({inst.dir.path().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::string dir = inst.dir.path().string();
  // The whole text is compared, so a changed space breaks this test. The merged view counts the
  // preload and menu overlays together, while the coverage after it lists the preload overlays
  // alone.
  EXPECT_EQ(without_times(r.out),
            "=== Game Session ===\n"
            "  Data dir:      " +
                dir +
                "\n"
                "  Resource tier: 1\n"
                "  Preload OVLs:  3\n"
                "    [0] 1/15 sections\n"
                "    [1] 0/15 sections\n"
                "    [2] 3/15 sections\n"
                "  Preload grid:  4294967295 total (4 non-zero entries)\n"
                "  Init time:     T\n"
                "\n"
                "=== Resource Cache ===\n"
                "  Preload OVLs:  3\n"
                "    [0] PRELOAD.DAT[0] \u2014 1/15 sections\n"
                "    [1] PRELOAD.DAT[1] \u2014 0/15 sections\n"
                "    [2] PRELOAD.DAT[2] \u2014 3/15 sections\n"
                "  Auxiliary OVLs: 1\n"
                "    [0] " +
                dir +
                "/Overlay/1X3XX.OVL \u2014 1/15 sections\n"
                "  Level:         (none)\n"
                "\n"
                "  Available sections (merged):\n"
                "    fixup_data:     yes\n"
                "    fixup_code:     --\n"
                "    strings:        3 entries\n"
                "    sprites:        --\n"
                "    params:         --\n"
                "    display_modes:  --\n"
                "    fog_gradient:   --\n"
                "    color_palettes: --\n"
                "    models:         yes\n"
                "    anim_frames:    --\n"
                "    terrain:        --\n"
                "    anim_sound:     --\n"
                "    collision:      yes\n"
                "    level_desc:     --\n"
                "    linkage:        --\n"
                "\n"
                "=== System OVL Coverage ===\n"
                "Preload layers: 3 embedded OVLs\n"
                "\n"
                "Preload section coverage:\n"
                "  [ 0] fixup_data     YES\n"
                "  [ 1] fixup_code     --\n"
                "  [ 2] strings        YES\n"
                "  [ 3] sprites        --\n"
                "  [ 4] params         --\n"
                "  [ 5] display_modes  --\n"
                "  [ 6] fog            --\n"
                "  [ 7] palettes       --\n"
                "  [ 8] models         YES\n"
                "  [ 9] anim_frames    --\n"
                "  [10] terrain        --\n"
                "  [11] anim_sound     --\n"
                "  [12] collision      YES\n"
                "  [13] level_desc     --\n"
                "  [14] linkage        --\n"
                "\n"
                "Grid expectations (system levels 0-12):\n"
                "  Level  0: [linkage]\n"
                "  Level  2: [models, linkage]\n"
                "  Level  3: [display_modes]\n");
  // The raw text is used here, as the comparison above has replaced the time by T and cannot show
  // its form.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  Init time:     [0-9]+\\.[0-9]ms\n"))) << r.out;
}

TEST(InitCommand, SessionWithLevel) {
  SmallInstallation inst;
  auto r = init({inst.dir.path().string(), "13"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string out = without_times(r.out);
  const std::string level = (inst.dir / "Overlay" / "1X13XX.OVL").string();
  // The blocks in their order.
  std::size_t at = 0;
  const std::string blocks[] = {"=== Game Session ===\n",
                                "  Init time:     T\n\n=== Level: " + level + " ===\n",
                                "  Sections populated: 2/15\n\n  Level loaded in T\n\n  Section-13 entities:\n",
                                std::string("     0: type   0, model [  1] rock\n"
                                            "     1: type   0, model [  2] <none>\n"  // a model without a name
                                            "     2: type   1, model [---] <none>\n"  // the type's own model is 0
                                            "     3: type   2, model [  2] <none>\n"
                                            "     4: type   7, model [---] <none>\n"    // a type beyond the table
                                            "     5: type 120, model [ 40] <none>\n"),  // a model that does not exist
                                "\n=== Resource Cache ===\n",
                                "  Level:         " + level + " \u2014 2/15 sections\n",
                                "    level_desc:     yes\n",
                                "\n=== System OVL Coverage ===\n"};
  // Each search starts behind the last match, so the pieces must come in this order; text between
  // them is ignored. The assertion has to stop the test, since npos plus a size would wrap to a
  // small offset and make the later searches meaningless.
  for (const std::string& block : blocks) {
    const std::size_t found = out.find(block, at);
    ASSERT_NE(found, std::string::npos) << block << "\n--- in ---\n" << out;
    at = found + block.size();
  }
}

TEST(InitCommand, TierChoosesTheOverlays) {
  SmallInstallation inst;
  // Only the names change. With no tier 1 overlay left, the run can succeed only by using the
  // third argument.
  std::filesystem::rename(inst.dir / "Overlay" / "1X3XX.OVL", inst.dir / "Overlay" / "3X3XX.OVL");
  std::filesystem::rename(inst.dir / "Overlay" / "1X13XX.OVL", inst.dir / "Overlay" / "3X13XX.OVL");
  auto r = init({inst.dir.path().string(), "13", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  Resource tier: 3\n"), std::string::npos);
  EXPECT_NE(r.out.find("3X13XX.OVL"), std::string::npos);
}

TEST(InitCommand, Failures) {
  SmallInstallation inst;
  // The directory exists but holds no PRELOAD.DAT, so it is the opening of the session that fails.
  std::filesystem::create_directories(inst.dir / "empty");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // All rows end in the same message: no preload file, no overlay for level 14, no overlays for
  // tier 0. The last argument, used as the label, tells them apart.
  const Case cases[] = {
      {{(inst.dir / "empty").string()}, "Error: I/O error: No such file or directory\n"},
      {{inst.dir.path().string(), "14"}, "Error: I/O error: No such file or directory\n"},
      {{inst.dir.path().string(), "13", "0"}, "Error: I/O error: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto r = init(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // A session that opened stays reported above the error of its level.
  const auto missing_level = init({inst.dir.path().string(), "14"});
  EXPECT_TRUE(without_times(missing_level.out).starts_with("=== Game Session ===\n")) << missing_level.out;
  // The output stops after the session block and its blank line: no level heading and no resource
  // cache follow.
  EXPECT_TRUE(without_times(missing_level.out).ends_with("  Init time:     T\n\n")) << missing_level.out;
  // Without a session there is nothing on standard output, only the error on the other stream.
  EXPECT_TRUE(init({(inst.dir / "empty").string()}).out.empty());
}

}  // namespace
}  // namespace init_command_test
