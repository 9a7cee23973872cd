/*
 * Runs the same save three times against a campaign map's pending checkpoint: before one is set,
 * while one is held, and after it is forgotten. The checkpoint source keeps a reference to the
 * map, so the test sets the checkpoint on the map itself and the next save reads it through the
 * source.
 */
#include "qel_game/main/paused_frame.hpp"

#include <gtest/gtest.h>

#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::paused_frame_test {
namespace {

namespace fs = std::filesystem;
using testkit::NativeBodyWriter;

// Keeps each result in call order, so the last check also proves that every attempt, failed ones
// included, reported exactly once.
struct CountingFeedback final : checkpoint_save::SaveFeedback {
  std::vector<bool> completed;
  void play_global_sound(std::uint64_t) override {}
  void complete_save(bool success) override { completed.push_back(success); }
};

// The paused save screen writes what the campaign map holds: nothing before
// the map took a checkpoint, the map's checkpoint after, and nothing again
// once the pause forgot it.
TEST(PendingMapCheckpoint, TheSaveScreenWritesTheMapsPendingCheckpointUntilThePauseForgetsIt) {
  testkit::TempDir root;
  const save::SavePathContext context{root / "bin", root / "data", std::nullopt};
  fs::create_directories(context.executable_dir);
  save::SaveManager manager = save::SaveManager::load_paths(context);
  campaign_map_frame::CampaignMapMemory map;
  PendingMapCheckpoint source(map);
  CountingFeedback feedback;
  // Asks the source anew on each call, and keeps what the save prints to standard error out of the
  // test's output.
  const auto save = [&](std::uint64_t slot) {
    testing::internal::CaptureStderr();
    const bool saved = checkpoint_save::save_checkpoint(&manager, slot, 0x5EED, source.checkpoint(), feedback);
    testing::internal::GetCapturedStderr();
    return saved;
  };

  EXPECT_FALSE(save(2));

  map.pending_checkpoint = checkpoint_save::CampaignMapCheckpoint{NativeBodyWriter().world(3).name("Salt").bytes(), 3};
  ASSERT_TRUE(save(2));
  const fs::path slot = context.executable_dir / save::paths::native_slot_file_name(2);
  // The expected bytes come from the payload the map still holds, so this must run before forget()
  // empties it.
  EXPECT_EQ(testkit::read_file(slot), testkit::native_slot_image(map.pending_checkpoint->payload, 0x5EED));

  source.forget();
  EXPECT_FALSE(map.pending_checkpoint);
  // Slot 2 already has a file by now; an unused slot shows that a refused save creates none.
  EXPECT_FALSE(save(3));
  EXPECT_FALSE(fs::exists(context.executable_dir / save::paths::native_slot_file_name(3)));
  EXPECT_EQ(feedback.completed, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace qel_game::paused_frame_test
