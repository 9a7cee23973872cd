/*
 * Checks the candidate list against registries written for each test. The fixture's found() saves
 * a RegistryWriter's text to a temporary folder, opens it as a Hive and calls candidates with a
 * current directory of the test's choosing, so the real user's registry and folder play no part.
 * The last test calls read_path directly to look at roots, views and letter case.
 */
#include "qel_game/launcher/installation_discovery.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/registry_writer.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::installation_discovery::installation_discovery_test {

namespace {

using testkit::RegistryWriter;
using Paths = std::vector<Path>;
constexpr std::string_view kFirst = RegistryWriter::FIRST_RELEASE;
constexpr std::uint32_t kRegExpandSz = 2;

// A REG_SZ value's bytes: the text's UTF-16 units, little-endian, with or
// without the terminating zero unit.
std::vector<std::uint8_t> utf16(std::u16string_view text, bool terminated = true) {
  // Low byte first: 'E' becomes 0x45, 0x00. Leaving out the zero unit lets a test reach the size
  // limit exactly.
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) bytes.insert(bytes.end(), {std::uint8_t(unit), std::uint8_t(unit >> 8)});
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class InstallationDiscovery : public ::testing::Test {
 protected:
  // Each call overwrites registry.json and opens a new Hive, so one test can try several
  // registries. Passing nullopt for `here` stands for a current directory that cannot be read.
  Paths found(const RegistryWriter& registry, std::optional<Path> here = Path("/work/here")) {
    testkit::write_text(dir / "registry.json", registry.text());
    return candidates(Hive(dir / "registry.json"), [here] { return here; });
  }
  testkit::TempDir dir;
};

}  // namespace

TEST_F(InstallationDiscovery, TheMakersValuesComeInTableOrderThenTheSavesThenTheCurrentDirectory) {
  // The values are written in the reverse of the table's order, so the expected list proves that
  // the table decides and not the registry.
  const Paths list = found(RegistryWriter()
                               .sz(kFirst, "Path", "E:\\five")
                               .sz(kFirst, "Working Path", "E:\\four")
                               .sz(kFirst, "Game Path", "E:\\three")
                               .sz(kFirst, "InstallPath", "E:\\two")
                               .sz(kFirst, "Install Path", "E:\\one")
                               .sz(kFirst, "Save Path", "E:\\saves"));
  EXPECT_EQ(list, (Paths{"E:\\one", "E:\\two", "E:\\three", "E:\\four", "E:\\five", "E:\\saves", "/work/here"}));
}

TEST_F(InstallationDiscovery, OnePlaceListedTwiceIsListedOnce) {
  // Separators and a trailing one make no new entry; the current directory
  // is always added, even when the registry names it too.
  const Paths list = found(RegistryWriter()
                               .sz(kFirst, "Install Path", "D:\\Games\\Kalto")
                               .sz(kFirst, "InstallPath", "D:/Games/Kalto/")
                               .sz(kFirst, "Game Path", "/work/here")
                               .sz(kFirst, "Save Path", "D:\\Games\\Kalto\\"));
  // The first "/work/here" comes from "Game Path", the second from the current directory. The
  // other two spellings of the Kalto folder are dropped, and the first one is kept as written.
  EXPECT_EQ(list, (Paths{"D:\\Games\\Kalto", "/work/here", "/work/here"}));
  EXPECT_TRUE(same_path("a/b", "a\\b\\"));
  EXPECT_TRUE(same_path("a/./b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("a/B", "a/b"));
}

TEST_F(InstallationDiscovery, OnlyAPlainTextValueNamesAFolder) {
  // Of the five values one survives. "InstallPath" has 13 units, given as a count because the text
  // contains a zero: 8 for "D:\Games", the zero, and 4 that are cut off. The others fail by type,
  // odd size (15 bytes), excess size and empty text.
  const Paths list = found(
      RegistryWriter()
          .raw(kFirst, "Install Path", kRegExpandSz, utf16(u"E:\\expanded"))
          .raw(kFirst, "InstallPath", 1, utf16(std::u16string_view(u"D:\\Games\0more", 13)))
          .raw(kFirst, "Game Path", 1, [] {
            auto odd = utf16(u"E:\\odd");
            odd.push_back(0);
            return odd;
          }())
          .sz(kFirst, "Working Path", std::string(32768, 'x'))  // 65,538 bytes with its zero unit
          .raw(kFirst, "Path", 1, utf16(u"")),
      std::nullopt);
  EXPECT_EQ(list, (Paths{"D:\\Games"}));
  // 65,536 bytes exactly, with no zero unit, still fits.
  const Paths full = found(RegistryWriter().raw(kFirst, "Install Path", 1, utf16(std::u16string(32768, u'y'), false)),
                           std::nullopt);
  // 32,768 units of two bytes meet the limit without passing it, and with no zero unit the whole
  // text is the path.
  EXPECT_EQ(full, (Paths{std::string(32768, 'y')}));
}

TEST_F(InstallationDiscovery, WithNothingRecordedOnlyTheSavesAndTheCurrentDirectoryRemain) {
  EXPECT_EQ(found(RegistryWriter().sz(kFirst, "Save Path", "C:\\Saves")), (Paths{"C:\\Saves", "/work/here"}));
  EXPECT_EQ(found(RegistryWriter()), (Paths{"/work/here"}));
  // No none.json is written, and the current directory is withheld too, so the list is empty.
  EXPECT_EQ(candidates(Hive(dir / "none.json"), [] { return std::optional<Path>(); }), Paths{});
}

TEST_F(InstallationDiscovery, OnlyTheCurrentUsersOwnKeyIsKeptHere) {
  testkit::write_text(dir / "registry.json", RegistryWriter().sz(kFirst, "Install Path", "E:\\one").text());
  const Hive hive(dir / "registry.json");
  using windows::Root;
  // The answers must be the same through each view, as read_path does not use that argument.
  for (std::uint32_t view : {windows::kDefaultView, windows::kKeyWow64_64Key, windows::kKeyWow64_32Key}) {
    EXPECT_EQ(windows::read_path(hive, Root::CurrentUser, windows::kMakerKey, "Install Path", view), Path("E:\\one"));
    EXPECT_EQ(windows::read_path(hive, Root::CurrentUser, "software\\marnwick\\kalto\\1.0", "install path", view),
              Path("E:\\one"))
        << "keys and value names are found whatever their case";
    EXPECT_FALSE(windows::read_path(hive, Root::LocalMachine, windows::kMakerKey, "Install Path", view));
  }
  // The uninstall key is not kept on this platform, even under the current user's root.
  EXPECT_FALSE(windows::read_path(hive, Root::CurrentUser, std::string(windows::kUninstallPrefix) + "Kalto",
                                  "InstallLocation", windows::kDefaultView));
  // U+1F600 lies beyond 16 bits and becomes a surrogate pair: 0xF600 above 0x10000 splits into
  // 0x3D and 0x200, added to 0xD800 and 0xDC00. A zero unit ends the text.
  EXPECT_EQ(windows::wide("D:\U0001F600"), (std::vector<std::uint16_t>{'D', ':', 0xD83D, 0xDE00, 0}));
}

}  // namespace qel_game::installation_discovery::installation_discovery_test
