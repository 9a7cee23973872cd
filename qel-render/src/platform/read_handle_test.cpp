#include "qel_render/platform/read_handle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "testkit/process.hpp"

namespace qel_render::platform::read_handle {
namespace {

TEST(ReadHandle, ReadsAtPositionsAndStopsAtTheEnd) {
  testkit::TempDir dir;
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
  EXPECT_EQ(handle->read_at(3, past), 2u);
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
  auto far = handle->read_at(std::numeric_limits<std::uint64_t>::max(), out);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error(), std::errc::invalid_argument);

  ReadHandle moved = std::move(*handle);
  EXPECT_EQ(moved.read_at(0, out), 1u);
}

}  // namespace
}  // namespace qel_render::platform::read_handle
