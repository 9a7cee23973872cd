/*
 * Builds one metadata row that must pass, then spoils one field at a time and expects each spoilt
 * row to be refused with the Metadata block. Since the untouched row is checked first, a refusal
 * can be put down to the one field changed.
 */
#include "qel_game/hits/intro2_meteors.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/hits/damage.hpp"

namespace qel_game::intro2_meteors::intro2_meteors_test {

using entity_collision_state::EntityTypeRuntimeMetadata;
template <class T>
using Known = entity_collision_state::RetailRuntimeValue<T>;

// The accepted row. Its numbers are written out instead of taken from METEOR_DAMAGE_PROFILE, so a
// change to that constant makes the test fail.
EntityTypeRuntimeMetadata meteor() {
  EntityTypeRuntimeMetadata m;
  m.raw_block_at_0x18 =
      damage::DamageProfile{{0, 2000, 200, 0, 200, 0, 0}, {0, 256, 256, 512, 128, 0, 0}}.words();
  m.initial_health = 100;
  // The initializer must exist before the fields below are written through it.
  m.initializer.emplace();
  m.initializer->state_policy = 0x4008;
  m.initializer->raw_dword_at_0xc8 = 3;
  m.initializer->raw_dword_at_0xcc = 1;
  m.initializer->behavior_choices = {{1, 1, 19}};
  m.topology = Known<entity_collision_state::CommonMoverComponentTopology>::known({});
  m.raw_dword_at_0x110 = Known<std::uint32_t>::known(1000);
  // All four words are known and absent. For the first three a known 0 would pass too, for the
  // last it would not.
  for (auto* word : {&m.raw_word_at_0x98, &m.raw_word_at_0x9a, &m.raw_word_at_0x9c, &m.raw_word_at_0x9e}) {
    *word = Known<std::optional<std::uint16_t>>::known(std::nullopt);
  }
  m.raw_dword_at_0xa8 = Known<std::uint32_t>::known(0);
  m.raw_dword_at_0xac = Known<std::uint32_t>::known(0);
  m.raw_word_at_0xa2 = Known<std::uint16_t>::known(0);
  return m;
}

TEST(MeteorMetadata, OnlyTheMeteorsOwnRowPasses) {
  EXPECT_TRUE(authenticate_metadata(meteor()));
  // Each entry breaks one condition. Word 12 of the profile block is 7 + 5, the multiplier of
  // channel 5. The cases that assign a default value differ from the known values set in meteor(),
  // so they test that unknown is not taken for empty or absent.
  const std::pair<const char*, std::function<void(EntityTypeRuntimeMetadata&)>> spoilt[] = {
      {"health 99", [](EntityTypeRuntimeMetadata& m) { m.initial_health = 99; }},
      {"health 101", [](EntityTypeRuntimeMetadata& m) { m.initial_health = 101; }},
      {"the choice twice", [](EntityTypeRuntimeMetadata& m) { m.initializer->behavior_choices.push_back({1, 1, 19}); }},
      {"a mover component",
       [](EntityTypeRuntimeMetadata& m) {
         entity_collision_state::CommonMoverComponentTopology t;
         t.sub_c = true;
         m.topology = Known<entity_collision_state::CommonMoverComponentTopology>::known(t);
       }},
      {"unknown topology",
       [](EntityTypeRuntimeMetadata& m) { m.topology = Known<entity_collision_state::CommonMoverComponentTopology>{}; }},
      {"channel 5 hurts",
       [](EntityTypeRuntimeMetadata& m) { (*m.raw_block_at_0x18)[12] = 256; }},
      {"no profile", [](EntityTypeRuntimeMetadata& m) { m.raw_block_at_0x18.reset(); }},
      {"timer", [](EntityTypeRuntimeMetadata& m) { m.raw_dword_at_0x110 = Known<std::uint32_t>::known(999); }},
      {"flag template", [](EntityTypeRuntimeMetadata& m) { m.initializer->raw_dword_at_0xcc = 0; }},
      {"a set flag",
       [](EntityTypeRuntimeMetadata& m) { m.raw_word_at_0x9a = Known<std::optional<std::uint16_t>>::known(1); }},
      {"the further word", [](EntityTypeRuntimeMetadata& m) { m.raw_word_at_0x9e = {}; }},
      {"a plain word", [](EntityTypeRuntimeMetadata& m) { m.initializer->raw_dword_at_0x124 = 4; }},
  };
  for (const auto& [what, spoil] : spoilt) {
    // A fresh row for each entry, so that one change never carries over into the next.
    EntityTypeRuntimeMetadata m = meteor();
    spoil(m);
    // Compares the error value as well, so a refusal for another reason would fail.
    EXPECT_EQ(authenticate_metadata(m), (std::expected<void, Intro2MeteorBlock>{std::unexpect, Intro2MeteorBlock::Metadata}))
        << what;
  }
}

}  // namespace qel_game::intro2_meteors::intro2_meteors_test
