/*
 * Checks the start set-up piece by piece: arena levels, hosting and joining, the choice of the
 * first load, start saves and the folders that saves and texts come from. The network is a
 * recording double, while saves are real files from the sample installation or written into
 * temporary folders, so the save tests go through the real manager and the disk.
 */
#include "qel_game/main/start_setup.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "testkit/doubles/network.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::start_setup::start_setup_test {
namespace {

namespace fs = std::filesystem;

// Arena 1 is world 13 and gives 13 + 12 = 25; arena 6 is world 32 and gives 44. Arenas 0 and 7 lie
// outside the table and are drawn as if none were named: entry 3 is world 17, level 29.
TEST(StartSetUp, ArenaLevels) {
  struct Case {
    std::optional<std::uint8_t> arena;
    std::uint32_t level;
  };
  // Without an arena a fresh generator's first step, 2531011, picks entry (2531011 >> 16) % 5 = 3.
  const Case cases[] = {{std::nullopt, 29}, {1, 25}, {6, 44}, {7, 29}, {0, 29}};
  for (const Case& c : cases) EXPECT_EQ(arena_level(c.arena), c.level) << (c.arena ? int(*c.arena) : -1);
}

// A network starter that opens no connection: it writes down each request as a line of text and
// then succeeds or fails as the test has set.
class NetworkLog final : public NetworkStarter {
 public:
  std::vector<std::string> log;
  // While this is set, hosting and joining both fail with this text; the request is logged before
  // the failure.
  std::optional<std::string> error;
  testkit::RecordingGame::Script script;
  std::expected<std::unique_ptr<network::front_end::NetworkGame>, std::string> host(std::uint16_t port,
                                                                                    const fs::path& folder) override {
    log.push_back("host " + std::to_string(port) + " " + folder.string());
    return game();
  }
  std::expected<std::unique_ptr<network::front_end::NetworkGame>, std::string> join(std::string_view target,
                                                                                    const fs::path& folder) override {
    log.push_back("join " + std::string(target) + " " + folder.string());
    return game();
  }

 private:
  std::expected<std::unique_ptr<network::front_end::NetworkGame>, std::string> game() {
    if (error) return std::unexpected(*error);
    return std::make_unique<testkit::RecordingGame>(log, script);
  }
};

// One log collects all three requests, so the comparison proves the default port, the given port
// and the join target, and also that nothing else was asked of the starter.
TEST(StartSetUp, NetworkStartsHostOnTheDefaultPortOrJoin) {
  NetworkLog network;
  probe::NetworkStart host;
  host.host = true;
  const auto hosted = start_network(host, network, "texts");
  ASSERT_TRUE(hosted);
  EXPECT_FALSE(hosted->joined);
  EXPECT_NE(hosted->game, nullptr);
  host.port = 5000;
  EXPECT_FALSE(start_network(host, network, "texts")->joined);
  probe::NetworkStart join;
  join.join = "10.0.0.2:5000";
  const auto joined = start_network(join, network, "texts");
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->joined);
  EXPECT_NE(joined->game, nullptr);
  EXPECT_EQ(network.log, (std::vector<std::string>{"host 47629 texts", "host 5000 texts", "join 10.0.0.2:5000 texts"}));

  network.error = "the session is full";
  // The starter's own message must come back unchanged. This runs after the log is compared, since
  // a failing join adds a line as well.
  EXPECT_EQ(start_network(join, network, "texts").error(), "the session is full");
}

// Each start state leads to one purpose and one level. The state with both a save and level 20
// shows that the save wins: its level is the 13 stored in the checkpoint.
TEST(StartSetUp, TheStartStateChoosesTheFirstLoad) {
  int shells = 0;
  auto shell = [&] {
    ++shells;
    return game_state::MenuShell{};
  };
  const fs::path checkpoint = testkit::sample_installation(QEL_SAMPLE_TOOL) / "saves" / "Slot00";

  probe::StartState level;
  level.level = 20;
  probe::StartState save_and_level;
  save_and_level.save = checkpoint;
  save_and_level.level = 20;
  probe::StartState closing;
  closing.closing_scene = probe::Triple{1, 2, 3};
  probe::StartState network;
  network.network = probe::NetworkStart{};
  network.network->arena = 6;

  struct Case {
    std::optional<probe::StartState> start;
    // The position of the purpose among the variant's alternatives: 0 fresh start, 1 native slot,
    // 6 network world, 7 closing scene. Reordering the alternatives changes these numbers.
    std::size_t purpose;
    std::uint32_t level;
  };
  const Case cases[] = {
      {std::nullopt, 0, 13}, {level, 0, 20}, {save_and_level, 1, 13}, {closing, 7, 49}, {network, 6, 44},
  };
  // The request level of 13 is used just where the start state is absent or names no level of its
  // own.
  for (const Case& c : cases) {
    auto load = first_load(c.start, 13, shell);
    ASSERT_TRUE(load) << load.error();
    EXPECT_EQ(load->purpose.value.index(), c.purpose) << c.level;
    EXPECT_EQ(load->level, c.level);
  }
  EXPECT_EQ(shells, 1) << "only the closing scene needs a shell";
  auto loaded = first_load(network, 13, shell);
  EXPECT_TRUE(std::get<LoadingPurpose::NetworkWorld>(loaded->purpose.value).hosts);
}

// The three ways through reading a start save: a file that does not exist, a file of another
// format, and a checkpoint that restores and brings its own level.
TEST(StartSetUp, AStartSaveThatCannotBeRestoredEndsTheSetUp) {
  testkit::TempDir dir;
  const fs::path sample = testkit::sample_installation(QEL_SAMPLE_TOOL);
  EXPECT_FALSE(read_start_save(dir / "missing"));
  EXPECT_FALSE(read_start_save(sample / "saves" / "slot_1.json")) << "a portable save is no native file";
  auto restored = read_start_save(sample / "saves" / "Slot00");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->second, 13u);
}

// Portable settings win over a retail folder, and with neither the data folder serves again. The
// middle case is the one in which the retail folder is used.
TEST(StartSetUp, TheNetworkTextsComeFromTheDataFolderWithPortableSettings) {
  testkit::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "retail");
  struct Case {
    bool portable;
    std::optional<fs::path> retail;
    fs::path texts;
  };
  const Case cases[] = {{true, dir / "retail", dir / "data"},
                        {false, dir / "retail", dir / "retail"},
                        {false, std::nullopt, dir / "data"}};
  for (const Case& c : cases) {
    SaveRequest request;
    request.executable = dir / "bin" / "qel-game";
    request.data_dir = dir / "data";
    request.retail_save_dir = c.retail;
    if (c.portable) request.portable_settings = dir / "settings";
    auto saves = set_up_saves(request);
    ASSERT_TRUE(saves) << saves.error();
    EXPECT_EQ(saves->network_text_folder, c.texts);
  }
  // Neither a replay copy nor portable settings are given here, so the failure comes from working
  // out the folder beside the executable.
  SaveRequest relative;
  relative.executable = "qel-game";
  EXPECT_FALSE(set_up_saves(relative)) << "the executable's path must be absolute";
}

// A checkpoint saved into a new slot lands in the run's settings folder when it
// has one, beside the program otherwise; a later run with the same settings
// folder finds it there.
TEST(StartSetUp, APortableRunKeepsItsSlotsInItsSettingsFolder) {
  // Each case names the folder that must receive the slot and the one that must stay empty, so a
  // checkpoint written to both places would fail as well.
  struct Case {
    bool portable;
    const char* slot_folder;
    const char* quiet_folder;
  };
  for (const Case c : {Case{true, "settings", "bin"}, Case{false, "bin", "settings"}}) {
    testkit::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "settings");
    SaveRequest request;
    request.executable = dir / "bin" / "qel-game";
    request.data_dir = dir / "data";
    if (c.portable) request.portable_settings = dir / "settings";
    // The chosen folder is printed in verbose runs alone. The switch is global, so it is turned
    // off again before the first assertion that could leave the test early.
    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    auto saves = set_up_saves(request);
    const std::string said = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;
    ASSERT_TRUE(saves) << saves.error();
    EXPECT_EQ(said, "Save directory: " + (dir / c.slot_folder).string() + "\n");
    const save::native_snapshot::NativeSaveSnapshot checkpoint{testkit::NativeBodyWriter().world(3).bytes(), 3};
    ASSERT_TRUE(saves->manager.write_checkpoint(checkpoint, 1, false, 7));
    EXPECT_EQ(testkit::file_names(dir / c.slot_folder), std::vector<std::string>{"Slot01"}) << c.portable;
    EXPECT_TRUE(testkit::file_names(dir / c.quiet_folder).empty()) << c.portable;
    EXPECT_FALSE(fs::exists(dir / "data")) << "the data folder's saves are never written";
    // A second set-up reads the folder afresh, which proves that the slot is found from disk and
    // not from the first manager's memory.
    EXPECT_TRUE(set_up_saves(request)->manager.entries()[1].occupied()) << c.portable;
  }
}

}  // namespace
}  // namespace qel_game::start_setup::start_setup_test
