#include "qel_game/main/world_rules.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"

namespace qel_game::world_rules::world_rules_test {

TEST(WorldRules, InfectionPercentage) {
  struct Case {
    std::uint32_t cells, percent;
  };
  constexpr Case cases[] = {{0, 0}, {1, 1}, {10'591, 50}, {10'592, 51}, {65'536, 87}};
  for (const Case& c : cases) EXPECT_EQ(infection_percentage(c.cells), c.percent) << c.cells;
}

TEST(WorldRules, HiveDeathTemplate) {
  const radial_damage::RadialDamageTemplate t = hive_death_template(42);
  EXPECT_EQ(t.packet, (damage::DamagePacket{{1, 4}, {10'000, 8'000}}));
  EXPECT_EQ(t.trailing_raw, (std::array<std::int32_t, 2>{67, 42}));
  EXPECT_EQ(t.impulse_raw, 200);
  EXPECT_EQ(t.inner_radius_raw, 512);
  EXPECT_EQ(t.outer_radius_raw, 1024);
}

TEST(WorldRules, PrematureHiveHitHintOnce) {
  std::vector<entity::Entity> entities(2);
  entities[0].id = 5;
  entities[0].entity_type = 67;
  entities[1].id = 6;
  entities[1].capability_flags = 8;
  entities[1].state_flags = {1u << 24, 0xFFFF'FFFFu};
  struct Case {
    std::uint32_t kind;
    std::uint8_t reason;
    std::uint32_t hit;
    bool hinted;
  };
  constexpr Case cases[] = {{3, 0, 5, true}, {6, 10, 5, true}, {6, 9, 5, false}, {3, 0, 6, false}};
  for (const Case& c : cases) {
    gameplay_notifications::GameplayNotifications n;
    queue_premature_hive_hit_hint(entities, c.kind, c.reason, c.hit, 7, n);
    EXPECT_EQ(n.secondary.text == 235, c.hinted) << c.kind << " " << int{c.reason};
    if (!c.hinted) continue;
    n.secondary.text = 0;
    queue_premature_hive_hit_hint(entities, c.kind, c.reason, c.hit, 8, n);
    EXPECT_EQ(n.secondary.text, 0u);  // once per notifications state
  }
}

}  // namespace qel_game::world_rules::world_rules_test
