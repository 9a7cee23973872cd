/*
 * Checks slot parsing first and alias resolution second. The parsing tests build payloads with a
 * writer and look at the tags, the masked alias target, the audio range and the conditions that
 * end a table. The pool tests parse small tables, join them into one numbering and compare whole
 * chains, factors and errors, so a change in the order of visits shows up too.
 */
#include "qel_formats/anim_sound.hpp"

#include <gtest/gtest.h>

#include "testkit/anim_sound_writer.hpp"

namespace qel_formats::anim_sound::anim_sound_test {
namespace {

TEST(AnimSound, SlotsAndTheirAudio) {
  const std::vector<std::uint8_t> pcm = {1, 2, 3, 4};
  auto section = testkit::AnimSoundWriter().unused().sample(pcm, 0x8000, 0x20000).alias(0xabcd0001, 7).section();
  // `section` is an lvalue, so this takes the copying overload and leaves the payload intact for
  // the comparison at the end.
  auto table = parse_anim_sound(section.payload);
  ASSERT_EQ(table.slots.size(), 3u);  // the terminator slot ends the table
  EXPECT_EQ(table.slots[0].tag, Unused);
  const SoundSlot& sample = table.slots[1];
  EXPECT_EQ(sample.tag, Sample);
  EXPECT_EQ(sample.index, 1u);
  EXPECT_EQ(sample.c, 0x8000u);
  EXPECT_EQ(sample.d, 0x20000u);
  ASSERT_EQ(sample.b, 4u);
  // The sample's offset counts from the start of the payload, slot records included, which is why
  // the table keeps all of it.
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
  // An unused slot, a sample and an alias are kept; kind 2 stops the reading, so the sample after
  // it is never seen.
  unknown.unused().slot(1, 0, 0, 0, 0).alias(0).slot(2, 0, 0, 0, 0).slot(1, 0, 0, 0, 0).unterminated();
  const Case cases[] = {
      {"600 slots keep 500", many, 500},
      {"kind 2 ends the table", unknown, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_anim_sound(c.writer.section().payload).slots.size(), c.slots) << c.what;

  // Less than one slot gives no slots, but the bytes are still kept as data.
  auto short_table = parse_anim_sound(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_TRUE(short_table.slots.empty());
  EXPECT_EQ(short_table.data, (std::vector<std::uint8_t>{1, 2, 3}));
}

// The section is a temporary, so its payload is moved into the table rather than copied.
AnimSoundTable table_of(const testkit::AnimSoundWriter& w) { return parse_anim_sound(w.section().payload); }

TEST(SoundPool, NumbersSlotsAcrossTables) {
  const AnimSoundTable first = table_of(testkit::AnimSoundWriter().unused().unused().unused());
  const AnimSoundTable second = table_of(testkit::AnimSoundWriter().unused().sample({1, 2}).unused().unused().unused());
  // The pool keeps pointers into `first` and `second`, so both are named locals that outlive it.
  const AnimSoundTable* tables[] = {&first, &second};
  const SoundPool pool = SoundPool::from_tables(tables);
  ASSERT_EQ(pool.size(), 8u);
  // The first table takes numbers 0 to 2, so 4 is slot 4 - 3 = 1 of the second.
  const SoundPool::Entry& e = pool.entries()[4];
  EXPECT_EQ(e.global_id, 4u);
  EXPECT_EQ(e.table, &second);
  EXPECT_EQ(e.table_index, 1u);
  EXPECT_EQ(e.slot_index, 1u);
  EXPECT_EQ(e.slot, &second.slots[1]);
  EXPECT_EQ(pool.resolve(4)->sample_id, 4u);
  EXPECT_EQ(SoundPool::from_tables({}).size(), 0u);
}

TEST(SoundPool, ResolvesAliasChainsWithTheirFactors) {
  // 0: sample; 1: alias of 0 at half rate; 2: alias of 1 at triple rate and double gain;
  // 3: alias across into the second table.
  const AnimSoundTable first = table_of(testkit::AnimSoundWriter()
                                            .sample({0, 0})
                                            .alias(0, 0x100, 0x8000, 0x10000)
                                            .alias(1, 0x200, 0x30000, 0x20000)
                                            .alias(4, 0, 0x10000, 0x4000));
  // The first table has four slots, so this sample gets number 4, the target of alias 3.
  const AnimSoundTable second = table_of(testkit::AnimSoundWriter().sample({0, 0}));
  const AnimSoundTable* tables[] = {&first, &second};
  const SoundPool pool = SoundPool::from_tables(tables);

  auto direct = pool.resolve(0);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->chain, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(direct->aliases.empty());
  EXPECT_EQ(direct->global_id, 0u);
  EXPECT_EQ(direct->sample_id, 0u);
  EXPECT_EQ(direct->rate, 1.0);
  EXPECT_EQ(direct->gain, 1.0);

  auto twice = pool.resolve(2);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->chain, (std::vector<std::uint32_t>{2, 1, 0}));
  // Aliases are listed in the order they are passed, outermost first, with the factors as stored.
  EXPECT_EQ(twice->aliases,
            (std::vector<ResolvedAlias>{{2, 1, 0x200, 0x30000, 0x20000}, {1, 0, 0x100, 0x8000, 0x10000}}));
  EXPECT_EQ(twice->global_id, 2u);
  EXPECT_EQ(twice->sample_id, 0u);
  // 3.0 * 0.5 for the rate and 2.0 * 1.0 for the gain. These values are exact in binary, so plain
  // equality works.
  EXPECT_EQ(twice->rate, 1.5);
  EXPECT_EQ(twice->gain, 2.0);

  auto across = pool.resolve(3);
  ASSERT_TRUE(across);
  EXPECT_EQ(across->sample_id, 4u);
  // 0x4000 / 65536 = 0.25.
  EXPECT_EQ(across->gain, 0.25);
}

TEST(SoundPool, ResolutionErrors) {
  using Kind = SoundResolutionError::Kind;
  // 0: alias of itself; 1 -> 2 -> 1; 3: alias past the end; 4: unused; 5: alias of the unused slot.
  const AnimSoundTable table =
      table_of(testkit::AnimSoundWriter().alias(0).alias(2).alias(1).alias(60).unused().alias(4));
  const AnimSoundTable* tables[] = {&table};
  const SoundPool pool = SoundPool::from_tables(tables);
  struct Case {
    std::uint32_t id;
    SoundResolutionError error;
  };
  // A cycle's chain ends with the repeated number, and a missing slot's chain with the number that
  // was not found. The table has slots 0 to 5, so 6 is the first number past the end.
  const Case cases[] = {
      {0, {Kind::AliasCycle, 0, {0, 0}}}, {1, {Kind::AliasCycle, 1, {1, 2, 1}}}, {3, {Kind::MissingSlot, 60, {3, 60}}},
      {4, {Kind::UnusedSlot, 4, {4}}},    {5, {Kind::UnusedSlot, 4, {5, 4}}},    {6, {Kind::MissingSlot, 6, {6}}},
  };
  for (const Case& c : cases) {
    auto r = pool.resolve(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error) << c.id << ": " << r.error().to_string();
  }
  EXPECT_EQ(pool.resolve(3).error().to_string(), "MissingSlot { global_id: 60, chain: [3, 60] }");
}

}  // namespace
}  // namespace qel_formats::anim_sound::anim_sound_test
