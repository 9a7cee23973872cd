#include "qel_game/population/family_services.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/flyer_birth_world.hpp"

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

// A flyer built without a spawn record (a hive's child, a peer's craft, the
// attract craft) is born by the flyer family under the store's lease of its
// id: it carries its flyer body, counts among the world's births without a
// spawn and is the scheduler's to adopt. A refusal names its variant and
// leaves the body as it was.
TEST(ShippedFamilyServices, ANativeFlyerIsBornByTheFlyerFamily) {
  constexpr std::uint32_t NO_SPAWN = 14;
  ShippedFamilyServices services;
  world_fx::WorldFx fx;
  std::uint8_t sub_d_slots = 0;
  const WorldFxAccess access{fx.random, sub_d_slots, &fx};

  testkit::FlyerBirthWorld world;
  const EntityTypeRuntimeMetadata& flyer_type = world.store.type_metadata[15];
  Entity flyer = testkit::FlyerBirthWorld::blank(15, 5);
  EXPECT_TRUE(services.authenticate_native_flyer_metadata(15, flyer_type));
  EXPECT_FALSE(services.authenticate_native_flyer_metadata(87, flyer_type));
  EXPECT_TRUE(services.authenticate_native_flyer_body(flyer, 5, flyer_type));
  EXPECT_FALSE(services.authenticate_native_flyer_body(flyer, 6, flyer_type));

  const std::uint64_t lease = world.store.actor_lease(5);
  ASSERT_TRUE(services.publish_native_flyer(flyer, lease, flyer_type, NO_SPAWN, access));
  ASSERT_TRUE(flyer.flyer_body);
  const intro2_flyers::FlyerBirthProvenance unspawned = intro2_flyers::NativeFlyerBirth{std::nullopt, lease, 5};
  EXPECT_EQ(flyer.flyer_body->birth.provenance, unspawned);
  EXPECT_EQ(fx.native_flyer_births, 1);
  EXPECT_TRUE(intro2_flyers::adopt_published_flyer_owner(flyer));
  // Born once: a second birth of the same body is refused.
  const Entity born = flyer;
  EXPECT_EQ(services.publish_native_flyer(flyer, lease, flyer_type, NO_SPAWN, access).error(), "EntityIdentityMismatch");
  EXPECT_EQ(flyer, born);

  // A craft record without its flight table is not one the flyer code flies.
  testkit::CollisionSpec grounded = testkit::flyer_collision_type(46);
  grounded.components.erase('G');
  testkit::FlyerBirthWorld craftless({{46, grounded}});
  const EntityTypeRuntimeMetadata& craft_type = craftless.store.type_metadata[46];
  EXPECT_FALSE(services.authenticate_native_flyer_metadata(46, craft_type));
  Entity craft = testkit::FlyerBirthWorld::blank(46, 7);
  const Entity built = craft;
  EXPECT_EQ(services.publish_native_flyer(craft, craftless.store.actor_lease(7), craft_type, NO_SPAWN, access).error(),
            "MetadataMismatch");
  EXPECT_EQ(craft, built);
  EXPECT_EQ(fx.native_flyer_births, 1);
}

}  // namespace qel_game::entity::family_services_test
