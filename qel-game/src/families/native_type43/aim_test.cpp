// The type-35 shot drain: every queued request leaves as an entity weapon
// 300 raw units above its muzzle, a weapon that cannot be built leaves the
// others built, a request of the wrong form is dropped without holding up
// the rest, and every check names what it found wrong.
#include "qel_game/families/native_type43/aim.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/entity_weapon_types.hpp"
#include "testkit/type43_world.hpp"

namespace qel_game::native_type43::aim_test {

namespace {

using aim::type43_aim_member;
using entity::Entity;
using shot_request::GenericEmitterAppendRequest;

constexpr std::uint32_t ID = 5;
constexpr std::uint32_t TYPE43_ID = 6;
constexpr std::uint32_t SUPPRESSION_KNOWN = 1u << 31;
constexpr std::int32_t ALONG_X = 0x7FFFFFFF;  // Q31 unit vector along x

// A born type-35 actor whose gun has been set up by its aim, in a level
// that holds the weapon types, and a type-43 actor beside it.
struct DrainWorld : testkit::Type43World {
  DrainWorld() : Type43World(testkit::in_play_weapon_types(100, testkit::ROCKET_SPEED_BASE)) {
    Entity& e = born(ID, 35);
    e.native_aim.emplace();
    e.native_aim->descriptor = **metadata(35).projectile_emitter.known_value();
    e.native_aim->profile = type43_aim_member(true).profile;
    e.state_flags.known_mask |= SUPPRESSION_KNOWN;
    e.allocation_handle = 1;  // as the level's native construction gives it
    born(TYPE43_ID, 43);
  }
  Entity& actor() { return *store.find_entity(ID); }
  // A shot the type-35 gun queues: method 11 at 2400, its own.
  static GenericEmitterAppendRequest request() {
    return {.speed = 2400, .source_id = ID, .owner_id = ID, .method = 11, .direction = {ALONG_X, 0, 0}};
  }
  void queue(std::vector<GenericEmitterAppendRequest> requests) { actor().native_aim->shots = std::move(requests); }
  std::expected<std::uint64_t, aim::Type35ShotDrainError> drain(std::uint32_t id = ID) {
    const intro2_projectiles::DrainContext context{.cache = &world.cache, .tick = 3};
    return aim::drain_type35_shots(store, world.world_fx, context, id);
  }
  // Where each pending weapon stands, raw.
  std::vector<std::uint64_t> weapons() {
    std::vector<std::uint64_t> at;
    for (const auto& born : store.pending_entity_weapon_births) at.push_back(store.find_entity(born.entity_id)->position_raw());
    return at;
  }
};

std::string refusal(const std::expected<std::uint64_t, aim::Type35ShotDrainError>& drained) {
  return drained ? std::string() : aim::debug_text(drained.error());
}

}  // namespace

TEST(Type35ShotDrain, EachRequestLeavesAsAWeaponAboveItsMuzzle) {
  DrainWorld w;
  w.queue({DrainWorld::request(), DrainWorld::request()});
  const std::uint64_t muzzle = w.actor().position_raw();
  const auto drained = w.drain();
  ASSERT_TRUE(drained.has_value()) << refusal(drained);
  EXPECT_EQ(*drained, 2u);
  ASSERT_EQ(w.weapons().size(), 2u);
  for (const std::uint64_t at : w.weapons()) {
    EXPECT_EQ(static_cast<std::uint16_t>(at >> 16), static_cast<std::uint16_t>((muzzle >> 16) + 300));
    EXPECT_EQ(static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(muzzle));
  }
  for (const auto& born : w.store.pending_entity_weapon_births) {
    EXPECT_EQ(born.weapon_kind, 3);
    const Entity& weapon = *w.store.find_entity(born.entity_id);
    EXPECT_EQ(weapon.velocity[0] * 256.0f, 2399.0f) << "along x at the gun's 2400, through a Q31 unit vector";
  }
  EXPECT_TRUE(w.actor().native_aim->shots.empty());
  EXPECT_EQ(w.actor().native_aim->shots.capacity(), 0u) << "the queue's storage goes with its shots";
}

TEST(Type35ShotDrain, AWeaponThatCannotBeBuiltLeavesThoseBeforeAndAfterItBuilt) {
  DrainWorld w;
  // The landscape ends 16 cells past the actor on x; the second shot leaves
  // from 20000 raw units (78 cells) further on, a burst's late shot carried
  // along its direction: (2400 × (time offset ÷ 32)) >> 15 = 20000.
  auto& cells = w.world.cache.level_terrain()->cells;  // the grid `w.terrain` is
  cells.resize((static_cast<std::size_t>(w.actor().position_raw() & 0xFFFF) / 256 + 16) * 256);
  GenericEmitterAppendRequest far = DrainWorld::request();
  far.time_offset = 273'066 * 32;
  w.queue({DrainWorld::request(), far, DrainWorld::request()});
  const auto drained = w.drain();
  ASSERT_FALSE(drained.has_value());
  EXPECT_EQ(drained.error().kind, aim::Type35ShotDrainError::Kind::Birth);
  ASSERT_TRUE(drained.error().birth.has_value());
  EXPECT_EQ(drained.error().birth->kind, entity::EntityWeaponBlock::Kind::Terrain);
  EXPECT_EQ(w.weapons().size(), 2u) << "the first and third weapons";
  EXPECT_TRUE(w.actor().native_aim->shots.empty());
}

TEST(Type35ShotDrain, AnEmptyQueueDrainsNothingWhateverTheSuppressionBit) {
  DrainWorld w;
  w.actor().state_flags.known_mask &= ~SUPPRESSION_KNOWN;
  const auto drained = w.drain();
  ASSERT_TRUE(drained.has_value()) << refusal(drained);
  EXPECT_EQ(*drained, 0u);
}

TEST(Type35ShotDrain, AMalformedRequestIsDroppedAndTheOthersLeave) {
  const std::vector<std::pair<const char*, std::function<void(GenericEmitterAppendRequest&)>>> malformed = {
      {"speed 2401", [](GenericEmitterAppendRequest& r) { r.speed = 2401; }},
      {"method 10", [](GenericEmitterAppendRequest& r) { r.method = 10; }},
      {"another owner", [](GenericEmitterAppendRequest& r) { r.owner_id = TYPE43_ID; }},
      {"the second muzzle", [](GenericEmitterAppendRequest& r) { r.muzzle = 1; }},
  };
  for (const auto& [what, change] : malformed) {
    SCOPED_TRACE(what);
    DrainWorld w;
    GenericEmitterAppendRequest bad = DrainWorld::request();
    change(bad);
    w.queue({bad, DrainWorld::request()});
    const auto drained = w.drain();
    ASSERT_TRUE(drained.has_value()) << refusal(drained);
    EXPECT_EQ(*drained, 1u);
    EXPECT_EQ(w.weapons().size(), 1u);
    EXPECT_TRUE(w.actor().native_aim->shots.empty()) << "a dropped request does not come back";
  }
}

TEST(Type35ShotDrain, EachCheckNamesWhatItFoundWrong) {
  struct Case {
    const char* what;
    std::function<void(DrainWorld&)> change;
    std::uint32_t id;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"no such actor", [](DrainWorld&) {}, 99, "Drain(EntityUnavailable)"},
      {"a type-43 actor", [](DrainWorld&) {}, TYPE43_ID, "Drain(RuntimeContractMismatch)"},
      {"another id in its block", [](DrainWorld& w) { w.actor().type43_runtime->second_entity_id = 7; }, ID,
       "Drain(RuntimeContractMismatch)"},
      {"its emitter words touched", [](DrainWorld& w) { w.actor().type43_runtime->emitter_word = 68; }, ID,
       "Drain(RuntimeContractMismatch)"},
      {"no aim runtime", [](DrainWorld& w) { w.actor().native_aim.reset(); }, ID, "Drain(RuntimeUnavailable)"},
      {"an aim of type 43's profile",
       [](DrainWorld& w) { w.actor().native_aim->profile = type43_aim_member(false).profile; }, ID,
       "Drain(RuntimeContractMismatch)"},
      {"an aim of another descriptor", [](DrainWorld& w) { w.actor().native_aim->descriptor.words[0] = 10; }, ID,
       "Drain(RuntimeContractMismatch)"},
      {"queued shots and the suppression bit unknown",
       [](DrainWorld& w) {
         w.queue({DrainWorld::request()});
         w.actor().state_flags.known_mask &= ~SUPPRESSION_KNOWN;
       },
       ID, "Drain(ImpactSuppressionStateUnresolved)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrainWorld w;
    c.change(w);
    EXPECT_EQ(refusal(w.drain(c.id)), c.refusal);
    EXPECT_TRUE(w.store.pending_entity_weapon_births.empty());
  }
}

}  // namespace qel_game::native_type43::aim_test
