/*
 * Checks the reticle's draws on a small scene of one player and one target, with a real entity
 * manager and a resource cache built in memory. RayScene holds everything a call needs; a test
 * sets the lock, calls draws() and looks at both the returned draws and the lock, since the call
 * may move, rebind or stop it. Positions are set up in raw units and compared in world units, 256
 * raw to one.
 */
#include "qel_game/main/possession_reticle.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_entity_weapons/launch.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/numbered_models.hpp"

namespace qel_game::craft_pass::possession_reticle_test {
namespace {

using possession_ray::MindControlLockPhase;

constexpr std::uint32_t PLAYER_ID = 1;
constexpr std::uint32_t TARGET_ID = 9;
constexpr std::uint16_t TARGET_MODEL = 5;
constexpr std::uint16_t TARGET_RADIUS = 100;
constexpr std::uint32_t ALIVE = 1u << 15;

// Builds the cache by writing a models section and parsing it back. The 80 models cover both the
// reticle's number 76 and the target's 5, while 500, used further down, lies outside.
resource_cache::ResourceCache models_cache() {
  auto models = testkit::numbered_models(80);
  models[TARGET_MODEL].collision_radius = TARGET_RADIUS;
  level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::ModelsWriter().block(std::move(models)).section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(layers));
}

// The player at raw (1000, 1000, 1000) looking along +x; the target 600 raw ahead.
struct RayScene {
  // Declared before the constructor's work and default-built, so the cache and the entity manager
  // are ready when the two entities are added.
  resource_cache::ResourceCache cache = models_cache();
  entity::EntityManager entities;
  possession_ray::OwnedMindControlLock ray{.owner = PLAYER_ID, .lock = {}};
  hover::HoverBasis basis = native_entity_weapons::emitter_basis_q31(0);

  RayScene() {
    add(PLAYER_ID, 0);
    // All four slots hold the same model, so the radius is 100 whichever slot the target's state
    // selects.
    add(TARGET_ID, 600).model_slots = {TARGET_MODEL, TARGET_MODEL, TARGET_MODEL, TARGET_MODEL};
    entities.player_id = PLAYER_ID;
  }
  entity::Entity& add(std::uint32_t id, std::int32_t dx) {
    auto e = entity::Entity::unresolved_port_entity(id, 0, 46, 46);
    // Raw to world units: the player's 1000 becomes 3.90625, and the target's x of 1600 becomes
    // 6.25.
    e.position = {(1000 + dx) / 256.0f, 1000 / 256.0f, 1000 / 256.0f};
    // The second word is the mask of known bits. All are known here, so a test can spoil a read by
    // clearing some.
    e.state_flags = {ALIVE, 0xFFFF'FFFFu};
    entities.append_live_entity(e);
    // Looks the entity up again so that the caller changes the one in the manager, not the local
    // e.
    return *entities.find_entity(id);
  }
  entity::Entity& player() { return *entities.find_entity(PLAYER_ID); }
  auto draws() { return possession_reticle_draws(ray, entities, cache, player(), basis); }
};

TEST(PossessionReticle, RingsAlongTheSearchingRayAreTheReticleModel) {
  RayScene s;
  s.ray.lock = {.target = std::nullopt, .elapsed_us = 0, .hold_us = 0, .range = 300, .spin = 40,
                .phase = MindControlLockPhase::Searching};
  const auto draws = s.draws();
  ASSERT_TRUE(draws.has_value());
  ASSERT_EQ(draws->size(), 3u);
  // The first ring sits at the spin of 40 and the others follow 128 apart: 40, 168, 296. The next
  // place, 424, is past the range of 300.
  const std::int32_t along[] = {40, 168, 296};
  for (std::size_t i = 0; i < 3; ++i) {
    const world_entities::AttachmentDraw& d = (*draws)[i];
    EXPECT_EQ(d.model, RETICLE_MODEL);
    // The ring's raw centre (the forward axis is a little short of 1) in world units.
    EXPECT_FLOAT_EQ(d.position[0], static_cast<float>(1000 + along[i] - 1) / 256.0f) << i;
    EXPECT_FLOAT_EQ(d.position[1], 1000 / 256.0f) << i;
    EXPECT_FLOAT_EQ(d.position[2], 1000 / 256.0f) << i;
    EXPECT_EQ(d.rotation, world_entities::stored_basis_rotation(s.basis)) << i;
  }
}

// The target is 600 away and its radius is 100, so rings go up to 700: 640 still fits and 768 does
// not.
TEST(PossessionReticle, ALockedTargetDrawsTheRingsUpToItsModel) {
  RayScene s;
  s.ray.lock = {.target = TARGET_ID, .elapsed_us = 0, .hold_us = 0, .range = 0, .spin = 0,
                .phase = MindControlLockPhase::Locked};
  const auto draws = s.draws();
  ASSERT_TRUE(draws.has_value());
  // At 0, 128, ..., 640: every place below the distance plus the model's radius.
  EXPECT_EQ(draws->size(), 6u);
  // The lock started with range 0; drawing wrote the measured distance back into it.
  EXPECT_EQ(s.ray.lock.range, 600u);
  EXPECT_EQ(s.ray.lock.phase, MindControlLockPhase::Locked);
}

TEST(PossessionReticle, NothingIsDrawnForAnIdleRayOrAnotherPlayersRay) {
  RayScene idle;
  const auto none = idle.draws();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // The ray belongs to player 7 in the middle of a search. The call gives it to the scene's player
  // with a fresh lock, so the old target, time and range do not carry over.
  RayScene other;
  other.ray.owner = 7;
  other.ray.lock = {.target = TARGET_ID, .elapsed_us = 5, .hold_us = 0, .range = 300, .spin = 0,
                    .phase = MindControlLockPhase::Searching};
  const auto rebound = other.draws();
  ASSERT_TRUE(rebound.has_value());
  EXPECT_TRUE(rebound->empty());
  EXPECT_EQ(other.ray.owner, PLAYER_ID);
  EXPECT_EQ(other.ray.lock, possession_ray::MindControlLock{});
}

// What the reticle cannot read stops the ray.
TEST(PossessionReticle, AnUnreadableTargetOrPlayerStopsTheRay) {
  struct Case {
    const char* what;
    // Breaks one thing in an otherwise good scene, so the reason can only come from that change.
    void (*spoil)(RayScene&);
    const char* reason;
  };
  // The first three cases fail while the target's model is measured and name entity 9. The last
  // fails on the player's own flags, where only bits 15 and 13 are left known, and names entity 1.
  const Case cases[] = {
      {"the target's model bits unknown",
       [](RayScene& s) { s.entities.find_entity(TARGET_ID)->state_flags.known_mask = ~(1u << 13); },
       "TargetModel { entity_id: 9 }"},
      {"no model in the target's slot",
       [](RayScene& s) { s.entities.find_entity(TARGET_ID)->model_slots[0].reset(); }, "TargetModel { entity_id: 9 }"},
      {"a model the cache does not hold",
       [](RayScene& s) { s.entities.find_entity(TARGET_ID)->model_slots[0] = 500; }, "TargetModel { entity_id: 9 }"},
      {"the player's dying bit unknown", [](RayScene& s) { s.player().state_flags = {ALIVE, ALIVE | (1u << 13)}; },
       "StateFlags { entity_id: 1 }"},
  };
  for (const Case& c : cases) {
    RayScene s;
    // A non-zero time, so that finding 0 afterwards shows the lock was reset and not just marked
    // idle.
    s.ray.lock = {.target = TARGET_ID, .elapsed_us = 700'000, .hold_us = 0, .range = 0, .spin = 0,
                  .phase = MindControlLockPhase::Locked};
    c.spoil(s);
    const auto draws = s.draws();
    // Must end the test on failure, because error() may be read only when there is no value.
    ASSERT_FALSE(draws.has_value()) << c.what;
    EXPECT_EQ(draws.error(), c.reason) << c.what;
    EXPECT_EQ(s.ray.lock.phase, MindControlLockPhase::Idle) << c.what;
    EXPECT_EQ(s.ray.lock.elapsed_us, 0u) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::craft_pass::possession_reticle_test
