/*
 * Checks, on real folders, that a file written by way of a temporary name ends up either whole or
 * untouched, with no temporary left beside it. Outcomes are judged by the target's content and by
 * the exact list of names in its folder. Failures are provoked by a Fault object, which acts while
 * it is in scope, and the reported errors are compared with std::errc values.
 */
#include "qel_render/platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_render::platform::atomic_file::atomic_file_test {
namespace {

using testkit::file_names;
using testkit::read_text;
using testkit::write_text;
using Names = std::vector<std::string>;

TEST(AtomicFile, ReplacesTheTargetWhole) {
  testkit::TempDir dir;
  auto target = dir / "saves" / "slot1.sav";
  std::filesystem::create_directories(target.parent_path());
  ASSERT_TRUE(replace(target, "first"));
  ASSERT_TRUE(replace(target, "second, longer"));
  EXPECT_EQ(read_text(target), "second, longer");
  EXPECT_EQ(file_names(target.parent_path()), Names{"slot1.sav"});
  EXPECT_EQ(read_whole(target), "second, longer");
  EXPECT_EQ(read_whole(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicFile, EveryFailingStepKeepsTheOldContentAndRemovesTheTemporary) {
  testkit::TempDir dir;
  auto target = dir / "manifest.json";
  write_text(target, "old content");
  for (Step step : {Step::Create, Step::Write, Step::Sync, Step::Rename}) {
    // The fault lives for one pass of the loop, so each step is broken alone, and each pass starts
    // from the old content that the previous one had to preserve.
    Fault fault(step);
    auto written = replace(target, std::string(4096, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::io_error);
    EXPECT_EQ(read_text(target), "old content") << static_cast<int>(step);
    EXPECT_EQ(file_names(dir.path()), Names{"manifest.json"}) << static_cast<int>(step);
  }
  Fault other_file(Step::Rename, "other.json");
  EXPECT_TRUE(replace(target, "new")) << "a fault aimed at another file leaves this one alone";
  EXPECT_EQ(read_text(target), "new");
}

TEST(AtomicFile, NeverWritesThroughATemporaryNameThatExists) {
  testkit::TempDir dir;
  auto target = dir / "a.json";
  // The extension gives way to the process id and the given number: in process 4321, a.json with 7
  // becomes a.tmp-4321-7.
  auto temp = temp_path(target, 7);
  EXPECT_EQ(temp.filename(), "a.tmp-" + std::to_string(getpid()) + "-7");
  write_text(temp, "someone else's");
  // Handing in the temporary path forces the collision. The file found there belongs to someone
  // else, so the failing call must neither overwrite it nor remove it while cleaning up.
  auto written = replace(target, "mine", temp);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(temp), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(target));

  EXPECT_FALSE(replace(dir / "no-such-folder" / "a.json", "x")) << "a missing folder is an error, not a crash";
}

TEST(AtomicFile, PublishesANewFileWholeAndNeverOverAnExistingOne) {
  testkit::TempDir dir;
  const auto target = dir / "Slot03";
  const std::string bytes(2048, 's');
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(publish_new(target, span, temp_path(target, 1)));
  EXPECT_EQ(read_text(target), bytes);
  EXPECT_EQ(file_names(dir.path()), Names{"Slot03"});

  // An empty span makes an overwrite visible, since the target would shrink to nothing. The new
  // temporary number keeps the first call's name out of play, so file_exists can only concern the
  // target.
  auto again = publish_new(target, std::span<const std::uint8_t>(), temp_path(target, 2));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(target), bytes) << "the existing file is left as it was";
  EXPECT_EQ(file_names(dir.path()), Names{"Slot03"});
}

TEST(AtomicFile, AFailingPublishLeavesNoFileAtAll) {
  testkit::TempDir dir;
  const auto target = dir / "Slot04";
  const std::vector<std::uint8_t> bytes(4096, 7);
  for (Step step : {Step::Create, Step::Write, Step::Sync, Step::Rename}) {
    Fault fault(step, "Slot04");
    auto published = publish_new(target, bytes, temp_path(target, 0));
    ASSERT_FALSE(published) << static_cast<int>(step);
    EXPECT_EQ(published.error(), std::errc::io_error);
    // With no old content to fall back on, the folder must be empty again, which also lets the
    // next pass reuse temporary number 0.
    EXPECT_EQ(file_names(dir.path()), Names{}) << static_cast<int>(step);
  }
}

}  // namespace
}  // namespace qel_render::platform::atomic_file::atomic_file_test
