/*
 * Checks positioned reads, error reporting and the refusal of anything but regular files, using
 * real files, links and a named pipe in temporary folders. The handle and the stream are tried on
 * the same names, since both must accept and refuse alike. No process ever writes to the pipe, so
 * an open that waited would show up as a hanging test.
 */
#include "qel_render/platform/read_handle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "testkit/process.hpp"

namespace qel_render::platform::read_handle::read_handle_test {
namespace {

TEST(ReadHandle, ReadsAtPositionsAndStopsAtTheEnd) {
  testkit::TempDir dir;
  // Offset 3 is the fourth byte, so a read of 2 from there ends exactly at the end of the file.
  testkit::write_file(dir / "f", {1, 2, 3, 4, 5});
  auto handle = ReadHandle::open(dir / "f");
  ASSERT_TRUE(handle.has_value());

  std::vector<std::uint8_t> out(2);
  ASSERT_EQ(handle->read_at(3, out), 2u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{4, 5}));
  // Reads do not move a shared position: the same offset gives the same bytes.
  ASSERT_EQ(handle->read_at(1, out), 2u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 3}));

  std::vector<std::uint8_t> past(4, 0xEE);
  // Four bytes are asked for and two are left: a short count, not an error.
  EXPECT_EQ(handle->read_at(3, past), 2u);
  // A position beyond the end is likewise no error and reads nothing.
  EXPECT_EQ(handle->read_at(100, past), 0u);
}

TEST(ReadHandle, ErrorsCarryTheSystemReason) {
  testkit::TempDir dir;
  auto missing = ReadHandle::open(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  testkit::write_file(dir / "f", {1});
  auto handle = ReadHandle::open(dir / "f");
  ASSERT_TRUE(handle.has_value());
  std::vector<std::uint8_t> out(1);
  // This offset does not fit in off_t, so read_at refuses it before making a system call.
  auto far = handle->read_at(std::numeric_limits<std::uint64_t>::max(), out);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error(), std::errc::invalid_argument);

  // The descriptor changes owner; `moved` must still read the file, and `handle` no longer closes
  // it.
  ReadHandle moved = std::move(*handle);
  EXPECT_EQ(moved.read_at(0, out), 1u);
}

// Nothing but a regular file is opened, and refusing never waits: a named
// pipe without a writer would block a plain open for good.
TEST(ReadHandle, OpensRegularFilesOnly) {
  testkit::TempDir dir;
  testkit::write_file(dir / "file", {7, 8, 9});
  std::filesystem::create_symlink(dir / "file", dir / "link to file");
  // Creates a pipe that nobody has open at the other end.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  // The link itself is harmless to create; what counts is its target, a device that never reaches
  // an end.
  std::filesystem::create_symlink("/dev/zero", dir / "link to device");
  std::filesystem::create_symlink(dir / "pipe", dir / "link to pipe");

  for (const char* name : {"file", "link to file"}) {
    auto handle = ReadHandle::open(dir / name);
    // The message names the case, since the loop runs the same checks for both names.
    ASSERT_TRUE(handle) << name << ": " << handle.error().message();
    std::vector<std::uint8_t> out(3);
    EXPECT_EQ(handle->read_at(0, out), 3u) << name;
    auto stream = open_stream(dir / name);
    ASSERT_TRUE(stream) << name << ": " << stream.error().message();
    EXPECT_EQ(stream->size, 3u) << name;
    // The buffer still holds the bytes from read_at, so the count is what proves that the stream
    // delivered 3 bytes itself.
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), stream->file.get()), 3u) << name;
    EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 8, 9})) << name;
  }
  for (const char* name : {"pipe", "folder", "link to device", "link to pipe"}) {
    auto handle = ReadHandle::open(dir / name);
    ASSERT_FALSE(handle) << name;
    EXPECT_EQ(handle.error(), not_regular_file_error()) << name;
    auto stream = open_stream(dir / name);
    ASSERT_FALSE(stream) << name;
    EXPECT_EQ(stream.error(), not_regular_file_error()) << name;
  }
  EXPECT_EQ(not_regular_file_error().message(), "not a regular file");
  // A missing name keeps the system's own error and is not reported as a wrong kind of file.
  EXPECT_EQ(open_stream(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qel_render::platform::read_handle::read_handle_test
