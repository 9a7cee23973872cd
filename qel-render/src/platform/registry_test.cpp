/*
 * Checks the file-backed registry: its UTF-16 conversion, typed reads, writes that merge into an
 * existing store, and the place of the user's file. The read and write tests put a JSON file into
 * a temporary directory, built by RegistryWriter or by hand, and then work through a Hive on that
 * path. The last test changes environment variables of the whole process and puts them back at its
 * end.
 */
#include "qel_render/platform/registry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qel_render/config/registry.hpp"
#include "qel_render/platform/user_dirs.hpp"
#include "testkit/process.hpp"
#include "testkit/registry_writer.hpp"
#include "testkit/text_file.hpp"

namespace qel_render::platform::registry::registry_test {
namespace {

using config::persistence::NativeSettings;
using testkit::RegistryWriter;

TEST(Wide, EncodesUtf16WithATerminator) {
  EXPECT_EQ(wide("Sound On"), (std::vector<std::uint16_t>{'S', 'o', 'u', 'n', 'd', ' ', 'O', 'n', 0}));
  // Two-, three- and four-byte UTF-8 characters in turn. The last, U+1F600, lies above 0xFFFF and
  // so becomes the surrogate pair 0xD83D 0xDE00.
  EXPECT_EQ(wide("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::vector<std::uint16_t>{0xE9, 0x20AC, 0xD83D, 0xDE00, 0}));
  EXPECT_EQ(wide(""), (std::vector<std::uint16_t>{0}));
  // A stray 0xFF and a sequence cut short at the end each become one U+FFFD. The literal is split
  // because "\xFFb" would be read as a single hex escape.
  EXPECT_EQ(wide("a\xFF"
                 "b\xC3"),
            (std::vector<std::uint16_t>{'a', 0xFFFD, 'b', 0xFFFD, 0}));
  // The pair joins into one four-byte character, while the lone low surrogate 0xDC00 turns into
  // U+FFFD (EF BF BD).
  EXPECT_EQ(narrow(std::vector<std::uint16_t>{0xE9, 0xD83D, 0xDE00, 0xDC00}), "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(RegistryRead, TakesOnlyFourByteDwordsOfTheRetailNames) {
  testkit::TempDir dir;
  Hive hive(dir / "registry.json");
  EXPECT_FALSE(config::persistence::registry::read(Key::Port, hive)) << "no store yet";

  // Each entry but two breaks one condition: a name that is not known, a string type, eight bytes
  // of data, two bytes of data. Camera and Sensitivity remain, the latter showing that the full
  // unsigned range survives.
  testkit::write_text(hive.file(), RegistryWriter()
                                       .dword("port", "Camera", 3)
                                       .dword("port", "Unknown", 1)
                                       .sz("port", "HUD", "1")
                                       .raw("port", "Targetter", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0})
                                       .raw("port", "Language", REG_DWORD, {1, 0})
                                       .raw("port", "Sensitivity", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF})
                                       .key("first_release")
                                       .text());
  auto own = config::persistence::registry::read(Key::Port, hive);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->values, (NativeSettings::Map{{"Camera", 3}, {"Sensitivity", 0xFFFFFFFFu}}));
  EXPECT_FALSE(config::persistence::registry::read(Key::FirstRelease, hive)) << "a key without values gives nothing";

  // JSON that stops in the middle of a value.
  testkit::write_text(hive.file(), "{\"port\": {\"Camera\": ");
  EXPECT_FALSE(config::persistence::registry::read(Key::Port, hive)) << "an unreadable store is no key";
}

TEST(RegistryWrite, KeepsEveryOtherValueAndKey) {
  testkit::TempDir dir;
  Hive hive(dir / "qel" / "registry.json");
  testkit::write_text(hive.file(), RegistryWriter()
                                       .sz("first_release", "Save Path", "C:\\Saves")
                                       .raw("port", "Odd", 7, {1, 2, 3})
                                       .dword("port", "Camera", 9)
                                       .text());
  // One name the store already holds and one it lacks, so the same call has to replace and to add.
  std::pair<std::string, Value> values[] = {{"Camera", Value::dword(2)}, {"Name", Value::sz("\xC3\xA9")}};
  ASSERT_TRUE(hive.set_values(Key::Port, values));
  auto port = hive.open(Key::Port);
  ASSERT_TRUE(port);
  // Odd keeps its type number 7 and its three bytes although no reader here interprets them. Name
  // is stored as little-endian UTF-16 with its terminator: E9 00, then 00 00.
  EXPECT_EQ(
      *port,
      (Values{{"Camera", Value::dword(2)}, {"Name", Value{REG_SZ, {0xE9, 0, 0, 0}}}, {"Odd", Value{7, {1, 2, 3}}}}));
  EXPECT_EQ(hive.open(Key::FirstRelease)->at("Save Path"), Value::sz("C:\\Saves"));
}

TEST(RegistryWrite, ABrokenStoreIsKeptAsideAndStartedAfresh) {
  // A store nested deeper than any the system writes is broken too: it is
  // refused before it is walked, where written back whole it would overflow
  // the stack.
  const std::string deep = R"({"port": {"Camera": {"type": "REG_DWORD", "data": 3}}, "other": )" +
                           std::string(200000, '[') + std::string(200000, ']') + "}";
  // The second text holds a well-formed Camera value ahead of the nesting, so the expected failure
  // to open shows that the store is refused whole, not read up to the bad part.
  for (const std::string& broken : {std::string("not json"), deep}) {
    testkit::TempDir dir;
    Hive hive(dir / "registry.json");
    testkit::write_text(hive.file(), broken);
    EXPECT_FALSE(hive.open(Key::Port)) << broken.substr(0, 80);
    std::pair<std::string, Value> values[] = {{"HUD", Value::dword(0)}};
    ASSERT_TRUE(hive.set_values(Key::Port, values));
    EXPECT_EQ(testkit::read_text(dir / "registry.json.bad"), broken);
    // Just the new HUD value: Camera from the broken text is not carried over.
    EXPECT_EQ(hive.open(Key::Port)->size(), 1u);
  }
}

// The real store lies in the user's configuration folder.
TEST(UserDirs, ConfigFolderFollowsXdgThenHome) {
  // An optional tells a variable that was unset from one set to an empty string, so that each can
  // be put back as it was. The value is copied because later setenv calls may invalidate what
  // getenv returned.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  Saved saved[] = {{"XDG_CONFIG_HOME", {}}, {"HOME", {}}};
  for (auto& s : saved)
    if (const char* v = std::getenv(s.name)) s.value = v;

  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(user_dirs::config_dir(), std::filesystem::path("/cfg/qel"));
  EXPECT_EQ(Hive::current_user().file(), std::filesystem::path("/cfg/qel/registry.json"));
  // A relative XDG_CONFIG_HOME is ignored, with the same result as when it is unset.
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  EXPECT_EQ(user_dirs::config_dir(), std::filesystem::path("/home/player/.config/qel"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_dirs::config_dir(), std::filesystem::path("/home/player/.config/qel"));

  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this restoring loop.
  for (const auto& s : saved) {
    if (s.value)
      setenv(s.name, s.value->c_str(), 1);
    else
      unsetenv(s.name);
  }
}

}  // namespace
}  // namespace qel_render::platform::registry::registry_test
