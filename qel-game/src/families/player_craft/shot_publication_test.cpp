/*
 * Checks how queued player shots are launched, using a fixture that runs the publication against a
 * small in-play world with one shooter. The fixture hands over the queue, captures standard error
 * and returns it, so a test can compare both the resulting state and the exact text a refusal
 * prints. The latch and the mind-control lock live in the fixture and outlast the call, which lets
 * a test read them afterwards. The later tests go straight to the helpers for position, velocity
 * and underwater class with worked numbers.
 */
#include "qel_game/families/player_craft/shot_publication.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/in_play_world.hpp"

namespace qel_game::shot_publication::shot_publication_test {
namespace {

using native_entity_weapons::EntityWeaponKind;
using player_shots::PendingPlayerShot;

// cos 0 widened to Q31 and applied twice: the level launch direction's x.
constexpr std::int32_t AHEAD = 2147385342;
// The one actor the fixture adds to the store, so a shot naming another id, such as 99, has no
// source.
constexpr std::uint32_t SHOOTER = 5;

// Answers from a flag without looking at the owner or the store, so a test can turn down a weapon
// whose launch is otherwise in order.
class Owners final : public WeaponOwnerCheck {
 public:
  bool accept = true;
  bool authenticates(const NativeEntityWeaponOwner&, const entity::EntityManager&) const override { return accept; }
};

testkit::InPlayWorld weapon_world() {
  return testkit::InPlayWorld(70, testkit::in_play_weapon_types(0, 500), testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
}

// Kind and class together pick the path: a kind gives an entity weapon, no kind with class 0 a
// particle, and no kind with class 2 the ray.
PendingPlayerShot shot_of(std::optional<EntityWeaponKind> kind, std::uint16_t shot_class, std::uint8_t muzzle) {
  PendingPlayerShot shot;
  shot.shot.shooter = SHOOTER;
  shot.shot.shot_class = shot_class;
  shot.shot.speed_raw = 4000;
  shot.shot.particle_class = 2;
  shot.launch_direction = {AHEAD, 0, 0};
  shot.muzzle = muzzle;
  shot.kind = kind;
  return shot;
}

struct Publish {
  testkit::InPlayWorld w = weapon_world();
  possession_ray::OwnedMindControlLock lock;
  bool latch = false;
  Owners owners;
  // The two muzzles differ in x alone, so a weapon's x tells which one it left.
  MuzzleOrigins origins{.muzzles = {RawPoint{0x1000, 0x0600, 0x2000}, RawPoint{0x1100, 0x0600, 0x2000}},
                        .owned = true,
                        .boundary = false};

  Publish() {
    // At 256 raw to the unit this is midway between the muzzles, which lie at x 16 and 17.
    w.add_actor(SHOOTER, 46).position = {16.5f, 6.0f, 32.0f};
  }
  // Takes the queue by value because publication empties it; the check for an empty queue
  // therefore runs in refused launches too.
  std::string publish(std::vector<PendingPlayerShot> queue) {
    ShotPublicationWorld world{w.manager, w.cache, w.world_fx, lock, latch, owners};
    testing::internal::CaptureStderr();
    publish_player_shots(world, queue, origins);
    EXPECT_TRUE(queue.empty());
    return testing::internal::GetCapturedStderr();
  }
  const entity::Entity* last() const { return &w.manager.entities().back(); }
};

TEST(PlayerShotPublication, ARocketLeavesItsMuzzleAsAnEntityWeapon) {
  Publish p;
  EXPECT_EQ(p.publish({shot_of(EntityWeaponKind::Rocket, 1, 1)}), "");
  ASSERT_EQ(p.w.manager.entities().size(), 2u);
  EXPECT_EQ(p.last()->entity_type, 42u);
  // The low word is x, then y, then z, and the mask drops the top 16 bits. 0x1100 in x shows that
  // muzzle 1 was used.
  EXPECT_EQ(p.last()->position_raw() & 0xFFFF'FFFF'FFFFull, 0x2000'0600'1100ull);
  ASSERT_EQ(p.w.manager.pending_entity_weapon_births.size(), 1u);
  EXPECT_EQ(p.w.manager.pending_entity_weapon_births[0].entity_id, p.last()->id);
}

TEST(PlayerShotPublication, RefusedLaunches) {
  struct Case {
    const char* name;
    std::function<void(Publish&)> set_up;
    std::vector<PendingPlayerShot> shots;
    std::string told;
    bool latched;
  };
  // The first case queues two shots but expects one line: the first refusal sets the latch, which
  // silences the second. A refused owner is told by another message and leaves the latch clear.
  const Case cases[] = {
      {"the craft was not drawn: one line for the frame", [](Publish& p) { p.origins = {}; },
       {shot_of(EntityWeaponKind::Rocket, 1, 0), shot_of(std::nullopt, 0, 1)},
       "Player shot Some(Rocket) launch suppressed: unowned player draw/emitter origin\n", true},
      {"an emitter outside the model", [](Publish& p) { p.origins.boundary = true; },
       {shot_of(std::nullopt, 0, 1)}, "Player shot None launch suppressed: unowned player draw/emitter origin\n", true},
      {"the latch is already set", [](Publish& p) { p.origins = {}, p.latch = true; },
       {shot_of(std::nullopt, 0, 1)}, "", true},
      {"no shooter", [](Publish&) {}, {[] {
         auto stray = shot_of(EntityWeaponKind::Grenade, 1, 0);
         stray.shot.shooter = 99;
         return stray;
       }()},
       "Player shot Some(Grenade) launch suppressed: no source\n", true},
      {"the owner does not hold", [](Publish& p) { p.owners.accept = false; },
       {shot_of(EntityWeaponKind::Rocket, 1, 0)}, "Native Rocket body 1 task publication blocked: OwnerUnavailable\n",
       false},
  };
  // A fresh fixture for each case keeps a latch set by one from silencing the next.
  for (const auto& c : cases) {
    Publish p;
    c.set_up(p);
    const std::size_t before = p.w.manager.pending_entity_weapon_births.size();
    EXPECT_EQ(p.publish(c.shots), c.told) << c.name;
    EXPECT_EQ(p.latch, c.latched) << c.name;
    EXPECT_EQ(p.w.manager.pending_entity_weapon_births.size(), before) << c.name;
    EXPECT_EQ(p.w.world_fx.pool.live_count, 0u) << c.name;
  }
}

TEST(PlayerShotPublication, AGunShotBecomesAParticleAndTheRayArmsTheLock) {
  Publish p;
  auto gun = shot_of(std::nullopt, 0, 0);
  EXPECT_EQ(p.publish({gun, shot_of(std::nullopt, 2, 1)}), "");
  EXPECT_EQ(p.w.world_fx.pool.live_count, 1u);
  EXPECT_EQ(p.lock.owner, SHOOTER);
  EXPECT_EQ(p.lock.lock.phase, possession_ray::MindControlLockPhase::Searching);
  EXPECT_EQ(p.w.manager.entities().size(), 1u);
}

TEST(PlayerShotPublication, OlderShotsStartFurtherAlongTheirPath) {
  struct Case {
    const char* name;
    std::uint32_t age_us;
    std::array<std::int16_t, 3> craft_velocity;
    RawPoint at;
  };
  // 40 ms at 4000: 1250 units of 32 µs, 152 raw along a direction just short of 1.
  const Case cases[] = {
      {"no age", 0, {100, 0, 0}, {1000, 50, 60}},
      {"40 ms", 40'000, {0, 0, 0}, {1000 + 151, 50, 60}},
      {"40 ms with the craft's drift taken out", 40'000, {100, 0, -100}, {1000 + 148, 50, 60 + 4}},
  };
  // The drift over 40 ms is 100 * 1250 / 32768, about 3.8. It is floored, so +100 takes 3 from x,
  // while -100 becomes -4 and adds 4 to z.
  for (const auto& c : cases) {
    auto shot = shot_of(std::nullopt, 0, 0);
    shot.age_us = c.age_us;
    EXPECT_EQ(advanced_origin({1000, 50, 60}, shot, 4000, c.craft_velocity), c.at) << c.name;
  }
}

TEST(PlayerShotPublication, LaunchVelocities) {
  auto rocket = shot_of(EntityWeaponKind::Rocket, 1, 0);
  // Forward-only: the craft's own speed along the direction carries over, at least the launch speed.
  EXPECT_EQ(launch_velocity(rocket, 1, {500, 0, 7}), (std::array<std::int16_t, 3>{499, 0, 0}));
  // Moving against the direction, the craft contributes nothing, and a launch speed of 1 along a
  // direction just short of 1 is cut to 0.
  EXPECT_EQ(launch_velocity(rocket, 1, {-500, 0, 0}), (std::array<std::int16_t, 3>{0, 0, 0}));
  auto grenade = shot_of(EntityWeaponKind::Grenade, 1, 0);
  EXPECT_EQ(launch_speed(grenade), 2000);
  // The grenade is not forward-only, so the craft's y and z pass through unchanged; 2000 along the
  // direction is cut to 1999.
  EXPECT_EQ(launch_velocity(grenade, 2000, {10, 20, 30}), (std::array<std::int16_t, 3>{10 + 1999, 20, 30}));
  EXPECT_EQ(launch_speed(shot_of(std::nullopt, 0, 0)), 4000);
}

TEST(PlayerShotPublication, UnderwaterClassesStayInsideTheParticleTable) {
  // The second field counts up from 80 and 95 is the last class accepted, which makes 16 the first
  // value refused.
  EXPECT_EQ(underwater_class({1, 0}), 80);
  EXPECT_EQ(underwater_class({1, 2}), 82);
  EXPECT_EQ(underwater_class({1, 15}), 95);
  EXPECT_EQ(underwater_class({1, 16}), std::nullopt);
  EXPECT_EQ(underwater_class({3, 0}), std::nullopt);
}

}  // namespace
}  // namespace qel_game::shot_publication::shot_publication_test
