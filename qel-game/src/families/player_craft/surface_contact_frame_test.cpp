/*
 * Checks what a surface contact does to a craft's motion, hull and respawn record, from a harmless
 * landing through a lethal one to the wreck's next contact. The dispatching tests build a Landing,
 * bind a frame and a hull to its contacts and run one phase at a time. Results are then read from
 * the returned tag, the store and the contacts object. That object keeps the latch and the wreck's
 * controller between contacts, so the steps inside a test depend on their order.
 */
#include "qel_game/families/player_craft/surface_contact_frame.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::player_surface_contact::surface_contact_frame_test {

using entity::Entity;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t CRAFT = 7;
constexpr std::uint16_t PLAIN_DYING_MODEL = 301;
constexpr std::uint32_t GROUND_SEEN = 1u << 23;

// Packs the three lanes as x in bits 0 to 15, y in 16 to 31 and z in 32 to 47. A negative y goes
// through uint16_t first, as its sign bits would otherwise spill over z: -700 becomes 0xFD44.
std::uint64_t raw_at(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}
std::uint64_t raw_speed(std::int16_t y) { return std::uint64_t{static_cast<std::uint16_t>(y)} << 16; }
// The narrowing drops the z lane above y and brings the sign back, so 0xFD44 reads as -700 again.
std::int16_t raw_y(std::uint64_t packed) { return static_cast<std::int16_t>(packed >> 16); }

// A craft under Player Control hovering over flat ground at height 0, with a
// collision sphere of radius 200 about its centre, and everything its dying
// reads.
struct Landing {
  entity::EntityManager store;
  resource_cache::ResourceCache cache{std::vector<level::LevelState>{}};
  qel_formats::terrain::TerrainGrid ground = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  qel_formats::models::ModelEntry body =
      testkit::collision_model(testkit::CollisionProgramWriter().sphere(200, testkit::slot_id(0)).end().bytes(),
                               {testkit::slots::point(0, 0, 0)}, 200);
  world_fx::WorldFx fx;
  player_hit::PlayerScreenState screen;
  testkit::FixedDyingModels models;
  CraftSurfaceContacts contacts;
  player_hit::PlayerHullState hull{.health = 1000};

  explicit Landing(std::int16_t y, std::int16_t speed) {
    Entity craft;
    craft.id = CRAFT;
    craft.entity_type = entity::entity_type::PLAYER_CRAFT;
    // The ground-seen bit starts as not known, not merely as clear, so a test can tell that a
    // contact wrote both the value and its known mask.
    craft.state_flags = {1u << 15, 0xFFFFFFFFu & ~GROUND_SEEN};
    craft.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(testkit::audited_context(24));
    // Slot 1 holds the one model that has an entry in the extents below; change the two together.
    craft.model_slots = {100, PLAIN_DYING_MODEL, 102, 103};
    craft.active_model = 100;
    craft.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    craft.set_motion_raw(raw_at(0x4000, y, 0x4000), raw_speed(speed));
    store.append_live_entity(craft);
    // A latched dying is checked against this id: once it names another craft, the commit fails.
    store.player_id = CRAFT;
    store.type_metadata.resize(47);
    player_hit::state_player_death_alternate(store.type_metadata);
    store.pending_player_replacement = entity::RetailRuntimeValue<bool>::known(false);
    models.extents = {{PLAIN_DYING_MODEL, 40}};
  }
  Entity& craft() { return *store.find_entity(CRAFT); }
  // The surface responses stay zero here. The contact's begin takes damage only under response 7,
  // so a loss of health in these tests comes from the impact itself. The pointers lead into this
  // Landing, which must outlive the contacts' use of the frame.
  CraftSurfaceContacts::Frame frame() {
    return {.cache = &cache, .terrain = &ground, .model = &body, .fx = &fx, .screen = &screen, .models = &models,
            .now = 500};
  }
  // The contacts work on their own copy of the hull. Damage shows in contacts.hull(), while the
  // Landing's hull keeps its old value and is bound again by the next call unless a test copies
  // the result back.
  PlayerSurfaceContactResult terrain(const CraftSurfaceContacts::Frame& f) {
    contacts.bind(f, hull);
    return contacts.dispatch(store, ContactPhase::Terrain, {});
  }
  PlayerSurfaceContactResult terrain() { return terrain(frame()); }
};

// The centre is at 100 and the sphere's radius is 200, so the craft starts about 100 units deep in
// the ground. Health is raised to 40,000 so that the impact at speed 4,000 hurts the hull without
// killing it.
TEST(CraftSurfaceContacts, ALiveCraftIsPushedOutOfTheGroundAndPaysForTheImpact) {
  Landing w(100, -4000);
  w.hull.health = 40000;
  const auto result = w.terrain();
  ASSERT_EQ(result.tag, terrain_outcome::CONTINUATION) << w.contacts.last_terrain().error;
  const std::uint64_t position = w.craft().position_raw();
  EXPECT_GT(raw_y(position), 100);  // pushed up out of the ground
  // A bound is used because the continuation's rounding can leave a unit of speed into the ground:
  // on a level normal -4,000 ends as -1, not 0.
  EXPECT_GT(raw_y(w.craft().velocity_raw()), -100);  // the speed into the ground is gone
  EXPECT_EQ(w.contacts.hull().health, 40000 - w.contacts.last_terrain().damage);
  EXPECT_GT(w.contacts.last_terrain().damage, 0);
  EXPECT_EQ(w.craft().state_flags.value & GROUND_SEEN, GROUND_SEEN);
  EXPECT_EQ(w.craft().state_flags.known_mask & GROUND_SEEN, GROUND_SEEN);
  EXPECT_FALSE(w.contacts.latch().active);
  EXPECT_FALSE(w.store.player_respawn.active);
  // The rumble is submitted through a free function, outside the Landing, so the test ends by
  // submitting zero.
  pad_vibration::submit(0);
}

// At height 2,000 the sphere's lowest point is at 1,800, clear of the ground. The other two cases
// sit at 100, where a complete craft would touch, so their outcomes come from the missing input
// and not from a miss.
TEST(CraftSurfaceContacts, QuietOutcomesLeaveTheCraftAsItWas) {
  struct Case {
    const char* name;
    std::int16_t y;
    bool model, basis;
    std::uint32_t tag;
    const char* error;
  };
  const Case cases[] = {
      {"in the air", 2000, true, true, terrain_outcome::NO_CONTACT, ""},
      {"no collision model", 100, false, true, terrain_outcome::NO_COLLISION_MODEL, ""},
      {"no physical basis", 100, true, false, terrain_outcome::FAILURE, "terrain physical basis"},
  };
  for (const auto& c : cases) {
    // A new Landing for each case keeps one case's contacts and store out of the next.
    Landing w(c.y, -4000);
    if (!c.basis) w.craft().body_basis.reset();
    auto frame = w.frame();
    if (!c.model) frame.model = nullptr;
    const std::uint64_t before = w.craft().position_raw();
    const auto result = w.terrain(frame);
    EXPECT_EQ(result.tag, c.tag) << c.name;
    EXPECT_EQ(w.contacts.last_terrain().error, c.error) << c.name;
    EXPECT_EQ(w.craft().position_raw(), before) << c.name;
    EXPECT_EQ(w.contacts.hull().health, 1000) << c.name;
  }
}

TEST(CraftSurfaceContacts, ALethalContactStartsTheDyingAndLatchesTheRespawn) {
  Landing w(100, -4000);
  // Ten points of health cannot absorb the same fall that the first test survives with 40,000.
  w.hull.health = 10;
  const auto result = w.terrain();
  ASSERT_EQ(result.tag, terrain_outcome::DEATH_STARTED) << w.contacts.last_terrain().error;
  EXPECT_EQ(w.contacts.hull().health, 0);
  EXPECT_EQ(w.contacts.hull().liveness, 1);
  ASSERT_TRUE(w.store.player_respawn.active);
  // The latch has to carry the same due time as the store's record, since the commit later writes
  // it back.
  EXPECT_EQ(w.contacts.latch(), (DyingBurstLatch{true, CRAFT, w.store.player_respawn.due}));
  EXPECT_TRUE(player_hit::is_player_style(*w.craft().behavior_context.known_value()));

  // The loop's commit re-asserts the latched record over a changed due time.
  w.store.player_respawn.due += 100;
  EXPECT_TRUE(w.contacts.commit_runtime(w.store));
  EXPECT_EQ(w.store.player_respawn, (entity::EntityManager::PlayerRespawnRecord{true, CRAFT, w.contacts.latch().due}));

  // The wreck's next contact bounces it; the latch holds.
  w.hull = w.contacts.hull();
  w.craft().set_motion_raw(raw_at(0x4000, 100, 0x4000), raw_speed(-700));
  const auto bounced = w.terrain();
  // The cache holds no wreck model: the bounce cannot size its burst.
  EXPECT_EQ(bounced.tag, terrain_outcome::FAILURE);
  // Reaching this error shows that the second contact took the wreck's path; a live contact has no
  // burst to size.
  EXPECT_EQ(w.contacts.last_terrain().error, "dying effect model");

  // A latched craft that is no longer the store's player fails the commit.
  w.store.player_id = CRAFT + 1;
  EXPECT_FALSE(w.contacts.commit_runtime(w.store));
  // The same mismatch comes back from begin_death as an error, not as NothingToDo, so a lost craft
  // cannot pass for a frame without a dying.
  const auto stale = w.contacts.begin_death(w.store);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), player_hit::PlayerCheckedDamageBlock::runtime("controlled dying burst latch"));
  pad_vibration::submit(0);
}

TEST(CraftSurfaceContacts, ADyingAnotherHitBeganGetsItsWreckControllerAtTheNextContact) {
  // A shot's damage, not a contact, kills the craft: the craft pass starts
  // its dying, and the contacts find the respawn record already armed.
  Landing w(100, -700);
  w.hull.health = 0;
  w.hull.liveness = 1;
  player_hit::PlayerHitContext shot{w.hull, w.fx, w.screen, 480, false, std::nullopt};
  const auto begun = player_hit::begin_player_dying(w.store, shot, w.models);
  // Two checks are needed: the first that the dying was not refused, the second that this call
  // really started one.
  ASSERT_TRUE(begun) << begun.error().debug();
  ASSERT_TRUE(*begun);
  ASSERT_TRUE(w.store.player_respawn.active);
  EXPECT_FALSE(w.contacts.controller().present);

  w.terrain();
  EXPECT_EQ(w.contacts.latch(), (DyingBurstLatch{true, CRAFT, w.store.player_respawn.due}));
  // The first burst time is the frame's own time, 500. The bounce asks for a burst time strictly
  // below now, so a burst can come from 501 on.
  EXPECT_EQ(w.contacts.controller(), (terrain_contact::DyingController{true, CRAFT, 500}));
  // This is the refusal a controlled wreck meets when it bounces without a controller, so the
  // controller has to be set up before the bounce.
  EXPECT_NE(w.contacts.last_terrain().error, "MissingDyingControllerRuntime");

  // A respawn record of another craft, or of a craft no longer dying, is not taken up.
  Landing other(100, -700);
  other.store.player_respawn = {.active = true, .craft_id = CRAFT + 1, .due = 900};
  other.terrain();
  EXPECT_FALSE(other.contacts.latch().active);
  EXPECT_FALSE(other.contacts.controller().present);
  // The record names the right craft this time, but that craft still has the context and health
  // Landing gave it. A matching id alone sets up no controller.
  Landing alive(100, -700);
  alive.store.player_respawn = {.active = true, .craft_id = CRAFT, .due = 900};
  alive.terrain();
  EXPECT_FALSE(alive.contacts.controller().present);
  pad_vibration::submit(0);
}

// Nothing is dispatched, so the latch is empty. The commit still answers true, because false is
// kept for a latched dying that lost its craft.
TEST(CraftSurfaceContacts, CommitWithoutADyingChangesNothing) {
  Landing w(2000, 0);
  w.contacts.bind(w.frame(), w.hull);
  const auto before = w.store.player_respawn;
  EXPECT_TRUE(w.contacts.commit_runtime(w.store));
  EXPECT_EQ(w.store.player_respawn, before);
  const auto death = w.contacts.begin_death(w.store);
  ASSERT_TRUE(death);
  EXPECT_EQ(*death, CraftSurfaceContacts::DeathStart::NothingToDo);
}

TEST(CraftSurfaceContacts, AWaterEntryWithoutTheCraftsTypeRecordIsRefusedAloud) {
  Landing w(0, -500);
  w.contacts.bind(w.frame(), w.hull);
  // Capture starts just before the dispatch and the whole text is compared, so one more line on
  // stderr would fail the test.
  testing::internal::CaptureStderr();
  const auto result = w.contacts.dispatch(w.store, ContactPhase::Water, {});
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.tag, PlayerSurfaceContactResult::HANDLED);  // the store leaves the craft alone
  EXPECT_EQ(printed, "Player water entry cue has no type record\n");
  EXPECT_EQ(w.craft().velocity_raw(), raw_speed(-500));
}

TEST(CraftSurfaceContacts, TheContactsNormalIsRoundedAndBounded) {
  // In Q12, 0.5 is 2,048. -9.0 would be -36,864 and stops at -32,767, and 0.000123 is about 0.504,
  // which rounds to 1. The depth of 3e10 is beyond 32 bits and saturates.
  const auto contact = terrain_contact_of({.normal = {0.5, -9.0, 0.000123}, .depth = 3e10});
  EXPECT_EQ(contact.normal_q12, (terrain_contact::RawVector{2048, -32767, 1}));
  EXPECT_EQ(contact.penetration_raw, INT32_MAX);
}

}  // namespace qel_game::player_surface_contact::surface_contact_frame_test
