/*
 * Saves checkpoints into real temporary folders and compares the slot file, the stderr text and
 * the feedback calls. `Saves` owns the folders, the manager and the checkpoint, and its `save`
 * runs the whole command while capturing stderr. Tests change a part of it first to reach the
 * failures, then look at the folder to see what was left behind.
 */
#include "qel_game/main/checkpoint_save.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::checkpoint_save::checkpoint_save_test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using testkit::NativeBodyWriter;

// Keeps both calls in one list, so the tests also fix their order: the failure sound before the
// screen's end.
struct RecordingFeedback final : SaveFeedback {
  std::vector<std::string> log;
  void play_global_sound(std::uint64_t sound) override { log.push_back(fmt::format("sound {}", sound)); }
  void complete_save(bool success) override { log.push_back(fmt::format("complete {}", success)); }
};

// A run's save folders and the campaign map's checkpoint of world 3.
struct Saves {
  // Declared first because `context` builds its paths from it, and members are initialised in
  // order of declaration.
  testkit::TempDir root;
  save::SavePathContext context{root / "bin", root / "data", std::nullopt};
  std::optional<save::SaveManager> manager;
  std::optional<CampaignMapCheckpoint> checkpoint =
      CampaignMapCheckpoint{NativeBodyWriter().world(3).name("Salt").bytes(), 3};
  RecordingFeedback feedback;
  std::string printed;

  Saves() {
    fs::create_directories(context.executable_dir);
    reload();
  }
  // Reads the folders anew; a slot file written behind the manager's back is not in its table
  // until this runs.
  void reload() { manager = save::SaveManager::load_paths(context); }
  fs::path slot_path(std::size_t slot) const {
    return context.executable_dir / save::paths::native_slot_file_name(slot);
  }
  bool save(std::uint64_t slot) {
    testing::internal::CaptureStderr();
    // An emptied `manager` is passed as null, which stands for a run without save folders.
    const bool saved = save_checkpoint(manager ? &*manager : nullptr, slot, 0x5EED, checkpoint, feedback);
    printed = testing::internal::GetCapturedStderr();
    return saved;
  }
};

TEST(CheckpointSave, AnEmptySlotGetsAWholeSlotFileAndNoTemporaryOne) {
  Saves at;
  // The success line is printed in verbose mode alone. The global is put back before the first
  // assertion, since a failed `ASSERT` returns at once and would leave it on for later tests.
  qel_core::VERBOSE = true;
  const bool saved = at.save(4);
  qel_core::VERBOSE = false;
  ASSERT_TRUE(saved) << at.printed;
  EXPECT_EQ(testkit::file_names(at.context.executable_dir), Names{"Slot04"});
  EXPECT_EQ(fs::file_size(at.slot_path(4)), 2048u);
  EXPECT_EQ(testkit::read_file(at.slot_path(4)), testkit::native_slot_image(at.checkpoint->payload, 0x5EED));
  EXPECT_EQ(at.printed, "Saved campaign checkpoint to slot 4\n");
  EXPECT_EQ(at.feedback.log, Names{"complete true"});
  // The manager's own table shows the new slot without a reload, and the second save relies on
  // that to count as an overwrite.
  EXPECT_EQ(at.manager->entries()[4].kind, save::SaveSlotEntry::Kind::Loaded);

  // The row is occupied now: saving again is the confirmed overwrite.
  at.checkpoint->payload = NativeBodyWriter().world(3).name("Sand").bytes();
  ASSERT_TRUE(at.save(4)) << at.printed;
  EXPECT_EQ(testkit::read_file(at.slot_path(4)), testkit::native_slot_image(at.checkpoint->payload, 0x5EED));
  EXPECT_EQ(testkit::file_names(at.context.executable_dir), Names{"Slot04"});
}

TEST(CheckpointSave, AFailedSaveSaysWhySoundsAndEndsTheScreen) {
  struct Case {
    const char* what;
    std::function<void(Saves&)> spoil;
    std::uint64_t slot;
    std::string printed;
  };
  // Slot 14 exists but is reserved, while 99 lies past the table; both are refused by the manager.
  // The missing checkpoint and the missing folders are caught before it, and the last row makes
  // the world number 4 disagree with a payload of world 3.
  const Case cases[] = {
      {"settings slot", [](Saves&) {}, 14, "Save error: Used for game settings\n"},
      {"past the table", [](Saves&) {}, 99, "Save error: Invalid slot index: 99\n"},
      {"no checkpoint", [](Saves& s) { s.checkpoint.reset(); }, 2,
       "Save error: No campaign-map checkpoint is active\n"},
      {"no save folders", [](Saves& s) { s.manager.reset(); }, 2, "Save error: No save folder is available\n"},
      {"world mismatch", [](Saves& s) { s.checkpoint->logical_world = 4; }, 2,
       "Save error: Native checkpoint logical world disagrees with its payload\n"},
  };
  // A new fixture for each case, so neither a spoiled part nor an old log carries over.
  for (const auto& c : cases) {
    Saves at;
    c.spoil(at);
    EXPECT_FALSE(at.save(c.slot)) << c.what;
    EXPECT_EQ(at.printed, c.printed) << c.what;
    EXPECT_EQ(at.feedback.log, (Names{"sound 2", "complete false"})) << c.what;
    EXPECT_TRUE(testkit::file_names(at.context.executable_dir).empty()) << c.what;
  }
}

// A folder that refuses the slot's file (read-only) changes nothing there.
TEST(CheckpointSave, AFolderThatRefusesTheFileKeepsItsSlots) {
  for (bool overwrite : {false, true}) {
    Saves at;
    if (overwrite)
      testkit::write_file(at.slot_path(1), testkit::native_slot_image(NativeBodyWriter().world(9).bytes(), 7));
    // Makes the manager see the file just written, so the second round really tries to overwrite
    // an occupied row.
    at.reload();
    const auto before = overwrite ? testkit::read_file(at.slot_path(1)) : std::vector<std::uint8_t>{};
    {
      using qel_render::platform::atomic_file::Fault;
      using qel_render::platform::atomic_file::Step;
      // The inner block limits the fault to this one save; the folder is read back after it has
      // ended.
      const Fault fault(Step::Create, "Slot01", std::make_error_code(std::errc::read_only_file_system));
      EXPECT_FALSE(at.save(1));
    }
    EXPECT_EQ(at.printed, "Save error: Native checkpoint write error: Read-only file system\n");
    EXPECT_EQ(testkit::file_names(at.context.executable_dir), overwrite ? Names{"Slot01"} : Names{});
    EXPECT_EQ(overwrite ? testkit::read_file(at.slot_path(1)) : std::vector<std::uint8_t>{}, before);
    EXPECT_EQ(at.feedback.log, (Names{"sound 2", "complete false"}));
  }
}

}  // namespace
}  // namespace qel_game::checkpoint_save::checkpoint_save_test
