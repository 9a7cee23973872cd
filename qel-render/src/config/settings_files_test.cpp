// What each settings file accepts, what it rejects, and the layout written.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_render/config.hpp"
#include "qel_render/config/persistence.hpp"

namespace qel_render::config::persistence::settings_files_test {
namespace {

// The three members a config.json object cannot do without. They differ from a fresh record, so a
// parser that ignored them would be noticed.
constexpr const char* SIZE = R"("renderer": "opengl", "width": 1024, "height": 768)";

// Puts the needed members in front of the ones under test. The comma is added only when something
// follows, so object("") is valid JSON by itself.
std::string object(const std::string& extra) {
  return std::string("{") + SIZE + (extra.empty() ? "" : ", ") + extra + "}";
}

TEST(ConfigJson, AnObjectNeedsOnlyRendererAndSize) {
  auto config = parse_game_config(object(""));
  ASSERT_TRUE(config);
  GameConfig want;
  want.renderer = RendererChoice::OpenGl;
  want.width = 1024;
  want.height = 768;
  EXPECT_EQ(*config, want);
}

TEST(ConfigJson, FieldValues) {
  struct Case {
    std::string members;
    std::function<void(GameConfig&)> expected;
  };
  // A mode can be given by name, by number (1 is full screen, 2 borderless) or as an object whose
  // single member is the name with null. "fullscreen" sets the same field with a boolean. Self
  // righting also takes booleans and is limited to 15. The float fields are not limited: -2 stays
  // -2, and 1e300 overflows to infinity.
  const Case cases[] = {
      {R"("fullscreen": true)", [](GameConfig& c) { c.display = WindowMode::FullScreen; }},
      {R"("fullscreen": false)", [](GameConfig& c) { c.display = WindowMode::Window; }},
      {R"("display": "borderless")", [](GameConfig& c) { c.display = WindowMode::Borderless; }},
      {R"("display": 1)", [](GameConfig& c) { c.display = WindowMode::FullScreen; }},
      {R"("display": {"borderless": null})", [](GameConfig& c) { c.display = WindowMode::Borderless; }},
      {R"("self_righting": 40)", [](GameConfig& c) { c.self_righting = 15; }},
      {R"("self_righting": 7)", [](GameConfig& c) { c.self_righting = 7; }},
      {R"("self_righting": true)", [](GameConfig& c) { c.self_righting = 1; }},
      {R"("self_righting": false)", [](GameConfig& c) { c.self_righting = 0; }},
      {R"("music_volume": 0.25, "sfx_volume": 1, "sensitivity": -2)",
       [](GameConfig& c) { c.music_volume = 0.25f, c.sfx_volume = 1.0f, c.sensitivity = -2.0f; }},
      {R"("sensitivity": 1e300)", [](GameConfig& c) { c.sensitivity = std::numeric_limits<float>::infinity(); }},
      {R"("scaling": "four_three", "detail": {"low": null}, "difficulty": "hard")",
       [](GameConfig& c) {
         // A plain name and the object form can be mixed freely within one file.
         c.scaling = ImageScaling::FourThree, c.detail = ArtDetail::Low, c.difficulty = Difficulty::Hard;
       }},
      {R"("controller_layout": "console_original", "fixes": {"beam_commands": false})",
       [](GameConfig& c) { c.controller_layout = ControllerLayout::ConsoleOriginal, c.fixes.beam_commands = false; }},
      {R"("fixes": {})", [](GameConfig&) {}},
      {R"("joystick_mode": 255, "active_camera": 200, "language": 3, "hud": false, "targetter": false)",
       [](GameConfig& c) {
         // These bytes are kept as given. A camera of 200 stays 200 here, while the native
         // "Camera" value would be cut to 10.
         c.joystick_mode = 255, c.active_camera = 200, c.language = 3, c.hud = c.targetter = false;
       }},
      // Unknown keys are ignored with their values, even given twice.
      {R"("colour": [1, {"x": 2}], "colour": null, "portable": true)", [](GameConfig&) {}},
  };
  for (const auto& c : cases) {
    auto config = parse_game_config(object(c.members));
    // Has to stop the test on failure, since the comparison below dereferences the result.
    ASSERT_TRUE(config) << c.members;
    // The expected record comes from the parser too, so that each case shows only the effect of
    // its own members. The test above checks that starting point independently.
    GameConfig want = *parse_game_config(object(""));
    c.expected(want);
    EXPECT_EQ(*config, want) << c.members;
  }
}

TEST(ConfigJson, AnArrayGivesTheFieldsInOrder) {
  // The order is renderer, width, height, mode, scaling and filtering. The fourth element takes a
  // boolean as "fullscreen" does, or a number as "display" does.
  auto config = parse_game_config(R"(["software", 640, 480, true, "stretched", false])");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->renderer, RendererChoice::Software);
  EXPECT_EQ(config->display, WindowMode::FullScreen);
  EXPECT_EQ(config->scaling, ImageScaling::Stretched);
  EXPECT_FALSE(config->bilinear_filtering);
  EXPECT_TRUE(config->sound_enabled) << "fields after the last one given keep their defaults";

  // Gives each of the 22 fields a value. Self righting is the twelfth, and the fixes are an array
  // themselves, in twentieth place. Reading "low" from the last place shows that no element before
  // it was skipped.
  std::string all22 = R"(["wgpu", 800, 600, 2, "native", true, true, true, 1, 1, 0.5, 3, 1, false, 6, true, true, 0,)"
                      R"( "pc_original", [false], "easy", "low"])";
  auto full = parse_game_config(all22);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->renderer, RendererChoice::Wgpu);
  EXPECT_EQ(full->display, WindowMode::Borderless);
  EXPECT_EQ(full->self_righting, 3);
  EXPECT_FALSE(full->fixes.beam_commands);
  EXPECT_EQ(full->detail, ArtDetail::Low);

  // Dropping the closing bracket and adding ", 0]" makes a 23rd element. An array that is too long
  // is refused, whereas an unknown key in an object is ignored.
  EXPECT_FALSE(parse_game_config(all22.substr(0, all22.size() - 1) + ", 0]")) << "23 elements";
  EXPECT_FALSE(parse_game_config(R"(["auto", 640])")) << "height left out";
}

TEST(ConfigJson, RejectedFiles) {
  // One bad member refuses the whole file. Names must match in case, sizes must be whole numbers
  // below 4294967296, and 800.0 does not count as whole. A known key may appear only once, and
  // "display" with "fullscreen" counts as twice because both set the mode. Nothing but JSON white
  // space may surround the object, so a form feed, a byte order mark or a comment is refused.
  const std::string cases[] = {
      R"({"width": 800, "height": 600})",
      R"({"renderer": "auto", "height": 600})",
      R"({"renderer": "vulkan", "width": 800, "height": 600})",
      R"({"renderer": "OpenGL", "width": 800, "height": 600})",
      R"({"renderer": {"opengl": 1}, "width": 800, "height": 600})",
      R"({"renderer": {"opengl": null, "auto": null}, "width": 800, "height": 600})",
      R"({"renderer": 1, "width": 800, "height": 600})",
      R"({"renderer": "auto", "width": -1, "height": 600})",
      R"({"renderer": "auto", "width": 800.0, "height": 600})",
      R"({"renderer": "auto", "width": 4294967296, "height": 600})",
      R"({"renderer": "auto", "width": "800", "height": 600})",
      R"({"renderer": "auto", "width": 800, "width": 800, "height": 600})",
      object(R"("display": "window", "fullscreen": false)"),
      object(R"("display": 3)"),
      object(R"("display": "Borderless")"),
      object(R"("display": {"borderless": 0})"),
      object(R"("display": null)"),
      object(R"("self_righting": -1)"),
      object(R"("self_righting": 256)"),
      object(R"("self_righting": 1.5)"),
      object(R"("self_righting": "3")"),
      object(R"("bilinear_filtering": 1)"),
      object(R"("joystick_mode": 256)"),
      object(R"("music_volume": "0.5")"),
      object(R"("fixes": {"beam_commands": true, "beam_commands": false})"),
      object(R"("fixes": true)"),
      object("") + "x",
      object("") + "\f",
      "\xEF\xBB\xBF" + object(""),
      object("") + " // comment",
      "",
      "null",
      std::string(100, '[') + std::string(100, ']'),
      R"({"renderer": "auto", "width": 800, "height": 600, "name": "\xC3"})",
      // Nesting past 64 levels is refused before it is followed.
      object(R"("extra": )" + std::string(64, '[') + std::string(64, ']')),
      object(R"("extra": )" + std::string(200000, '[') + std::string(200000, ']')),
  };
  // The message is cut short because the deepest case is more than 400,000 characters long.
  for (const auto& text : cases) EXPECT_FALSE(parse_game_config(text)) << text.substr(0, 200);
  EXPECT_TRUE(parse_game_config(object("") + " \t\r\n"));
  // The object itself is the first level, so 63 arrays inside it reach exactly 64 and pass, while
  // the 64 arrays in the table above make 65.
  EXPECT_TRUE(parse_game_config(object(R"("extra": )" + std::string(63, '[') + std::string(63, ']'))));
  // A long member it does not read is no reason to refuse the file.
  EXPECT_TRUE(parse_game_config(object(R"("extra": ")" + std::string(1 << 20, 'x') + "\"")));
}

TEST(SettingsJson, AnyKeyWithAnUnsigned32BitValue) {
  // Here the last of two equal keys wins, unlike in config.json, where a repeated known key
  // refuses the file. The other value is the largest that 32 bits hold.
  auto native = parse_native_settings(R"({"Camera": 9, "Camera": 3, "Extra": 4294967295})");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->values, (NativeSettings::Map{{"Camera", 3}, {"Extra", 4294967295u}}));

  // An empty object is a valid file without values, which is not the same as an absent file: its
  // missing keys later mean the table defaults.
  auto empty = parse_native_settings("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->values.empty());

  // Values are strict: no sign, fraction, string or boolean, and nothing from 4294967296 up. An
  // array has no keys to read, and a second object after the first is trailing text.
  const char* rejected[] = {R"({"Camera": -1})",  R"({"Camera": 4294967296})", R"({"Camera": 1.0})",
                            R"({"Camera": "1"})", R"({"Camera": true})",       R"([1, 2])",
                            R"({"Camera": 1} {})"};
  for (const char* text : rejected) EXPECT_FALSE(parse_native_settings(text)) << text;
}

TEST(PortConfigJson, ReadsTheWrittenLayoutAndRejectsAMissingRenderer) {
  // Each field gets something other than its default, so one that the writer drops or the reader
  // misses would fall back and break the comparison.
  PortPreferences preferences;
  preferences.renderer = RendererChoice::Software;
  preferences.width = 1280;
  preferences.height = 720;
  preferences.borderless = true;
  preferences.scaling = ImageScaling::FourThree;
  preferences.detail = ArtDetail::Low;
  preferences.difficulty = Difficulty::Easy;
  preferences.controller_layout = ControllerLayout::ConsoleOriginal;
  preferences.fixes.beam_commands = false;
  EXPECT_EQ(parse_port_preferences(to_json(preferences)), preferences);

  EXPECT_FALSE(parse_port_preferences(R"({"width": 800, "height": 600, "borderless": true})"));
  // As in config.json, an array may stop after the height, and the remaining preferences keep
  // their defaults.
  auto minimal = parse_port_preferences(R"(["auto", 800, 600])");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->borderless);
  EXPECT_TRUE(minimal->fixes.beam_commands);
}

TEST(WrittenLayout, SettingsJsonSortsKeysByTheirBytes) {
  // By bytes the order is B (0x42), b (0x62), q (0x71) and then the accented key, which begins
  // with 0xC3. The quote is escaped, while the accented letters are written as they are. No line
  // break follows the closing brace.
  NativeSettings native({{"b", 2}, {"B", 1}, {"\xC3\xA9t\xC3\xA9", 3}, {"quote\"d", 4}});
  EXPECT_EQ(to_json(native),
            "{\n"
            "  \"B\": 1,\n"
            "  \"b\": 2,\n"
            "  \"quote\\\"d\": 4,\n"
            "  \"\xC3\xA9t\xC3\xA9\": 3\n"
            "}");
  EXPECT_EQ(to_json(NativeSettings(NativeSettings::Map{})), "{}");
  EXPECT_FALSE(to_json(NativeSettings({{"\xFF", 1}}))) << "a key that is not UTF-8 cannot be written";
}

}  // namespace
}  // namespace qel_render::config::persistence::settings_files_test
