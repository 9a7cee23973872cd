/*
 * Loads and saves whole records against a game folder and a registry file in a temporary place.
 * Most tests lay out some sources, call load, and check which source won for which field; many
 * then save and read the results back from both the folder and the registry. A save writes the
 * registry first, then settings.json, then port-config.json, and the failure test depends on that
 * order. The later tests cover broken files that are kept aside and the first release's save
 * folder.
 */
#include "qel_render/config.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "qel_render/config/registry.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/registry.hpp"
#include "testkit/process.hpp"
#include "testkit/registry_writer.hpp"
#include "testkit/text_file.hpp"

namespace qel_render::config::config_test {
namespace {

using persistence::NativeSettings;
using platform::registry::Hive;
using platform::registry::Key;
using testkit::file_names;
using testkit::read_text;
using testkit::RegistryWriter;
using testkit::write_text;
using Names = std::vector<std::string>;

// What the first save writes for a fresh record. "Full Screen" is 0 and "Resolution" 2 because
// that record is an 800 x 600 window, while the table defaults are 1 for both. A changed default
// in GameConfig has to be changed here as well.
constexpr const char* DEFAULT_SETTINGS_JSON =
    "{\n"
    "  \"Ambient On\": 15,\n"
    "  \"Bilinear Filtering\": 1,\n"
    "  \"Camera\": 6,\n"
    "  \"Full Analogue\": 0,\n"
    "  \"Full Screen\": 0,\n"
    "  \"Game type\": 0,\n"
    "  \"HUD\": 1,\n"
    "  \"Joystick Mode\": 1,\n"
    "  \"Language\": 0,\n"
    "  \"Renderer\": 1,\n"
    "  \"Resolution\": 2,\n"
    "  \"Self Righting\": 1,\n"
    "  \"Sensitivity\": 10,\n"
    "  \"Sound On\": 15,\n"
    "  \"Targetter\": 1\n"
    "}";

// Unlike settings.json, this file lists its members in a fixed order and not sorted by name.
constexpr const char* DEFAULT_PORT_CONFIG_JSON =
    "{\n"
    "  \"renderer\": \"auto\",\n"
    "  \"width\": 800,\n"
    "  \"height\": 600,\n"
    "  \"borderless\": false,\n"
    "  \"scaling\": \"native\",\n"
    "  \"detail\": \"high\",\n"
    "  \"difficulty\": \"medium\",\n"
    "  \"controller_layout\": \"remastered\",\n"
    "  \"fixes\": {\n"
    "    \"beam_commands\": true\n"
    "  }\n"
    "}";

// A game folder and a registry of its own, both in a temporary folder.
class Settings : public testing::Test {
 protected:
  // Must stay the first member: the folder and the hive are built from its path, and as members
  // are destroyed in reverse order it also outlives them.
  testkit::TempDir temp;
  std::filesystem::path folder = temp / "game";
  Hive hive{temp / "config" / "qel" / "registry.json"};

  GameConfig load() { return GameConfig::load(folder, hive); }
  void write(const char* name, std::string_view text) { write_text(folder / name, text); }
  std::string read(const char* name) { return read_text(folder / name); }
  // Reads the system's own key directly, so that a test can see what a save put there without the
  // merging that load does.
  std::optional<NativeSettings> own_values() { return persistence::registry::read(Key::Port, hive); }
};

TEST_F(Settings, AnEmptyFolderGivesTheDefaultRecordAndTheFirstSaveWritesEverything) {
  GameConfig config = load();
  EXPECT_EQ(config.renderer, RendererChoice::Auto);
  EXPECT_EQ(config.width, 800u);
  EXPECT_EQ(config.height, 600u);
  EXPECT_EQ(config.display, WindowMode::Window);
  // A snapshot is made even when there was nothing to read, so the first save already has values
  // to compare with.
  ASSERT_TRUE(config.snapshot);

  ASSERT_TRUE(config.try_save(folder, hive));
  EXPECT_EQ(read("settings.json"), DEFAULT_SETTINGS_JSON);
  EXPECT_EQ(read("port-config.json"), DEFAULT_PORT_CONFIG_JSON);
  // The exact list also shows that no temporary file and no ".bad" copy was left behind.
  EXPECT_EQ(file_names(folder), (Names{"port-config.json", "settings.json"}));
  auto own = own_values();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->values, NativeSettings::from_config(config).values) << "all fifteen values in the system's key";

  EXPECT_EQ(load(), config) << "what was saved loads back";
}

TEST_F(Settings, AnEmptySettingsJsonMeansTheTableDefaults) {
  // A present but empty file is not the same as no file. Without one the record stays an 800 x 600
  // window with automatic renderer; with one, all the missing keys take the table defaults.
  write("settings.json", "{}");
  GameConfig config = load();
  EXPECT_EQ(config.width, 640u);
  EXPECT_EQ(config.height, 480u);
  EXPECT_EQ(config.display, WindowMode::FullScreen);
  EXPECT_EQ(config.renderer, RendererChoice::OpenGl);
  EXPECT_EQ(config.detail, ArtDetail::High);
}

TEST_F(Settings, TheSystemsRegistryValuesWinOverSettingsJson) {
  write("settings.json", R"({"Camera": 9, "HUD": 0})");
  // The sources are merged key by key: the registry's camera replaces 9 with 3, but "HUD" is not
  // in the registry and still comes from the file.
  write_text(hive.file(), RegistryWriter().dword(RegistryWriter::PORT, "Camera", 3).text());
  GameConfig config = load();
  EXPECT_EQ(config.active_camera, 3);
  EXPECT_FALSE(config.hud);
}

TEST_F(Settings, TheFirstReleasesValuesAreTakenOverOnce) {
  // There are no files and no values of the system's own, so the first release's key is the only
  // source. 20 lies above the range and "Game type" has no field in the record, which makes both
  // good tests of keeping the stored form.
  write_text(hive.file(), RegistryWriter()
                              .dword(RegistryWriter::FIRST_RELEASE, "Resolution", 3)
                              .dword(RegistryWriter::FIRST_RELEASE, "Full Screen", 0)
                              .dword(RegistryWriter::FIRST_RELEASE, "Sound On", 20)
                              .dword(RegistryWriter::FIRST_RELEASE, "Game type", 2)
                              .text());
  GameConfig config = load();
  EXPECT_EQ(config.width, 1024u);
  EXPECT_EQ(config.display, WindowMode::Window);
  EXPECT_EQ(config.sfx_volume, 1.0f);

  config.hud = false;
  ASSERT_TRUE(config.try_save(folder, hive));
  // A save writes the same values to two places, so both the registry and settings.json are held
  // to the same results.
  for (const auto& saved : {own_values(), persistence::parse_native_settings(read("settings.json"))}) {
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->get("Resolution"), 3u);
    EXPECT_EQ(saved->get("Sound On"), 20u) << "an unchanged value keeps its stored form";
    EXPECT_EQ(saved->get("Game type"), 2u);
    EXPECT_EQ(saved->get("HUD"), 0u);
  }
  auto retail = persistence::registry::read(Key::FirstRelease, hive);
  ASSERT_TRUE(retail);
  EXPECT_EQ(retail->values.size(), 4u) << "the first release's key is never written";
}

TEST_F(Settings, ConfigJsonWinsForTheFieldsTheNativeValuesShare) {
  write("config.json", R"({"renderer": "software", "width": 1280, "height": 720, "fullscreen": true,
                          "difficulty": "hard", "hud": false})");
  // Each value here contradicts config.json. Renderer and size still come from config.json, since
  // "Resolution" 1 would mean 640 x 480, but mode and HUD follow these numbers.
  write("settings.json", R"({"Renderer": 1, "Resolution": 1, "Full Screen": 0, "HUD": 1})");
  GameConfig config = load();
  EXPECT_EQ(config.renderer, RendererChoice::Software);
  EXPECT_EQ(config.width, 1280u);
  EXPECT_EQ(config.difficulty, Difficulty::Hard);
  EXPECT_EQ(config.display, WindowMode::Window) << "the native Full Screen value decides the mode";
  EXPECT_TRUE(config.hud) << "config.json gives way to the native values for the rest";
}

TEST_F(Settings, ConfigJsonAloneTakesOnlyTheGameTypeOfTheFirstRelease) {
  write("config.json", R"({"renderer": "opengl", "width": 800, "height": 600, "active_camera": 4})");
  write_text(hive.file(), RegistryWriter()
                              .dword(RegistryWriter::FIRST_RELEASE, "Camera", 1)
                              .dword(RegistryWriter::FIRST_RELEASE, "Game type", 5)
                              .text());
  // The camera must stay at 4, although the first release's key says 1.
  GameConfig config = load();
  EXPECT_EQ(config.active_camera, 4);
  // The game type cannot be seen in the record. It travels in the snapshot's stored values, so
  // only a save can show that it was taken over.
  ASSERT_TRUE(config.try_save(folder, hive));
  auto saved = persistence::parse_native_settings(read("settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->get("Game type"), 5u);
  EXPECT_EQ(saved->get("Camera"), 4u);
}

TEST_F(Settings, ABrokenConfigJsonIsIgnoredAsAWhole) {
  // "display" and "fullscreen" set the same field, which makes the file invalid. Its correct width
  // of 1024 is dropped with the rest, and the default of 800 remains.
  write("config.json", R"({"renderer": "opengl", "width": 1024, "height": 768, "display": 1, "fullscreen": true})");
  EXPECT_EQ(load().width, 800u);
}

TEST_F(Settings, PortConfigBorderlessNeedsTheNativeFullScreen) {
  // The native value decides between window and full screen, and this flag only chooses the kind
  // of full screen. That is why the same file gives a window first and borderless after
  // settings.json changes.
  write("port-config.json", R"({"renderer": "opengl", "width": 1024, "height": 768, "borderless": true})");
  write("settings.json", R"({"Full Screen": 0})");
  EXPECT_EQ(load().display, WindowMode::Window);
  write("settings.json", R"({"Full Screen": 1})");
  EXPECT_EQ(load().display, WindowMode::Borderless);
  write("port-config.json", R"({"width": 1024, "height": 768, "borderless": true})");
  EXPECT_EQ(load().display, WindowMode::FullScreen) << "without a renderer the file is ignored";
}

TEST_F(Settings, SizesBelow640x480AreRaised) {
  // "Resolution" 0 stands for 320 x 240 with low detail. The size is raised to the minimum, but
  // the detail stays low.
  write("settings.json", R"({"Resolution": 0})");
  GameConfig config = load();
  EXPECT_EQ(config.width, 640u);
  EXPECT_EQ(config.height, 480u);
  EXPECT_EQ(config.detail, ArtDetail::Low);

  config.width = 600;
  config.height = 400;
  config.detail = ArtDetail::High;
  // The save raises 600 x 400 before it writes, and does so in the record passed in, so caller and
  // file agree afterwards.
  ASSERT_TRUE(config.try_save(folder, hive));
  EXPECT_EQ(config.width, 640u) << "the caller's record is raised too";
  auto port = persistence::parse_port_preferences(read("port-config.json"));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->width, 640u);
  EXPECT_EQ(port->height, 480u);
}

TEST_F(Settings, APortableFolderNeverTouchesTheRegistry) {
  write_text(hive.file(), RegistryWriter()
                              .dword(RegistryWriter::PORT, "Camera", 3)
                              .dword(RegistryWriter::FIRST_RELEASE, "Resolution", 3)
                              .text());
  // Taken before anything is loaded, so that a change made by either the load or the save would
  // show in the comparison at the end.
  const std::string registry = read_text(hive.file());
  GameConfig config = GameConfig::load_portable(folder);
  EXPECT_TRUE(config.portable);
  EXPECT_EQ(config.active_camera, 6);
  // The first release's "Resolution" 3 would have given 1024, and the system's own key a camera of
  // 3.
  EXPECT_EQ(config.width, 800u);

  config.active_camera = 1;
  // The hive is passed as usual. The record's portable flag is what keeps the save away from it.
  ASSERT_TRUE(config.try_save(folder, hive));
  EXPECT_TRUE(std::filesystem::exists(folder / "settings.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "port-config.json"));
  EXPECT_EQ(read_text(hive.file()), registry);
}

TEST_F(Settings, EachSaveNumbersItsTwoTemporaryFiles) {
  GameConfig config = load();
  // The counter is shared by the whole process and earlier saves have moved it, so only the
  // difference can be checked.
  auto before = persistence::ATOMIC_JSON_NEXT.load();
  ASSERT_TRUE(config.try_save(folder, hive));
  EXPECT_EQ(persistence::ATOMIC_JSON_NEXT.load(), before + 2) << "the registry write takes no number";
  // The temporary name replaces the extension and adds the process id and the number, and the file
  // sits beside its target.
  EXPECT_EQ(platform::atomic_file::temp_path(folder / "settings.json", 0).filename(),
            "settings.tmp-" + std::to_string(getpid()) + "-0");
}

// A save that fails at any step of replacing settings.json leaves the old
// file whole, no temporary file, and the record's snapshot as it was.
TEST_F(Settings, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
  using platform::atomic_file::Fault;
  using platform::atomic_file::Step;
  GameConfig config = load();
  ASSERT_TRUE(config.try_save(folder, hive));
  for (Step step : {Step::Create, Step::Write, Step::Sync, Step::Rename}) {
    // Works on a copy, so that each step starts from the record that matches the files on disk.
    GameConfig changed = config;
    // The camera would change settings.json and the size would change both files, so finding the
    // old texts below proves that neither was replaced.
    changed.active_camera = 2;
    changed.width = 1024;
    changed.height = 768;
    std::expected<void, std::error_code> saved;
    {
      // The inner block limits the fault to this one save; the checks and the next round run after
      // it has ended.
      Fault fault(step, "settings.json", std::make_error_code(std::errc::no_space_on_device));
      saved = changed.try_save(folder, hive);
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::errc::no_space_on_device);
    EXPECT_EQ(read("settings.json"), DEFAULT_SETTINGS_JSON) << static_cast<int>(step);
    EXPECT_EQ(read("port-config.json"), DEFAULT_PORT_CONFIG_JSON) << "the save stopped before it";
    EXPECT_EQ(file_names(folder), (Names{"port-config.json", "settings.json"}));
    EXPECT_EQ(changed.snapshot, config.snapshot);
    // After such a failure the two places disagree: the registry has camera 2 while settings.json
    // still says 6. As the registry wins on loading, the next load would take the 2.
    EXPECT_EQ(own_values()->get("Camera"), 2u) << "the registry was written first";
  }
}

class SettingsMend : public Settings {
 protected:
  // The flag is global to the process, so it is cleared even when a test stops early, and later
  // tests stay quiet.
  void TearDown() override { qel_core::VERBOSE.store(false); }

  // Saves the loaded record and returns what the save said on stderr.
  std::string save_capturing_stderr() {
    // Loading comes before the capture, so that the returned text holds only what the save
    // printed.
    GameConfig config = load();
    testing::internal::CaptureStderr();
    auto saved = config.try_save(folder, hive);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(saved);
    return said;
  }
};

TEST_F(SettingsMend, ABrokenSettingsFileIsKeptAsideOnceBeforeTheSaveReplacesIt) {
  // Each round ends with a save that leaves both files readable, so the messages of the second
  // round concern port-config.json alone.
  for (const char* name : {"settings.json", "port-config.json"}) {
    std::string bad_name = std::string(name) + ".bad";
    // The trailing comma is not valid JSON, which makes the whole file unreadable.
    const std::string typo = R"({"Camera": 3,})";
    write(name, typo);
    qel_core::VERBOSE.store(true);
    std::string said = save_capturing_stderr();
    EXPECT_EQ(read(bad_name.c_str()), typo);
    EXPECT_NE(said.find(bad_name), std::string::npos) << said;
    EXPECT_TRUE(load().snapshot) << "the replacement reads";

    // The ".bad" copy from the first save is still there. It must not be overwritten, so this
    // second text is lost and the message points to the earlier copy instead.
    write(name, "second typo");
    said = save_capturing_stderr();
    EXPECT_EQ(read(bad_name.c_str()), typo) << "the first copy is kept";
    EXPECT_NE(said.find("earlier copy"), std::string::npos) << said;

    qel_core::VERBOSE.store(false);
    // Clears the way for a new copy, since an existing one would be kept. The empty file written
    // next is broken too, as it holds no JSON value.
    std::filesystem::remove(folder / bad_name);
    write(name, "");
    EXPECT_EQ(save_capturing_stderr(), "") << "quiet without --verbose";
    EXPECT_EQ(read(bad_name.c_str()), "");
  }
}

TEST_F(SettingsMend, ReadableFilesAreNotKeptAside) {
  // Only settings.json exists here. An absent port-config.json is not a broken one, so the save
  // creates it without a message or a copy.
  write("settings.json", R"({"Camera": 3})");
  qel_core::VERBOSE.store(true);
  EXPECT_EQ(save_capturing_stderr(), "");
  EXPECT_EQ(file_names(folder), (Names{"port-config.json", "settings.json"}));
}

TEST_F(Settings, RetailSaveDirectory) {
  struct Case {
    RegistryWriter registry;
    std::optional<std::filesystem::path> result;
  };
  using W = RegistryWriter;
  const auto FR = W::FIRST_RELEASE;
  // The raw cases use type 1, REG_SZ, except for one with type 2, which is refused. Text ends at
  // the first zero unit, so A, zero, B gives "A", but that zero is not required. Three bytes
  // cannot form whole units. With 32,768 characters and the zero unit the value takes 65,538
  // bytes, two more than allowed. A "Save Path" in the system's own key is not looked at.
  const Case cases[] = {
      {W().sz(FR, "Save Path", "C:\\Games\\Saves"), "C:\\Games\\Saves"},
      {W().sz(FR, "Save Path", "D:\\\xC3\xA9t\xC3\xA9"), "D:\\\xC3\xA9t\xC3\xA9"},
      {W().raw(FR, "Save Path", 1, {'A', 0, 0, 0, 'B', 0, 0, 0}), "A"},
      {W().raw(FR, "Save Path", 1, {'A', 0, 'B', 0}), "AB"},
      {W().sz(FR, "Save Path", ""), std::nullopt},
      {W().raw(FR, "Save Path", 1, {'A', 0, 'B'}), std::nullopt},
      // 32,767 characters and the zero unit are the 65,536 bytes a value may hold.
      {W().sz(FR, "Save Path", std::string(32767, 'A')), std::string(32767, 'A')},
      {W().sz(FR, "Save Path", std::string(32768, 'A')), std::nullopt},
      {W().raw(FR, "Save Path", 2, {'A', 0, 0, 0}), std::nullopt},
      {W().sz(W::PORT, "Save Path", "C:\\Saves"), std::nullopt},
      {W(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Replaces the whole registry file, so nothing carries over between cases. The hive object
    // stays the same, and the test relies on it reading the new text.
    write_text(hive.file(), c.registry.text());
    EXPECT_EQ(retail_save_directory(hive), c.result) << c.registry.text().substr(0, 200);
  }
}

}  // namespace
}  // namespace qel_render::config::config_test
