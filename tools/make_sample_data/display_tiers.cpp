#include "display_tiers.hpp"

#include <cstdint>
#include <stdexcept>

#include "qel_formats/ovl.hpp"
#include "qel_formats/system.hpp"
#include "system_values.hpp"
#include "testkit/strings_writer.hpp"

namespace sample {

namespace {

struct Screen {
  std::int16_t width;
  std::int16_t height;
};

Screen screen_of(int tier) {
  switch (tier) {
    case 2:
      return {800, 600};
    case 3:
      return {1024, 768};
    default:
      return {640, 480};
  }
}

std::uint32_t point(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint16_t>(x) | std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
}

std::vector<std::uint32_t> words_of(const testkit::SectionBytes& section) {
  return qel_formats::system::parse_fixup_table(section.payload).entries;
}

}  // namespace

testkit::SectionBytes system2_tier_values_section(int tier) {
  const Screen s = screen_of(tier);
  // Data value 1 is also the front end billboard's height value.
  return testkit::fixup_section({kWorldProjection[0], kSystem2Values[1], static_cast<std::uint32_t>(s.width),
                                 static_cast<std::uint32_t>(s.height), static_cast<std::uint32_t>(s.width / 2),
                                 static_cast<std::uint32_t>(s.height / 2)});
}

testkit::SectionBytes system2_tier_points_section(int tier) {
  const Screen s = screen_of(tier);
  // The first six entries are the projection's values, which the world
  // projection reads from this table as well.
  std::vector<std::uint32_t> points(std::begin(kWorldProjection), std::end(kWorldProjection));
  const std::int32_t mid = s.width / 2;
  for (const auto& [x, y] : {std::pair{mid, 40},
                             {mid, s.height / 2},
                             {mid, s.height - 40},
                             {64, 120},
                             {s.width - 64, 120},
                             {mid, s.height - 80},
                             {s.width - 16, s.height - 16}})
    points.push_back(point(x, y));
  return testkit::fixup_section(points);
}

testkit::SectionBytes system3_tier_values_section(int tier) {
  const Screen s = screen_of(tier);
  std::vector<std::uint32_t> values = words_of(system3_values_section());
  // The map's corner keeps its 512 × 384 rectangle in the middle of the screen.
  values[6] = static_cast<std::uint32_t>((s.width - 512) / 2);
  values[7] = static_cast<std::uint32_t>((s.height - 384) / 2);
  return testkit::fixup_section(values);
}

testkit::SectionBytes system3_tier_points_section(int tier) {
  const Screen s = screen_of(tier);
  std::vector<std::uint32_t> points = words_of(system3_points_section());
  // The HUD panel stays at the bottom middle (its parts keep their places
  // within it), the clock top right, the status lines bottom left.
  points[0] = point(s.width / 2 - 80, s.height - 56);
  points[27] = point(s.width - 56, 56);
  points[28] = point(s.width - 80, 100);
  points[29] = point(64, s.height - 40);
  return testkit::fixup_section(points);
}

Bytes with_display_tier_layout(int tier, int number, Bytes file) {
  if (tier < 1 || tier > 3 || (number != 2 && number != 3)) return file;
  auto parsed = qel_formats::ovl::OvlFile::parse(file);
  if (!parsed) throw std::runtime_error("system overlay without its container");
  testkit::OvlWriter w;
  for (const auto& section : parsed->sections) w.section(section.index, section.header_value, section.data);
  if (number == 2) {
    w.section(0, system2_tier_values_section(tier)).section(1, system2_tier_points_section(tier));
  } else {
    w.section(0, system3_tier_values_section(tier)).section(1, system3_tier_points_section(tier));
  }
  return w.bytes();
}

}  // namespace sample
