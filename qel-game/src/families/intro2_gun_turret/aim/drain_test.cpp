/*
 * Runs the turret's shot drain on stores holding a single turret and compares the count returned,
 * the live particles and the requests left queued. The first two tests call the drain directly;
 * the others go through the common dispatcher, which finds the family from the entity. Together
 * they separate three outcomes: a bad request is dropped alone, a refused drain keeps its queue,
 * and an entity with nothing to drain yields an empty optional.
 */
#include "qel_game/families/intro2_gun_turret/aim/drain.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_gun_turret/host.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/gun_turret_fixture.hpp"

namespace qel_game::intro2_gun_turret::aim::drain_test {
namespace {

using entity::Entity;
using entity::EntityManager;
using intro2_projectiles::DrainContext;

constexpr std::uint32_t ID = testkit::GUN_TURRET_ID;

// A request the drain accepts, from which tests spoil one field at a time. Kind and combat stay 0,
// making it an ordinary shot, and method 14 with speed 4000 has to match the turret's descriptor.
GenericEmitterAppendRequest shot(std::uint16_t muzzle = 0) {
  GenericEmitterAppendRequest r{};
  r.source_id = r.owner_id = ID;
  r.method = 14;
  r.speed = 4000;
  r.direction = {0x7FFFFFFF, 0, 0};
  r.muzzle = muzzle;
  return r;
}

// A turret of profile 0 with its aim runtime holding `shots`.
EntityManager store_with(std::initializer_list<GenericEmitterAppendRequest> shots) {
  Entity t = testkit::scene_gun_turret();
  // Taken from the turret itself, as the drain checks method and speed against the runtime's copy
  // of the descriptor.
  const auto descriptor = *ElTurret::descriptor(t);
  t.gun_turret_aim = Intro2GunTurretAimRuntime{SceneBinding{}, {}, 52, ID, descriptor};
  for (const auto& s : shots) t.gun_turret_aim->shots.try_append(s);
  EntityManager store;
  store.append_live_entity(std::move(t));
  return store;
}

// Needs the turret and its aim runtime to be present, as neither is tested.
std::size_t queued(const EntityManager& store) { return store.find_entity(ID)->gun_turret_aim->shots.size(); }

TEST(GunTurretShotDrain, EmitsEveryValidShotAndDropsAMalformedOne) {
  struct Case {
    const char* name;
    std::vector<GenericEmitterAppendRequest> shots;
    std::uint64_t drained;
    std::uint64_t particles;
  };
  GenericEmitterAppendRequest wrong_speed = shot();
  wrong_speed.speed = 3000;
  GenericEmitterAppendRequest stranger = shot();
  stranger.owner_id = 77;
  // Meets every companion rule on the request itself: kind 1, method 15, zero direction and time
  // offset. Only the descriptor's auxiliary field is left to reject it.
  GenericEmitterAppendRequest companion{};
  companion.kind = 1;
  companion.combat = 1;
  companion.method = 15;
  companion.source_id = companion.owner_id = ID;
  // The last two columns are shots drained and live particles, one particle per shot. In the
  // second case the middle request is dropped, the queue shrinks to two, and both are emitted and
  // popped.
  const Case cases[] = {
      {"two shots", {shot(), shot()}, 2, 2},
      // One bad request no longer holds up those behind it, frame after frame.
      {"a wrong speed between two shots", {shot(), wrong_speed, shot()}, 2, 2},
      {"another owner", {stranger, shot()}, 1, 1},
      {"muzzle 1 without a second muzzle", {shot(1), shot()}, 1, 1},
      // Profile 0 has no companion shots: its companion is malformed.
      {"a companion on a turret without them", {companion}, 0, 0},
  };
  for (const Case& c : cases) {
    EntityManager store;
    {
      Entity t = testkit::scene_gun_turret();
      t.gun_turret_aim = Intro2GunTurretAimRuntime{SceneBinding{}, {}, 52, ID, *ElTurret::descriptor(t)};
      for (const auto& s : c.shots) t.gun_turret_aim->shots.try_append(s);
      store.append_live_entity(std::move(t));
    }
    // A new pool for each case, so the live count holds this case's particles only.
    world_fx::WorldFx fx;
    const auto drained = drain_gun_turret_shots(store, fx, DrainContext{}, ID);
    ASSERT_TRUE(drained.has_value()) << c.name << ": " << debug_text(drained.error());
    EXPECT_EQ(*drained, c.drained) << c.name;
    EXPECT_EQ(fx.pool.live_count, c.particles) << c.name;
    // Holds for dropped requests too: they leave the queue although the drained count omits them.
    EXPECT_EQ(queued(store), 0u) << c.name << ": nothing is offered again";
  }
}

TEST(GunTurretShotDrain, RefusalsKeepTheQueue) {
  {
    EntityManager store = store_with({shot()});
    // Clears only the known bit, not the flag's value. The drain stops before planning, so the
    // queued shot must survive.
    store.find_entity(ID)->state_flags.known_mask &= ~(1u << 31);
    world_fx::WorldFx fx;
    const auto drained = drain_gun_turret_shots(store, fx, DrainContext{}, ID);
    ASSERT_FALSE(drained.has_value());
    EXPECT_EQ(debug_text(drained.error()), "State");
    EXPECT_EQ(queued(store), 1u);
  }
  {
    EntityManager store = store_with({shot()});
    // Puts the turret at odds with its identity checks, which come first and report Allocation.
    store.find_entity(ID)->authored_spawn_index = 55;
    world_fx::WorldFx fx;
    const auto drained = drain_gun_turret_shots(store, fx, DrainContext{}, ID);
    ASSERT_FALSE(drained.has_value());
    EXPECT_EQ(debug_text(drained.error()), "Allocation");
  }
}

TEST(ShotDrainDispatch, DrainsTheTurretFamilyThroughTheSource) {
  EntityManager store = store_with({shot(), shot(), shot()});
  world_fx::WorldFx fx;
  const auto drained = intro2_projectiles::drain_intro2_projectile_source(store, fx, DrainContext{}, ID);
  ASSERT_TRUE(drained.has_value());
  // The result is an optional inside an expected: a family that drained gives a count, here 3,
  // while no family with queued shots gives an empty optional instead of 0.
  EXPECT_EQ(*drained, std::optional<std::uint64_t>{3});
  // Drained once, nothing is left to drain; an unknown entity has nothing either.
  EXPECT_EQ(*intro2_projectiles::drain_intro2_projectile_source(store, fx, DrainContext{}, ID), std::nullopt);
  EXPECT_EQ(*intro2_projectiles::drain_intro2_projectile_source(store, fx, DrainContext{}, 999), std::nullopt);
  // A family without an entry drains nothing.
  EntityManager native = store_with({});
  // The turret queue is empty and the one shot sits in the native aim runtime, so an empty result
  // shows that this queue is not picked up.
  native.find_entity(ID)->native_aim = native_aim_runtime::NativeAimRuntime{{shot()}, 1, {}, {}};
  EXPECT_EQ(*intro2_projectiles::drain_intro2_projectile_source(native, fx, DrainContext{}, ID), std::nullopt);
}

// A muzzle stamper that refuses.
struct RefusingStamper final : intro2_projectiles::MuzzleStamper {
  // Always fails, which makes any call visible: a drain that succeeds with this stamper in its
  // context never asked it.
  std::expected<void, intro2_projectiles::MuzzleStampError> stamp(EntityManager&, world_fx::WorldFx&, std::int32_t,
                                                                  std::uint32_t) const override {
    return std::unexpected(intro2_projectiles::MuzzleStampError::SubMSelectorOwner);
  }
};

TEST(ShotDrainDispatch, StampsOnlyADetailedShooterWithAnUnstampedMuzzle) {
  const RefusingStamper stamper;
  DrainContext context{};
  context.stamper = &stamper;
  {
    // Detail bit clear in single play: never stamped; the shot leaves from the turret.
    EntityManager store = store_with({shot()});
    // With bit 25 clear the shot drains despite its unstamped muzzle and the refusing stamper.
    store.find_entity(ID)->state_flags.value &= ~(1u << 25);
    world_fx::WorldFx fx;
    EXPECT_EQ(*intro2_projectiles::drain_intro2_projectile_source(store, fx, context, ID), std::optional<std::uint64_t>{1});
  }
  {
    EntityManager store = store_with({shot()});
    store.find_entity(ID)->state_flags.value |= 1u << 25;
    world_fx::WorldFx fx;
    const auto drained = intro2_projectiles::drain_intro2_projectile_source(store, fx, context, ID);
    ASSERT_FALSE(drained.has_value());
    // The text is not wrapped in "GunTurret(...)", so the refusal comes from the dispatcher's own
    // stamping, before the family's drain runs.
    EXPECT_EQ(drained.error().text, "TransformPass(SubMSelectorOwner)");
    EXPECT_EQ(queued(store), 1u) << "the queue waits for the next frame";
    // Drawn with its muzzle stamped, it needs no stamping.
    store.find_entity(ID)->drawn_muzzles[0] = {1, 0x0010'5800, 0xE400};
    // The same queued shot now drains with the same refusing stamper, so the stamp already on
    // muzzle 0 was enough.
    EXPECT_EQ(*intro2_projectiles::drain_intro2_projectile_source(store, fx, context, ID), std::optional<std::uint64_t>{1});
  }
}

}  // namespace
}  // namespace qel_game::intro2_gun_turret::aim::drain_test
