#include "qel_game/population/family_services.hpp"

#include <gtest/gtest.h>

namespace qel_game::entity::family_services_test {

// The construction's query reaches the audited rows: the constructor model
// slot stands for the dying state, unknown when the slot is.
TEST(ShippedFamilyServices, SpawnsTakeTheirAuditedPairState) {
  struct Case {
    const char* name;
    AuthoredPairQuery query;
    std::uint8_t stage;
    std::uint8_t mode;
  };
  const auto person = [](bool first_world, std::optional<std::uint8_t> slot) {
    return AuthoredPairQuery{.fresh_level_one = first_world,
                             .spawn_index = 22,
                             .entity_type = 9,
                             .model_slot = slot,
                             .model = 558,
                             .pose = {},
                             .preset = std::nullopt};
  };
  const Case cases[] = {
      {"the first world's clean person", person(true, 0), 1, 0},
      {"its model slot unknown", person(true, std::nullopt), 3, 2},
      {"dying", person(true, 1), 3, 2},
      {"another world", person(false, 0), 3, 2},
  };
  ShippedFamilyServices services;
  for (const Case& c : cases) {
    const AuthoredPairState state = services.audited_first_world_authored_pair_state(c.query);
    EXPECT_EQ(state.pair_class, c.stage) << c.name;
    EXPECT_EQ(state.pair_mode, c.mode) << c.name;
  }
}

}  // namespace qel_game::entity::family_services_test
