/*
 * Runs the record builder over three cases that vary only the model height and the type health,
 * then checks the mouth position, the strength and the component's flags against the expected
 * values.
 */
#include "qel_game/population/hive_construction.hpp"

#include <gtest/gtest.h>

namespace qel_game::entity::hive_construction::hive_construction_test {

// The mouth opens on top of the hive; its component grows and sounds but is
// not a wreck until the hive dies, and takes the type's health as strength.
TEST(HiveConstruction, AnAuthoredHivesMouthAndComponent) {
  struct Case {
    const char* name;
    std::optional<std::int16_t> height;
    std::optional<std::uint32_t> health;
    std::array<std::int16_t, 3> mouth;
    std::int32_t strength;
  };
  // With y at 512, a height of 300 expects 812 and a missing height expects 512; x and z stay the
  // same throughout.
  const Case cases[] = {
      {"model known", 300, 2000u, {0x1080, 0x200 + 300, 0x2080}, 2000},
      {"model not loaded", std::nullopt, 2000u, {0x1080, 0x200, 0x2080}, 2000},
      {"no type health", 300, std::nullopt, {0x1080, 0x200 + 300, 0x2080}, 0},
  };
  for (const Case& c : cases) {
    Entity hive;
    hive.entity_type = HIVE_TYPE;
    // Packs x, y and z into bits 0-15, 16-31 and 32-47, the layout the builder unpacks.
    hive.set_position_raw(0x1080 | std::uint64_t{0x200} << 16 | std::uint64_t{0x2080} << 32);
    const HiveRecord record = authored_hive_record(hive, c.height, c.health);
    EXPECT_EQ(record.mouth_word, 0) << c.name;
    // An assertion that stops the test, because the next line dereferences this pointer.
    ASSERT_NE(record.mouth_active.known_value(), nullptr) << c.name;
    EXPECT_TRUE(*record.mouth_active.known_value()) << c.name;
    EXPECT_EQ(record.mouth_raw, c.mouth) << c.name;
    // Stops here when there is no component, since the checks below read through it.
    ASSERT_TRUE(record.component) << c.name;
    EXPECT_EQ(record.component->strength, c.strength) << c.name;
    EXPECT_TRUE(record.component->exclusions) << c.name;
    EXPECT_EQ(record.component->wreck_armed, 0) << c.name;
    EXPECT_EQ(record.component->cue_enabled, 1) << c.name;
    EXPECT_EQ(record.component->growth_armed, 1) << c.name;
    EXPECT_EQ(record.component->anchor, c.mouth) << c.name << ": the component serves the mouth where it opens";
  }
}

}  // namespace qel_game::entity::hive_construction::hive_construction_test
