#include "qel_formats/anim_sound.hpp"

#include <gtest/gtest.h>

#include "testkit/anim_sound_writer.hpp"

namespace qel_formats::anim_sound {
namespace {

TEST(AnimSound, SlotsAndTheirAudio) {
  const std::vector<std::uint8_t> pcm = {1, 2, 3, 4};
  auto section = testkit::AnimSoundWriter().unused().sample(pcm, 0x8000, 0x20000).alias(0xabcd0001, 7).section();
  auto table = parse_anim_sound(section.payload);
  ASSERT_EQ(table.slots.size(), 3u);  // the terminator slot ends the table
  EXPECT_EQ(table.slots[0].tag, Unused);
  const SoundSlot& sample = table.slots[1];
  EXPECT_EQ(sample.tag, Sample);
  EXPECT_EQ(sample.index, 1u);
  EXPECT_EQ(sample.c, 0x8000u);
  EXPECT_EQ(sample.d, 0x20000u);
  ASSERT_EQ(sample.b, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(table.data.begin() + sample.a, table.data.begin() + sample.a + sample.b), pcm);
  EXPECT_EQ(table.slots[2], (SoundSlot{2, 5, 0x0001, 7, 0x10000, 0x10000, Alias}));  // only the low 16 bits
  EXPECT_EQ(table.data, section.payload);
}

TEST(AnimSound, TableLimits) {
  struct Case {
    const char* what;
    testkit::AnimSoundWriter writer;
    std::size_t slots;
  };
  testkit::AnimSoundWriter many;
  for (int i = 0; i < 600; ++i) many.alias(0);
  testkit::AnimSoundWriter unknown;
  unknown.unused().slot(1, 0, 0, 0, 0).alias(0).slot(2, 0, 0, 0, 0).slot(1, 0, 0, 0, 0).unterminated();
  const Case cases[] = {
      {"600 slots keep 500", many, 500},
      {"kind 2 ends the table", unknown, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_anim_sound(c.writer.section().payload).slots.size(), c.slots) << c.what;

  auto short_table = parse_anim_sound(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_TRUE(short_table.slots.empty());
  EXPECT_EQ(short_table.data, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace qel_formats::anim_sound
