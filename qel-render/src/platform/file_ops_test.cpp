/*
 * Exercises the file operations on real files in temporary folders: ordinary use, permissions,
 * simulated failures and locking. The tests share write_file(), which takes a WriteHandle through
 * create, write, start_sync and close and passes on the first error. Fault objects act for as long
 * as they are in scope, so their place within a test decides which operations they can hit.
 */
#include "qel_render/platform/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_render::platform::file_ops::file_ops_test {
namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::write_text;

// The span points into `text` without copying, so the characters must outlive its use.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Outcome write_file(const Path& file, std::string_view text, bool executable = false) {
  auto handle = WriteHandle::create(file, executable);
  if (!handle) return std::unexpected(handle.error());
  // Returning here destroys the handle, which closes the file with whatever was written so far.
  if (auto written = handle->write(bytes_of(text)); !written) return written;
  handle->start_sync();
  return handle->close();
}

TEST(FileOps, WritesRenamesAndRemoves) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", "first"));
  ASSERT_TRUE(write_file(dir / "b", "second"));
  ASSERT_TRUE(file_ops::rename(dir / "a", dir / "b")) << "a rename replaces an existing file";
  EXPECT_EQ(read_text(dir / "b"), "first");
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_TRUE(sync_file(dir / "b"));
  EXPECT_TRUE(sync_folder(dir.path()));
  ASSERT_TRUE(file_ops::remove(dir / "b"));
  EXPECT_EQ(file_ops::remove(dir / "b").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(sync_folder(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(FileOps, AnExecutableMayBeRunByWhoeverMayReadIt) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_file(dir / "program", "#!/bin/sh\n", true));
  ASSERT_TRUE(write_file(dir / "data", "x"));
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions(); };
  // Just the owner's bit is checked, since the umask may take the others away.
  EXPECT_NE(mode(dir / "program") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(mode(dir / "data") & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none);
}

TEST(FileOps, AFaultStrikesItsNthOperationOnceAndOnlyOnMatchingFiles) {
  testkit::TempDir dir;
  for (const char* name : {"a", "b", "c", "d"}) write_text(dir / name, name);
  // An empty name matches any file, so the renames of a, b and c are counted 1, 2 and 3.
  Fault fault(Op::Rename, 2, "", std::make_error_code(std::errc::permission_denied));
  EXPECT_TRUE(file_ops::rename(dir / "a", dir / "a2"));
  const auto second = file_ops::rename(dir / "b", dir / "b2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::permission_denied);
  EXPECT_TRUE(fs::exists(dir / "b")) << "the failing rename did nothing";
  EXPECT_TRUE(file_ops::rename(dir / "c", dir / "c2")) << "later renames succeed again";
  EXPECT_TRUE(sync_file(dir / "d")) << "other kinds of operation are not counted";

  // Takes over the single active slot from `fault`, which is not consulted from here on.
  Fault named(Op::Write, 1, "target");
  // This write does not match the name and is not counted, so the one to "target" is still the
  // first.
  EXPECT_TRUE(write_file(dir / "other", "0123456789"));
  EXPECT_FALSE(write_file(dir / "target", "0123456789"));
  // Half of the 10 bytes, 5, reach the file before the error is returned.
  EXPECT_EQ(read_text(dir / "target"), "01234") << "a failing write leaves part of its bytes";
}

TEST(FileOps, ALockedFileIsHeldUntilItIsClosed) {
  testkit::TempDir dir;
  const fs::path path = dir / "journal";
  {
    auto held = LockedFile::create_new(path);
    ASSERT_TRUE(held);
    EXPECT_EQ(LockedFile::create_new(path).error(), std::errc::file_exists);
    ASSERT_TRUE(held->write(bytes_of("moves")));
    ASSERT_TRUE(held->sync());
    // The lock conflicts even within one process, because each open of the file is a separate
    // holder.
    auto other = LockedFile::try_open(path);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value()) << "the lock is taken";
    EXPECT_TRUE(held->is_named(path));
    // The lock moves with the file, while the old name now leads nowhere.
    fs::rename(path, dir / "moved");
    EXPECT_FALSE(held->is_named(path));
    // The name is put back so that the reopening below finds the same file.
    fs::rename(dir / "moved", path);
  }
  // `held` went out of scope with the block, and closing its descriptor released the lock.
  auto reopened = LockedFile::try_open(path);
  ASSERT_TRUE(reopened && reopened->has_value());
  EXPECT_EQ((*reopened)->read_all(), "moves");
  EXPECT_EQ(LockedFile::try_open(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qel_render::platform::file_ops::file_ops_test
