/*
 * Checks path placement against a small installation on disk with a second folder beside it as the
 * place links may lead to. Accepted names are compared with the joined path, refused ones with the
 * exact message, which shows whether the text, a parent folder or the target itself was the
 * reason. is_within is tested on text alone and needs no files.
 */
#include "qel_game/setup/install/target_path.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"

namespace qel_game::setup::install::target_path_test {
namespace {

namespace fs = std::filesystem;

// Repeats a constant private to the implementation, so the wording has to change in both places.
constexpr std::string_view kUnsafe = "Unsafe installation target path";

// An installation folder (canonical) beside a folder outside it.
struct Installation {
  // `dir` must stay the first member, because members are initialised in the order of declaration
  // and the two paths below use it.
  testkit::TempDir dir;
  // The temporary folder is resolved before "game" is added, as safe_target expects a canonical
  // root; "game" itself does not exist yet at this point.
  Path root = fs::canonical(dir.path()) / "game";
  Path outside = fs::canonical(dir.path()) / "elsewhere";
  Installation() {
    fs::create_directories(root / "Overlay");
    fs::create_directories(outside);
    testkit::write_file(root / "PRELOAD.DAT", {1});
    testkit::write_file(outside / "secret", {2});
  }
};

TEST(SafeTarget, PlainRelativePathsAreJoinedByComponents) {
  Installation inst;
  struct Case {
    std::string_view relative;
    Path expected;
  };
  // Only a component equal to ".." is refused, so "a..b" and "..c" pass as ordinary names. The
  // trailing "/" of the fourth row yields an empty component, which is skipped.
  const Case cases[] = {
      {"Overlay/0X0XX.OVL", inst.root / "Overlay" / "0X0XX.OVL"},
      {"Overlay//0X0XX.OVL", inst.root / "Overlay" / "0X0XX.OVL"},
      {"Overlay/./0X0XX.OVL", inst.root / "Overlay" / "0X0XX.OVL"},
      {"cdaudio/track02.wav/", inst.root / "cdaudio" / "track02.wav"},  // folders that do not exist yet are fine
      {"PRELOAD.DAT", inst.root / "PRELOAD.DAT"},                       // an existing file inside
      {"a..b/..c", inst.root / "a..b" / "..c"},
  };
  for (const auto& c : cases) {
    auto target = safe_target(inst.root, c.relative);
    ASSERT_TRUE(target) << c.relative << ": " << target.error();
    EXPECT_EQ(*target, c.expected) << c.relative;
  }
}

TEST(SafeTarget, RefusesPathsThatAreNotPlain) {
  Installation inst;
  // "x/.." would only lead back to the root, yet it is refused like the other ".." entries. The
  // last entry needs its explicit length, or the view would end at the NUL and be plain "a".
  const std::string_view kRefused[] = {"../x",
                                       "Overlay/../../x",
                                       "x/..",
                                       "./x",
                                       "/etc/passwd",
                                       "\\x",
                                       "C:x",
                                       "C:/x",
                                       "Overlay\\0X0XX.OVL",
                                       "\\\\server\\share\\x",
                                       "file.avi:stream",
                                       std::string_view("a\0b", 3)};
  for (std::string_view relative : kRefused) {
    auto target = safe_target(inst.root, relative);
    ASSERT_FALSE(target) << relative;
    EXPECT_EQ(target.error(), kUnsafe) << relative;
    // Both functions rest on the same component check, so they must agree on each entry.
    EXPECT_FALSE(is_plain_relative(relative)) << relative;
  }
}

TEST(SafeTarget, RefusesPathsThroughLinksLeadingOutside) {
  Installation inst;
  fs::create_directory_symlink(inst.outside, inst.root / "out");
  // Neither "gone" nor "nothing" is ever created, so these links dangle; `out` and "secret.lnk"
  // lead to things that exist.
  fs::create_directory_symlink(inst.outside / "gone", inst.root / "dangling");
  fs::create_symlink(inst.outside / "secret", inst.root / "secret.lnk");
  fs::create_symlink(inst.outside / "nothing", inst.root / "nothing.lnk");
  fs::create_symlink(inst.root / "PRELOAD.DAT", inst.root / "preload.lnk");
  struct Case {
    std::string_view relative;
    std::string error;
  };
  // The rows starting with "out" and "dangling" fail during the climb, and the message names the
  // link, not the requested file. The "Unsafe existing" rows pass the climb, since their parent is
  // the root, and fail on the target itself.
  const Case cases[] = {
      {"out/secret", "Installation path escapes its destination: " + (inst.root / "out").native()},
      {"out/new/deeper/file", "Installation path escapes its destination: " + (inst.root / "out").native()},
      {"dangling/file", "Installation path escapes its destination: " + (inst.root / "dangling").native()},
      {"secret.lnk", "Unsafe existing installation target " + (inst.root / "secret.lnk").native()},
      {"nothing.lnk", "Unsafe existing installation target " + (inst.root / "nothing.lnk").native()},
      {"Overlay", "Unsafe existing installation target " + (inst.root / "Overlay").native()},
      // The empty path names the installation folder itself, seen from its parent.
      {"", "Installation path escapes its destination: " + inst.root.parent_path().native()},
  };
  for (const auto& c : cases) {
    auto target = safe_target(inst.root, c.relative);
    ASSERT_FALSE(target) << c.relative;
    EXPECT_EQ(target.error(), c.error) << c.relative;
  }
  // A link that stays inside the installation is an ordinary file.
  EXPECT_EQ(safe_target(inst.root, "preload.lnk"), inst.root / "preload.lnk");
}

TEST(SafeTarget, TheFileSystemRootHasNoParentToEscapeTo) {
  // Here the target and its parent are both "/", so the climb is skipped and the refusal comes
  // from "/" being a folder, not a regular file.
  EXPECT_EQ(safe_target("/", "").error(), "Unsafe existing installation target /");
}

TEST(IsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(is_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(is_within("/a/b", "/a/b/"));
  // "/a/bc" begins with the text "/a/b", but its last element "bc" differs from "b"; a plain
  // prefix test would accept it.
  EXPECT_FALSE(is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(is_within("/a", "/a/b"));
}

}  // namespace
}  // namespace qel_game::setup::install::target_path_test
