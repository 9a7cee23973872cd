#include "qel_game/families/common/oriented_model_contact.hpp"

#include <gtest/gtest.h>

#include "testkit/active_pair_world.hpp"

namespace qel_game::oriented_model_contact::oriented_model_contact_test {

TEST(OrientedModelContact, OrientationAtZeroAngles) {
  const PairOrientation m = pair_orientation_from_angles(0.0f, 0, 0);
  const PairOrientation expected{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(m[r][c], expected[r][c], 1e-6f) << r << c;
  entity::Entity e;
  e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  e.physical_body_matrix = 1;  // not yet published
  EXPECT_FALSE(entity_pair_to_world(e));
}

TEST(OrientedModelContact, BodyFromEntity) {
  testkit::ActivePairWorld w;
  entity::Entity& e = w.admitted_actor(7, 65000);
  e.velocity = {-1.0f, 0.0f, 0.0f};
  e.state_flags = {1u << 13 | 1u << 15, 0xFFFFFFFFu};  // infected: slot 2
  e.model_slots[2] = testkit::ActivePairWorld::CRAFT_MODEL;
  const ActivePairBody body = active_pair_body_from_entity(e, w.cache);
  EXPECT_EQ(body.model, (active_pair::ActivePairModel{.resolved = true, .active_slot = 2, .global_id = 41, .radius_raw = 256}));
  EXPECT_EQ(static_cast<std::uint16_t>(body.position_raw[0]), 65000);
  EXPECT_EQ(body.velocity_raw[0], -256);
  EXPECT_EQ(body.mass_raw, 100);
  e.model_slots[2] = 9999;
  EXPECT_FALSE(active_pair_body_from_entity(e, w.cache).model.resolved);
  e.state_flags.known_mask &= ~(1u << 13);  // slot unknown: slot 0
  EXPECT_EQ(active_pair_body_from_entity(e, w.cache).model.active_slot, 0u);
}

TEST(OrientedModelContact, ClassificationAcrossTheWrap) {
  testkit::ActivePairWorld w;
  // 200 units apart in raw terms, 56 units across the wrap: far apart.
  w.craft(static_cast<std::uint16_t>(28 * 256), 0);
  entity::Entity& b = w.admitted_actor(7, static_cast<std::uint16_t>(228 * 256));
  // Adding the actor may move the store's entities: the craft is found afterwards.
  entity::Entity& a = *w.store.find_entity(testkit::ActivePairWorld::CRAFT);
  const ActivePairBody prepared = active_pair_body_from_entity(a, w.cache);
  EXPECT_EQ(*classify_oriented_active_pair_contact({a, b, prepared, 40}, w.cache), std::nullopt);
  // Across the wrap by 1.5 units, radii 1 unit each: they touch.
  b.position.set(0, 256.0f - 0.5f);
  a.position.set(0, 1.0f);
  const auto contact = classify_oriented_active_pair_contact({a, b, active_pair_body_from_entity(a, w.cache), 40}, w.cache);
  ASSERT_TRUE(contact) << contact.error().debug();
  ASSERT_TRUE(*contact);
  EXPECT_GT((*contact)->penetration_raw, 0);
  EXPECT_GT((*contact)->normal_q12[0], 0);  // pushes A, the craft, along +x
  // An ineligible subject gives no contact, not an error.
  ActivePairBody ineligible = active_pair_body_from_entity(a, w.cache);
  ineligible.state.value &= ~active_pair::pair_bit::CHECKED_DAMAGE;
  EXPECT_EQ(*classify_oriented_active_pair_contact({a, b, ineligible, 40}, w.cache), std::nullopt);
}

TEST(OrientedModelContact, PlayerAdapter) {
  testkit::ActivePairWorld w;
  entity::Entity& settled = w.admitted_actor(7, 1000);
  EXPECT_TRUE(player_adapter_admits(settled));
  EXPECT_EQ(player_adapter_visits(w.store, settled), &settled);
  entity::Entity unsettled = settled;
  unsettled.pair_callbacks.tagged_words = {};
  EXPECT_FALSE(player_adapter_admits(unsettled));
  settled.carrier_id = 3;  // carried as cargo
  EXPECT_EQ(player_adapter_visits(w.store, settled), nullptr);
}

}  // namespace qel_game::oriented_model_contact::oriented_model_contact_test
