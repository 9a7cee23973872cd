#include "qel_game/families/common/entity_pair_callbacks.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/oriented_model_contact.hpp"
#include "testkit/active_pair_world.hpp"

namespace qel_game::entity_pair_callbacks::entity_pair_callbacks_test {

using Presence = MainBaseConversionRequest::Presence;

TEST(EntityPairCallbacks, MainBaseConversionTypes) {
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {{1, 8},   {2, 91}, {3, 90}, {4, 79},
                                                          {5, 116}, {6, 7},  {0, 0},  {7, 0}};
  for (auto [index, type] : cases) {
    const MainBaseConversionRequest request{.conversion_index = index,
                                            .person = Presence::Present,
                                            .person_id = 12,
                                            .capability_flags = 0x800,
                                            .position_raw = {1, 2, 3},
                                            .handed_through = 77};
    const auto plan = plan_main_base_conversion(request);
    ASSERT_EQ(plan.kind, MainBaseConversion::Kind::Planned) << int{index};
    EXPECT_EQ(plan.effects, (std::vector<MainBaseTaggedEffect>{{.tag = 0, .value = 1},
                                                                {.tag = 5, .value = 12},
                                                                {.tag = 6, .value = 77, .position_raw = {1, 2, 3},
                                                                 .converted_type = type}}))
        << int{index};
  }
}

TEST(EntityPairCallbacks, MainBaseConversionRefusals) {
  MainBaseConversionRequest r{.conversion_index = 4, .person = Presence::Present, .capability_flags = 0x800};
  r.refused = true;
  EXPECT_EQ(plan_main_base_conversion(r).kind, MainBaseConversion::Kind::Refused);
  r.refused = false;
  r.state_value = 1u << 31;  // a remote person is not converted here
  EXPECT_TRUE(plan_main_base_conversion(r).effects.empty());
  r.state_value = 0;
  r.capability_flags = 0x400;
  EXPECT_TRUE(plan_main_base_conversion(r).effects.empty());
  r.person = Presence::Unresolved;
  EXPECT_EQ(plan_main_base_conversion(r).kind, MainBaseConversion::Kind::Unresolved);
}

TEST(EntityPairCallbacks, HoldModifierContext) {
  testkit::ActivePairWorld w;
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), std::nullopt);  // no player
  w.craft(1000, 0);
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), true);
  w.admitted_actor(7, 3000).state_flags = {1u << 14, 0xFFFFFFFFu};  // dying
  w.admitted_actor(8, 4000).state_flags = {0, 0xFFFFFFFFu};         // blank
  w.store.player_hold_ids = {7, 8, 99};
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), true);
  w.store.find_entity(8)->state_flags = {0x8000, 0xFFFFFFFFu};
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), false);
  w.store.find_entity(7)->state_flags.known_mask = 0xFFFFFFFEu;
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), std::nullopt);
}

TEST(EntityPairCallbacks, MatchAndApply) {
  testkit::ActivePairWorld w;
  entity::Entity& e = w.admitted_actor(7, 1000);
  e.velocity = {1.5f, -2.0f, 0.25f};
  const auto body = oriented_model_contact::active_pair_body_from_entity(e, w.cache);
  EXPECT_TRUE(entity_matches_active_pair_body(e, body));

  ActivePairBody moved = body;
  moved.position_raw = {-256, -512, 300};  // x wraps to 255 units
  moved.velocity_raw = {512, -256, 0};
  moved.runtime.health = active_pair::RetailRuntimeValue<std::int32_t>::known(5);
  apply_active_pair_body(e, moved);
  EXPECT_EQ(e.position, (std::array<float, 3>{255.0f, -2.0f, 300.0f / 256.0f}));
  EXPECT_EQ(e.velocity, (std::array<float, 3>{2.0f, -1.0f, 0.0f}));
  EXPECT_EQ(*e.health_state.known_value(), 5u);
  EXPECT_TRUE(entity_matches_active_pair_body(e, moved));

  struct Spoil {
    const char* what;
    void (*spoil)(entity::Entity&);
  };
  const Spoil spoils[] = {
      {"moved a raw unit", [](entity::Entity& x) { x.position[0] += 1.0f / 256.0f; }},
      {"mass", [](entity::Entity& x) { x.mass = 1; }},
      {"buffer", [](entity::Entity& x) { x.shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1); }},
      {"model", [](entity::Entity& x) { x.model_slots[0] = 5; }},
  };
  for (const auto& s : spoils) {
    entity::Entity copy = e;
    s.spoil(copy);
    EXPECT_FALSE(entity_matches_active_pair_body(copy, moved)) << s.what;
  }
  entity::Entity other_state = e;
  other_state.state_flags.value ^= 1u << 3;  // the state word is not compared
  EXPECT_TRUE(entity_matches_active_pair_body(other_state, moved));
}

}  // namespace qel_game::entity_pair_callbacks::entity_pair_callbacks_test
