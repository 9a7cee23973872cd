/*
 * Checks which type metadata yields a K/L profile and how the components built from it write their
 * variable bank. The metadata from walker() is the shared starting point: the profile test changes
 * one thing in it per case and expects a given error, and the drive test builds components from it
 * and steps them. In the drive test each block starts from the bank the block before left, so the
 * order of its blocks matters.
 */
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/gkl_common_mover.hpp"

namespace qel_game::intro2_common_mover::kl_components::kl_components_test {

using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::CommonMoverGklPayloads;
using entity_collision_state::RetailRuntimeValue;
using gkl_common_mover::GklLPayload;

// The opening world's walker: A to E, H, K and L, the first payload set.
EntityTypeRuntimeMetadata walker() {
  EntityTypeRuntimeMetadata m;
  m.topology = RetailRuntimeValue<CommonMoverComponentTopology>::known(
      {.sub_a = true, .sub_b = true, .sub_c = true, .sub_d = true, .sub_e = true, .sub_h = true, .sub_k = true,
       .sub_l = true});
  // The K word 0x0403 packs two slots with the low byte first, so 0x03 and 0x04 come out as
  // sub_k_slots {3, 4}. The L payload gives slots 2 and 1 with limits 8000 and 4000.
  m.gkl_payloads = RetailRuntimeValue<CommonMoverGklPayloads>::known(
      {std::nullopt, 0x0403, GklLPayload{2, 1, 8000, 4000}.descriptor()});
  m.model_variable_count = 4;
  return m;
}

TEST(Intro2KlProfile, AdmitsOnlyTheKnownShapes) {
  using E = Intro2KlProfileError;
  struct Case {
    const char* what;
    void (*change)(EntityTypeRuntimeMetadata&);
    // Empty when the changed metadata must still be admitted.
    std::optional<E> error;
  };
  const Case cases[] = {
      {"the opening world's walker", [](EntityTypeRuntimeMetadata&) {}, std::nullopt},
      {"H without K", [](EntityTypeRuntimeMetadata& m) { m.topology.known_value()->sub_k = false; }, E::ComponentTopology},
      {"an unresolved topology", [](EntityTypeRuntimeMetadata& m) { m.topology = {}; }, E::ComponentTopology},
      {"with I as well", [](EntityTypeRuntimeMetadata& m) { m.topology.known_value()->sub_i = true; },
       E::ComponentTopology},
      {"a bank of its own", [](EntityTypeRuntimeMetadata& m) { m.variable_bank_marker = true; }, E::VariableCount},
      {"one variable more than its set needs", [](EntityTypeRuntimeMetadata& m) { m.model_variable_count = 5; },
       E::VariableCount},
      {"unresolved payloads", [](EntityTypeRuntimeMetadata& m) { m.gkl_payloads = {}; }, E::ComponentDescriptors},
      {"a limit not in any known set",
       [](EntityTypeRuntimeMetadata& m) { m.gkl_payloads.known_value()->sub_l = GklLPayload{2, 1, 8000, 3999}.descriptor(); },
       E::ComponentDescriptors},
      {"an L payload without L",
       [](EntityTypeRuntimeMetadata& m) { m.topology.known_value()->sub_l = false; }, E::ComponentDescriptors},
  };
  for (const auto& c : cases) {
    // A fresh walker per case, so that one case's change cannot leak into the next.
    EntityTypeRuntimeMetadata m = walker();
    c.change(m);
    const auto profile = Intro2KlComponents::authenticate_profile(m);
    if (c.error) {
      ASSERT_FALSE(profile) << c.what;
      EXPECT_EQ(profile.error(), *c.error) << c.what;
      // Construction must refuse whatever the profile refuses, or an actor could be built with a
      // bank its slots do not fit.
      EXPECT_FALSE(Intro2KlComponents::from_native_constructor(m)) << c.what;
    } else {
      ASSERT_TRUE(profile) << c.what;
      EXPECT_EQ(*profile, (Intro2KlProfile{true, {3, 4}, true, {2, 1}, {8000, 4000}, 4})) << c.what;
    }
  }
}

TEST(Intro2KlComponents, DriveTheirSlotsOfAZeroedBank) {
  const EntityTypeRuntimeMetadata m = walker();
  auto components = Intro2KlComponents::from_native_constructor(m);
  ASSERT_TRUE(components);
  EXPECT_EQ(components->variables, (std::vector<std::int16_t>{0, 0, 0, 0}));
  EXPECT_TRUE(components->authenticates(m));

  // Sub-K leans slots 3 (A) and 4 (B).
  components->sub_k_smoothed_raw = -4000;
  ASSERT_TRUE(components->advance_sub_k(-1000));
  // Slot 3 is index 2 and slot 4 is index 3; the first two variables belong to Sub-L and must stay
  // 0.
  EXPECT_EQ(components->variables, (std::vector<std::int16_t>{0, 0, 6144, 2000}));

  // Sub-L turns slots 2 (A) and 1 (B): steering right, toward a target at height 0.
  components->sub_l_exact_raw = 600;
  components->sub_l_target_raw = {2000, 0, 1000};
  // Starting slot 1 at 900 shows that the 0 expected below was written by Sub-L and is not left
  // over from the zeroed bank.
  components->variables[0] = 900;
  ASSERT_TRUE(components->advance_sub_l({1000, 100, 1000}, hover::HoverBasis::from_angle_words(0, 0, 0)));
  // Slot 2 (index 1) now holds 3072, while Sub-K's 6144 and 2000 are kept: the two components
  // share the bank without touching each other's slots.
  EXPECT_EQ(components->variables, (std::vector<std::int16_t>{0, 3072, 6144, 2000}));

  // A bank of another length no longer matches the type.
  components->variables.push_back(0);
  EXPECT_FALSE(components->authenticates(m));

  // Without K or L the components report it and change nothing.
  Intro2KlComponents bare;
  EXPECT_FALSE(bare.advance_sub_k(5));
  EXPECT_FALSE(bare.advance_sub_l({}, {}));
}

}  // namespace qel_game::intro2_common_mover::kl_components::kl_components_test
