#include "qel_game/setup/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qel_render/platform/read_handle.hpp"
#include "testkit/process.hpp"

namespace qel_game::setup::setup_test {
namespace {

TEST(FindChild, MatchesNamesIgnoringAsciiCaseOnly) {
  testkit::TempDir dir;
  testkit::write_file(dir / "oVeRlAy" / "0x13Xx.ovl", {});
  testkit::write_file(dir / "\xc3\xa9t\xc3\xa9.dat", {});  // "été"

  EXPECT_EQ(find_child(dir.path(), "Overlay"), dir / "oVeRlAy");
  EXPECT_EQ(find_child(dir / "oVeRlAy", "0X13XX.OVL"), dir / "oVeRlAy" / "0x13Xx.ovl");
  // Only A to Z fold: "ÉTÉ" is not "été".
  EXPECT_EQ(find_child(dir.path(), "\xc3\x89T\xc3\x89.DAT"), std::nullopt);
  EXPECT_EQ(find_child(dir.path(), "\xc3\xa9T\xc3\xa9.DAT"), dir / "\xc3\xa9t\xc3\xa9.dat");
  // A name with a separator is never a child, even where the path exists.
  EXPECT_EQ(find_child(dir.path(), "oVeRlAy/0x13Xx.ovl"), std::nullopt);
  EXPECT_EQ(find_child(dir.path(), "Overlay2"), std::nullopt);
  EXPECT_EQ(find_child(dir / "missing", "x"), std::nullopt);
}

TEST(ReadWholeFile, ReadsToTheEndAndRefusesMoreThanTheLimit) {
  testkit::TempDir dir;
  testkit::write_file(dir / "f", {1, 2, 3, 4});
  EXPECT_EQ(read_whole_file(dir / "f", 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(read_whole_file(dir / "f", 3).error(), std::errc::file_too_large);
  EXPECT_EQ(read_whole_file(dir / "none", 4).error(), std::errc::no_such_file_or_directory);
  // A device never ends and a pipe may never be written: neither is read.
  EXPECT_EQ(read_whole_file("/dev/zero", 4).error(), qel_render::platform::read_handle::not_regular_file_error());
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_whole_file(dir / "pipe", 4).error(), qel_render::platform::read_handle::not_regular_file_error());
}

}  // namespace
}  // namespace qel_game::setup::setup_test
