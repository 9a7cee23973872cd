/*
 * Exercises the stage on real temporary folders: the id text, the life of the stage folder,
 * writing with read-back, and hashing. Most failures are provoked through the file system itself,
 * with a file in a folder's place or a link to a device, and one through an injected write fault.
 * The expected messages are spelled out, so a change of wording in the stage code has to be
 * repeated here.
 */
#include "qel_game/setup/install/stage.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_game/setup/validation/digest.hpp"
#include "qel_render/platform/file_ops.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::setup::install::stage_test {
namespace {

namespace fs = std::filesystem;
namespace file_ops = qel_render::platform::file_ops;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::system_clock;

system_clock::time_point at(std::int64_t seconds, std::int64_t nanoseconds) {
  // The cast is needed where system_clock counts in steps coarser than a nanosecond, since that
  // conversion is not implicit.
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

TEST(Stage, IdsJoinProcessAndTimeIn100NanosecondSteps) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    const char* id;
  };
  // 123,456,789 ns hold 1,234,567 whole steps of 100 ns, hence the ending 123456700. The last two
  // rows have no seconds part and so no zero padding.
  const Case cases[] = {
      {1'700'000'000, 123'456'789, "4242-1700000000123456700"},
      {1'700'000'000, 5, "4242-1700000000000000000"},  // below one step
      {1, 0, "4242-1000000000"},
      {0, 300, "4242-300"},
      {0, 0, "4242-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(stage_id(4242, at(c.seconds, c.nanoseconds)), c.id) << c.id;
  EXPECT_FALSE(stage_id(4242, at(-1, 0))) << "a clock before 1970 fails";
}

TEST(Stage, IsCreatedInsideTheResolvedFolderAndRemovedWithItsOwner) {
  testkit::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  Path first_folder;
  {
    // Creating this path makes "new" behind the link, and ".." then leads back to "real". The root
    // is therefore "real", and "new" stays behind for the listing below.
    auto first = stage_at(dir / "link" / "new" / "..");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->root, fs::canonical(dir / "real"));
    first_folder = first->stage.path();
    EXPECT_EQ(first_folder, first->root / (".kalto-stage-" + first->id));
    EXPECT_TRUE(first->id.ends_with("00"));
    EXPECT_TRUE(fs::is_directory(first_folder));

    // Both ids carry the same process number, so only the clock tells them apart. The first folder
    // still exists, and an equal id would make this call fail.
    auto second = stage_at(dir / "real");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->stage.path(), first_folder);
    testkit::write_text(second->stage.path() / "deep" / "file", "x");
    fs::remove_all(first_folder);  // already gone: its owner does not mind
    const Path second_folder = second->stage.path();
    // `moved` is destroyed before `second`, whose emptied Stage then deletes nothing.
    Stage moved = std::move(second->stage);
    EXPECT_TRUE(fs::exists(second_folder)) << "ownership moved, the folder stays";
  }
  // Both stage folders are gone, the second together with its nested file.
  EXPECT_EQ(testkit::file_names(dir / "real"), std::vector<std::string>{"new"});

  testkit::write_text(dir / "file", "not a folder");
  const auto refused = stage_at(dir / "file" / "dest");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().starts_with("Cannot create installation directory " + (dir / "file" / "dest").string() + ": "))
      << refused.error();
}

TEST(Stage, WrittenFilesAreReadBackAndListedWithForwardSlashes) {
  testkit::TempDir dir;
  const Bytes data{1, 2, 3, 4, 5};
  // A bare folder path is enough here, as write_stage needs no Stage object.
  auto entry = write_stage(dir.path(), "Overlay\\sub/0X0XX.OVL", data);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->path, "Overlay/sub/0X0XX.OVL");
  EXPECT_EQ(entry->bytes, 5u);
  EXPECT_EQ(entry->sha256, validation::digest(data));
  EXPECT_EQ(testkit::read_file(dir / "Overlay" / "sub" / "0X0XX.OVL"), data);

  auto empty = write_stage(dir.path(), "empty.bin", {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->bytes, 0u);
  // Written out as a literal, so this check does not lean on validation::digest as the one above
  // does.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  ASSERT_TRUE(write_stage(dir.path(), "program", data, true));
  EXPECT_NE(fs::status(dir / "program").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(Stage, WriteFailuresNameTheFile) {
  testkit::TempDir dir;
  {
    // The inner scope ends the fault before the next case, which needs its write to succeed.
    file_ops::Fault full_disk(file_ops::Op::Write, 1, "", std::make_error_code(std::errc::no_space_on_device));
    EXPECT_EQ(write_stage(dir.path(), "PRELOAD.DAT", Bytes(100, 7)).error(),
              "Cannot stage PRELOAD.DAT: " + std::make_error_code(std::errc::no_space_on_device).message());
  }
  // What was written cannot be read back: the name leads to a device.
  fs::create_symlink("/dev/null", dir / "sink");
  // Writing to the device succeeds, so the failure comes from the read-back, where opening refuses
  // anything but a regular file.
  EXPECT_EQ(write_stage(dir.path(), "sink", Bytes(10, 1)).error(),
            "Cannot hash " + (dir / "sink").native() + ": not a regular file");
}

TEST(Stage, HashingStreamsFilesOfAnySize) {
  testkit::TempDir dir;
  // Three full chunks of 65,536 bytes and a last one of 3,392, so both the repeated and the short
  // read are covered.
  Bytes big(200'000);
  // Without the second term the data would repeat every 256 bytes; with it each block is the
  // previous one with 1 added to every byte.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  testkit::write_file(dir / "big", big);
  const auto found = hash_file(dir / "big");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->bytes, big.size());
  EXPECT_EQ(found->sha256, validation::digest(big));
  EXPECT_EQ(hash_file(dir / "missing").error(),
            "Cannot hash " + (dir / "missing").string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace qel_game::setup::install::stage_test
