/*
 * Starts from a profile's canonical metadata and checks that validate_metadata accepts it for that
 * profile, refuses it for another, and refuses it once a single detail is altered. The alterations
 * form a table of small mutations, and a loop applies each one to freshly built metadata, so no
 * case can leak into the next. Refusals are compared by their exact text, which makes those
 * strings part of the tested contract.
 */
#include "qel_game/families/native_type86/profile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <utility>

namespace qel_game::native_type86 {
namespace {

using entity::EntityTypeRuntimeMetadata;
using P = NativeFourChoiceProfile;

// The result is an expected with no value, so it converts to true when the metadata is accepted.
// The profile name is streamed to tell which turn of the loop failed.
TEST(NativeType86Metadata, CanonicalMetadataPassesForEveryProfile) {
  for (P p : {P::Type78, P::Type86, P::Type95, P::DiverWorker}) {
    EXPECT_TRUE(validate_metadata(p, canonical_metadata(p))) << profile_name(p);
  }
  // Each profile's metadata is its own: the person rows differ in order.
  EXPECT_FALSE(validate_metadata(P::Type78, canonical_metadata(P::Type86)));
  // Pairs a person type with the diver, where the check above pairs two person types.
  EXPECT_FALSE(validate_metadata(P::Type95, canonical_metadata(P::DiverWorker)));
}

// A missing initializer has a text of its own, while the other rows share one text. The streamed
// case name is therefore what identifies a failing row.
TEST(NativeType86Metadata, RefusalsNameTheirCheck) {
  using Change = std::function<void(EntityTypeRuntimeMetadata&)>;
  // A row gives a label, the profile to start from, the one change to make and the text expected
  // back.
  const struct {
    std::string_view name;
    P profile;
    Change change;
    std::string_view text;
  } cases[] = {
      {"no initializer", P::Type78, [](auto& m) { m.initializer.reset(); }, "initializer"},
      {"an empty row list", P::Type78, [](auto& m) { m.initializer->behavior_choices.clear(); },
       "canonical person metadata"},
      {"a fifth row", P::Type78, [](auto& m) { m.initializer->behavior_choices.push_back({1, 1, 6}); },
       "canonical person metadata"},
      {"the first two rows swapped", P::Type78,
       [](auto& m) { std::swap(m.initializer->behavior_choices[0], m.initializer->behavior_choices[1]); },
       "canonical person metadata"},
      {"another state policy", P::Type86, [](auto& m) { m.initializer->state_policy = 46; },
       "canonical person metadata"},
      {"another guard range", P::Type95, [](auto& m) { m.initializer->raw_dword_at_0xc8 = 3840; },
       "canonical person metadata"},
      {"another mass", P::Type86, [](auto& m) { m.mass = 11; }, "canonical person metadata"},
      {"another health", P::Type86, [](auto& m) { m.initial_health = 1499; }, "canonical person metadata"},
      {"a person's flags on the diver", P::DiverWorker, [](auto& m) { m.capability_flags = 0x1804; },
       "canonical person metadata"},
      {"the type-78 model on type 86", P::Type86, [](auto& m) { m.model_slots[2] = 978; },
       "canonical person metadata"},
      {"a death sound of type 95 on type 78", P::Type78,
       [](auto& m) { m.raw_word_at_0x90 = decltype(m.raw_word_at_0x90)::known(35); }, "canonical person metadata"},
      {"the diver with a first word", P::DiverWorker,
       [](auto& m) { m.raw_word_at_0x80 = decltype(m.raw_word_at_0x80)::known(95); }, "canonical person metadata"},
      {"the word after the health of type 86 on type 78", P::Type78,
       [](auto& m) { m.raw_dword_at_0xa8 = decltype(m.raw_dword_at_0xa8)::known(5000); }, "canonical person metadata"},
      {"an extended block of the diver", P::Type78,
       [](auto& m) { m.raw_block_at_0x18 = canonical_metadata(P::DiverWorker).raw_block_at_0x18; },
       "canonical person metadata"},
      {"another speed base", P::Type78,
       [](auto& m) { (*m.propulsion.known_value())->target_speed_base_raw = 251; }, "canonical person metadata"},
      {"another attention sound", P::Type78,
       [](auto& m) { (*m.actor_animation.known_value())->attention_stop_sound_id = 106; },
       "canonical person metadata"},
      {"a Sub-C component", P::Type78, [](auto& m) { m.topology.known_value()->sub_c = true; },
       "canonical person metadata"},
      // Everything the table states holds, but the mover cannot run the type.
      {"an unresolvable mover topology", P::Type78,
       [](auto& m) { m.steering = decltype(m.steering)::known(std::nullopt); }, "canonical person metadata"},
  };
  // The metadata is rebuilt for each row because the change edits it in place.
  for (const auto& c : cases) {
    EntityTypeRuntimeMetadata m = canonical_metadata(c.profile);
    c.change(m);
    const auto result = validate_metadata(c.profile, m);
    // This has to be an ASSERT: it leaves the test when the metadata is accepted, and reading
    // error() from a result that holds no error would be undefined.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::native_type86
