#include "system_values.hpp"

#include <algorithm>
#include <iterator>

#include "testkit/linkage_writer.hpp"
#include "testkit/strings_writer.hpp"

namespace sample {

namespace {

std::uint32_t point(std::int16_t x, std::int16_t y) {
  return static_cast<std::uint16_t>(x) | std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
}

}  // namespace

testkit::SectionBytes system3_values_section() {
  std::vector<std::uint32_t> values(18, 0);
  values[0] = kRadarRaster;
  values[1] = kRadarRaster;
  values[2] = kRadarShadeBase;
  values[3] = kRadarShadeGain;
  values[4] = kRadarCoveragePeak;
  values[5] = kRadarCoverageRadius;
  for (std::uint32_t i = 6; i < 18; ++i) values[i] = 16 * i;
  // The map: 512 × 384 in the middle of the screen, its status lines below it.
  values[6] = 64;
  values[7] = 48;
  values[8] = 512;
  values[9] = 384;
  values[11] = 8;
  values[12] = 16;
  return testkit::fixup_section(values);
}

testkit::SectionBytes system3_points_section() {
  std::vector<std::uint32_t> points(35, 0);
  points[0] = point(240, 424);   // HUD origin: a 160 × 48 panel at the bottom middle
  points[1] = point(0, 0);       // outer frame
  points[2] = point(0, 0);       // final frame: a bar along the top
  points[3] = point(48, 8);      // inner frame
  points[4] = point(8, 6);       // fuel gauge
  points[5] = point(140, 6);     // hull gauge
  points[6] = point(62, 18);     // round digits
  points[7] = point(60, 16);     // status shutters
  points[8] = point(96, 12);     // centre shade
  points[10] = point(8, 8);      // radar panel
  points[11] = point(116, 10);   // a weapon's own sprite
  points[12] = point(128, 22);   // a weapon's model
  points[13] = point(0, 28);     // carousel step
  points[14] = point(80, -4);    // cargo row: centre and baseline
  points[15] = point(20, 0);     // cargo pitch
  points[27] = point(584, 56);   // trophy clock model
  points[28] = point(560, 100);  // trophy clock text
  points[29] = point(64, 440);   // map status lines
  points[31] = point(80, 60);    // the campaign map's marker between these two points
  points[32] = point(560, 420);
  points[33] = point(100, 100);  // the map backdrop's scale, in percent
  points[34] = point(320, 240);  // the map backdrop's anchor
  return testkit::fixup_section(points);
}

std::vector<testkit::SyntheticLevel::FlatSprite> hud_sprites() {
  // Colours as 15-bit red, green, blue, five bits each.
  const auto rgb = [](std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    return static_cast<std::uint16_t>(r << 10 | g << 5 | b);
  };
  std::vector<testkit::SyntheticLevel::FlatSprite> sprites = {
      {499, 160, 4, rgb(31, 31, 31)},  // final frame
      {500, 160, 48, rgb(6, 10, 16)},  // outer frame
      {501, 64, 32, rgb(10, 14, 20)},  // inner frame
      {502, 12, 36, rgb(31, 20, 0)},   // fuel gauge
      {503, 12, 36, rgb(0, 28, 8)},    // hull gauge
      {504, 16, 16, rgb(20, 20, 24)},  // left status shutter
      {505, 16, 16, rgb(24, 20, 20)},  // right status shutter
      {506, 16, 24, rgb(4, 4, 8)},     // centre shade
  };
  for (std::uint16_t d = 0; d < 10; ++d)  // round digits 0 to 9
    sprites.push_back({static_cast<std::uint16_t>(508 + d), 8, 12, rgb(31, static_cast<std::uint16_t>(10 + 2 * d), 4)});
  sprites.push_back({518, 24, 24, rgb(28, 4, 28)});  // weapon sprites
  sprites.push_back({519, 24, 24, rgb(4, 28, 28)});
  sprites.push_back({533, 16, 16, rgb(12, 12, 12)});         // empty cargo slot
  sprites.push_back({kCraftMapIcon, 8, 8, rgb(31, 31, 0)});  // the craft on the full-screen map
  return sprites;
}

testkit::SectionBytes system2_values_section() {
  return testkit::fixup_section({std::begin(kSystem2Values), std::end(kSystem2Values)});
}

std::vector<testkit::SyntheticLevel::FlatSprite> front_end_sprites() {
  std::vector<testkit::SyntheticLevel::FlatSprite> sprites = {{420, 32, 48, 0x03E0}};
  // The host character's billboard frames.
  for (std::uint16_t id = 1294; id <= 1299; ++id) {
    sprites.push_back({id, 32, 48, static_cast<std::uint16_t>(0x0200 + 0x0421 * (id - 1294))});
  }
  // Full-frame pictures: small indexed cards in shades of blue.
  for (std::uint16_t id = 551; id <= 556; ++id) {
    sprites.push_back({id, 64, 48, static_cast<std::uint16_t>(16 + 3 * (id - 551)), true});
  }
  return sprites;
}

testkit::SectionBytes backdrop_points_section() {
  // A 6 × 5 grid of 64 × 64 tiles from (128, 80).
  std::vector<std::uint32_t> points;
  for (std::int16_t entry = 0; entry < 30; ++entry) {
    points.push_back(
        point(static_cast<std::int16_t>(128 + 64 * (entry % 6)), static_cast<std::int16_t>(80 + 64 * (entry / 6))));
  }
  return testkit::fixup_section(points);
}

std::vector<testkit::SyntheticLevel::FlatSprite> backdrop_sprites() {
  std::vector<testkit::SyntheticLevel::FlatSprite> sprites;
  for (std::uint16_t id = 3733; id <= 3762; ++id) {
    sprites.push_back({id, 64, 64, static_cast<std::uint16_t>(0x0400 * ((id - 3733) % 31) + 0x0010)});
  }
  sprites.push_back({3765, 384, 8, 0x7FFF});  // the frame
  sprites.push_back({532, 16, 16, 0x7C00});   // the marker
  sprites.push_back({583, 8, 8, 0x03E0});
  sprites.push_back({3763, 8, 8, 0x001F});
  sprites.push_back({3764, 8, 8, 0x7FE0});
  return sprites;
}

testkit::SectionBytes system3_linkage_section(const testkit::SyntheticLevel& system3) {
  std::vector<std::uint8_t> graph(38 * 7, 0);
  for (std::uint8_t row = 1; row <= 12; ++row) {
    auto* neighbours = &graph[(row - 1) * 7];
    if (row > 1) neighbours[0] = static_cast<std::uint8_t>(row - 1);
    if (row < 12) neighbours[1] = static_cast<std::uint8_t>(row + 1);
  }
  std::vector<std::uint32_t> dependencies;
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(static_cast<std::uint32_t>(system3.sprites), 1); ++i)
    dependencies.push_back(i);
  testkit::LinkageWriter w;
  w.radar_projection(system3.radar_width, system3.radar_height).grid(38, 7, 1, 1, std::move(graph));
  return w.sprite_dependencies(dependencies).section();
}

std::vector<testkit::SyntheticLevel::FlatSprite> menu_graphics_sprites() {
  std::vector<testkit::SyntheticLevel::FlatSprite> sprites;
  for (std::uint16_t record = 0; record < 15; ++record) {
    const auto id = static_cast<std::uint16_t>(2000 + record);
    if (record == 5 || record == 6) {
      sprites.push_back({id, 48, 24, static_cast<std::uint16_t>(record == 5 ? 0x4210 : 0x2108)});  // the logos
    } else if (record == 7) {
      sprites.push_back({id, 96, 12, 0x6318});  // the notice
    } else {
      sprites.push_back({id, 32, 32, static_cast<std::uint16_t>(0x0842 * record)});  // icons
    }
  }
  return sprites;
}

testkit::SectionBytes system2_projection_section() {
  return testkit::fixup_section({std::begin(kWorldProjection), std::end(kWorldProjection)});
}

}  // namespace sample
