#include "qel_game/world_fx/particle_descriptors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ranges>
#include <string>
#include <vector>

#include "testkit/text_file.hpp"

namespace qel_game::particle_descriptors::particle_descriptors_test {
namespace {

// Routine identities read "-" for none, as the authored table writes them.
std::string identity(std::uint32_t v) { return v == 0 ? "-" : fmt::format("0x{:06X}", v); }

// The class table and every frame list, one row per class and one per frame.
std::string table_as_csv() {
  std::string out =
      "class,frames,model,count,flags,rate,byte_9,word_a,byte_c,life,mode,list,radius,word_12,motion,collision,"
      "impact,impact_data,surface,y_bias,vy_bias,special,draw\n";
  for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
    const ParticleClass& r = *find_class(static_cast<std::uint8_t>(c));
    const std::string frames = r.frames == 0 ? "-" : fmt::format("L{}", r.frames);
    out +=
        fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", c, frames, r.model,
                    r.count, r.flags, r.rate, r.byte_9, r.word_a, r.byte_c, r.life, r.mode, r.list, r.radius, r.word_12,
                    identity(r.motion), identity(r.collision), identity(r.impact), identity(r.impact_data),
                    identity(r.surface), r.y_bias, r.vy_bias, identity(r.special), identity(r.draw));
  }
  out += "\nlist,index,sprite,light,scale\n";
  for (std::uint8_t list = 1; list <= FRAME_LIST_COUNT; ++list) {
    const auto frames = frame_list(list);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      out += fmt::format("L{},{},{},{},{}\n", list, i, frames[i].sprite, frames[i].light, frames[i].scale);
    }
  }
  return out;
}

// The checked-in table was transcribed from the authored tables separately
// from the code's constants; any slip in either shows here.
TEST(ParticleDescriptors, TableMatchesTheSeparateTranscription) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "particle_descriptors_table.csv";
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto line : std::views::split(text, '\n')) out.emplace_back(line.begin(), line.end());
    return out;
  };
  const auto ours = lines(table_as_csv());
  const auto transcribed = lines(testkit::read_text(path));
  ASSERT_EQ(ours.size(), transcribed.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], transcribed[i]) << "line " << i + 1;
}

TEST(ParticleDescriptors, ClassFourIsTheBombWithItsElevenFrames) {
  const ParticleClass& bomb = *find_class(4);
  EXPECT_EQ(bomb.list, 5);
  EXPECT_EQ(bomb.life, 50);
  EXPECT_EQ(bomb.radius, 20);
  EXPECT_EQ(bomb.vy_bias, 50);
  EXPECT_TRUE(bomb.networked());
  const auto frames = class_frames(4);
  ASSERT_EQ(frames.size(), 11u);
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i], (ParticleFrame{std::uint16_t(1265 + i), 0, 256}));
}

// Every animated class has exactly `count` frames in its list, and only the
// classes without a list have no first frame.
TEST(ParticleDescriptors, CountsMatchTheirLists) {
  for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
    const auto cls = static_cast<std::uint8_t>(c);
    const ParticleClass& row = *find_class(cls);
    EXPECT_EQ(frame_list(row.frames).size(), row.count) << c;
    EXPECT_EQ(particle_frame(cls).has_value(), row.frames != 0) << c;
  }
}

TEST(ParticleDescriptors, LookupsOutsideTheTables) {
  EXPECT_EQ(find_class(96), nullptr);
  EXPECT_TRUE(class_frames(96).empty());
  EXPECT_FALSE(particle_frame(255));
  EXPECT_TRUE(frame_list(0).empty());
  EXPECT_TRUE(frame_list(55).empty());
  EXPECT_FALSE(particle_frame(19));                             // the probe class draws its own sprite
  EXPECT_EQ(particle_frame(27), (ParticleFrame{872, 0, 256}));  // its list opens on a repeated frame
  EXPECT_EQ(frame_list(27).front(), (ParticleFrame{1233, 900, 192}));
  EXPECT_EQ(frame_list(27).back(), (ParticleFrame{1240, 200, 45}));
}

}  // namespace
}  // namespace qel_game::particle_descriptors::particle_descriptors_test
