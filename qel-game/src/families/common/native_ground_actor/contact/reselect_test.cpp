#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "testkit/static_contact_world.hpp"

namespace qel_game::native_ground_actor::contact::reselect_test {

using Registration = testkit::StaticContactFamiliesDouble::Registration;
constexpr std::uint32_t ID = testkit::StaticContactWorld::ACTOR;

TEST(FurnitureReselection, FamiliesOwnersAndTexts) {
  using enum FurnitureFamily;
  struct Case {
    std::optional<FurnitureFamily> selected;
    std::uint8_t variant;
    bool reselects, owner_built, allocation_after_failure;
    std::string_view text;  // empty: success
    std::vector<Registration> registered;
  };
  const Case cases[] = {
      {Type18, 0, true, true, true, "", {{Type18, ID, 0, false}}},
      {Type18, 0, true, false, true, "Type18 post-static owner", {}},
      {Type18, 0, false, true, false, "Type18 static C690 suffix", {{Type18, ID, 0, true}}},
      // A type-77 actor whose reselection fails keeps a blocked owner of its variant.
      {Type76Family, 1, false, true, true, "Type76-family static C690 suffix", {{Type76Family, ID, 1, true}}},
      {Type76Family, 1, true, true, true, "", {{Type76Family, ID, 1, false}}},
      {Type28, 0, false, true, false, "Type28 static C690 suffix", {{Type28, ID, 0, true}}},
      {Type28, 0, true, false, true, "Type28 post-static owner", {}},
      {Type12Family, 1, true, false, true, "Type12-family post-static owner", {}},
      {Type12Family, 0, false, true, true, "Type12-family static C690 suffix", {{Type12Family, ID, 0, true}}},
      // An actor the family's allocation no longer takes gets no new owner.
      {Type30Family, 1, false, true, false, "Type30 static C690 suffix", {}},
      {Type30Family, 1, true, true, true, "", {{Type30Family, ID, 1, false}}},
      // The others are type 26's, which has no blocked owner.
      {std::nullopt, 0, true, true, true, "", {{Type26, ID, 0, false}}},
      {std::nullopt, 0, true, false, true, "Type26 post-static owner", {}},
      {std::nullopt, 0, false, true, true, "Type26 static C690 suffix", {}},
  };
  for (const Case& c : cases) {
    testkit::StaticContactWorld w;
    w.ground_actor(26, 0x4C7738, 0x39);
    w.contact_families.selected = c.selected;
    w.contact_families.variant = c.variant;
    w.contact_families.reselects = c.reselects;
    w.contact_families.owner_built = c.owner_built;
    w.contact_families.allocation_after_failure = c.allocation_after_failure;
    auto world = w.world();
    const std::optional<NativeGroundContactBlock> block = reselect_after_furniture_contact(world, ID);
    EXPECT_EQ(block ? block->runtime_text() : std::string_view{}, c.text);
    EXPECT_EQ(w.contact_families.registrations, c.registered) << c.text;
    EXPECT_EQ(w.contact_families.reselected, std::vector{c.selected.value_or(Type26)});
  }
}

}  // namespace qel_game::native_ground_actor::contact::reselect_test
