/*
 * Checks the geyser push, the surface bubble and the candidate list against small stub stores
 * whose expected numbers are worked out by hand. The push tests place a geyser first and the
 * bodies at raw offsets from it, run one lift, and read the vertical speeds back from the store.
 * Where a person is involved, the owner lists are filled as well, and bodies on both sides of that
 * person in store order show how far the walk went. The bubble tests build a cache with chosen
 * parts of the level left out.
 */
#include "qel_game/scheduler/pass_world_operations.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::specialized_actor_task_production::pass_world_operations_test {
namespace {

using entity::Entity;
using Family = SpecializedActorTaskFamily;

// Both the stub stores and the upper half of the owners' frame tokens use this lease, so an owner
// built here matches the entity with the same id.
constexpr std::uint32_t LEASE = 6;
constexpr std::uint32_t GEYSER = 1;
constexpr std::uint16_t GX = 0x4000;
constexpr std::int16_t GY = 0x100;
constexpr std::uint16_t GZ = 0x4000;

// A body at the raw offset (dx, dy, dz) from the geyser, at rest.
Entity body_at(std::uint32_t id, std::int32_t dx, std::int32_t dy, std::int32_t dz, std::uint32_t type = 12) {
  Entity e = Entity::unresolved_port_entity(id, 5, type, type);
  // The sums are cut back to sixteen bits, so negative offsets work too: dy -0x300 gives a raw y
  // of -0x200.
  e.set_position_raw(entity::RawPosition{static_cast<std::uint16_t>(GX + dx), static_cast<std::int16_t>(GY + dy),
                                         static_cast<std::uint16_t>(GZ + dz)}
                         .packed());
  return e;
}

Entity person_at(std::uint32_t id, std::int32_t dy) {
  Entity e = body_at(id, 0, dy, 0, 9);
  // Without this record the lift would not look for an owner at all.
  e.type9_body = entity::Type9BodyRecord{};
  return e;
}

std::int16_t raw_vy(const entity::EntityManager& store, std::uint32_t id) {
  return entity::raw_velocity(*store.find_entity(id))[1];
}

GeyserLiftRequest request(std::int32_t strength) { return {GEYSER, strength, GX, GY, GZ}; }

TEST(GeyserLift, PushesOnlyBodiesStraightAboveWithinItsReach) {
  struct LiftCase {
    std::int32_t dx, dy, dz, strength;
    std::int16_t vy;
  };
  // At dy 100 the reach is 100: offset 100 is on the rim and gets nothing, 99 gets 1900, and on
  // the diagonal 71² + 71² = 10082 is outside while 70² + 70² = 9800 is inside. At dy 1199 the
  // lift is (8000 - 4796) / 4 = 801, and 1200 is past the limit. Strengths 1 and 2 round down to
  // 0, and the negative strength is dropped instead of pulling the body down.
  constexpr LiftCase CASES[] = {
      {0, 0, 0, 65536, 0},      {0, 100, 0, 65536, 1900},   {0, 1200, 0, 65536, 0},  {0, 100, 0, -65536, 0},
      {0, 1199, 0, 65536, 801}, {0, -50, 0, 65536, 0},      {100, 100, 0, 65536, 0}, {99, 100, 0, 65536, 1900},
      {71, 100, 71, 65536, 0},  {70, 100, 70, 65536, 1900}, {0, 100, 0, 1, 0},       {0, 100, 0, 2, 0},
  };
  for (const auto& c : CASES) {
    entity::EntityManager store =
        testkit::stub_store(LEASE, {body_at(GEYSER, 0, 0, 0, 64), body_at(2, c.dx, c.dy, c.dz)});
    std::vector<SpecializedActorTaskOwner> current, next;
    // Bodies of type 12 need no owner, so the walk finishes with both lists empty.
    EXPECT_FALSE(apply_geyser_lift(store, current, next, request(c.strength)));
    EXPECT_EQ(raw_vy(store, 2), c.vy) << c.dx << "," << c.dy << "," << c.dz << " strength " << c.strength;
    EXPECT_EQ(raw_vy(store, GEYSER), 0);
  }
}

TEST(GeyserLift, LiftAddsToTheVerticalSpeedInSixteenBits) {
  entity::EntityManager store = testkit::stub_store(LEASE, {body_at(GEYSER, 0, 0, 0, 64), body_at(2, 0, 100, 0)});
  store.find_entity(2)->velocity = {0.5f, 127.0f, -0.25f};  // raw 128, 32512, -64
  std::vector<SpecializedActorTaskOwner> current, next;
  apply_geyser_lift(store, current, next, request(65536));
  // The sum 32512 + 1900 is 34412, which wraps to -31124 in a signed sixteen-bit speed; x and z
  // keep their values.
  EXPECT_EQ(entity::raw_velocity(*store.find_entity(2)),
            (hover::RawVelocity{128, static_cast<std::int16_t>(32512 + 1900), -64}));
}

OrdinaryType9WanderProductionOwner wander_owner(std::uint32_t id, bool completed) {
  OrdinaryType9WanderProductionOwner record;
  record.entity_id = id;
  // The token holds the lease above and the id below, the same layout the parked case uses for its
  // prefix.
  record.frame_token = std::uint64_t{LEASE} << 32 | id;
  record.visit_completed = completed;
  record.cached_body.tag = OrdinaryType9CachedBody::PRESENT;
  return record;
}

TEST(GeyserLift, LiftedPersonNeedsItsOwnerAtACompletedVisit) {
  struct PersonCase {
    const char* name;
    bool stops;
    void (*owners)(std::vector<SpecializedActorTaskOwner>& current, std::vector<SpecializedActorTaskOwner>& next);
  };
  const PersonCase cases[] = {
      {"no owner", true, [](auto&, auto&) {}},
      {"owner of another family", true,
       [](auto& current, auto&) { current.push_back(testkit::stub_owner(Family::NativeType18, 3, 0)); }},
      {"visit not completed", true,
       [](auto& current, auto&) {
         current.push_back(SpecializedActorTaskOwner::make<Family::OrdinaryType9Wander>(wander_owner(3, false)));
       }},
      {"parked owner", true,
       [](auto& current, auto&) {
         // The record inside is completed, yet wrapped in a contact prefix it no longer lets the
         // person be moved.
         current.push_back(SpecializedActorTaskOwner::native_contact_prefix(
             SpecializedActorTaskOwner::make<Family::OrdinaryType9Wander>(wander_owner(3, true)),
             std::uint64_t{LEASE} << 32 | 3, 3));
       }},
      {"completed, in the next list", false,
       [](auto&, auto& next) {
         next.push_back(SpecializedActorTaskOwner::make<Family::OrdinaryType9Wander>(wander_owner(3, true)));
       }},
  };
  // Person 3 stands between bodies 2 and 4 to show where the walk ends. Body 2 has its 1900 in
  // every case, because its velocity was written before the person was reached; body 4 gets its
  // push only when the person does not stop the lift.
  for (const auto& c : cases) {
    entity::EntityManager store = testkit::stub_store(
        LEASE, {body_at(GEYSER, 0, 0, 0, 64), body_at(2, 0, 100, 0), person_at(3, 100), body_at(4, 0, 100, 0)});
    std::vector<SpecializedActorTaskOwner> current, next;
    c.owners(current, next);
    EXPECT_EQ(apply_geyser_lift(store, current, next, request(65536)), c.stops) << c.name;
    EXPECT_EQ(raw_vy(store, 2), 1900) << c.name;
    EXPECT_EQ(raw_vy(store, 3), c.stops ? 0 : 1900) << c.name;
    EXPECT_EQ(raw_vy(store, 4), c.stops ? 0 : 1900) << c.name;
    // When the lift goes through, the velocity cached in the owner's record must match the one now
    // on the body.
    if (!c.stops) {
      const auto* record = next[0].get_if<Family::OrdinaryType9Wander>();
      EXPECT_EQ(record->cached_body.velocity_raw, store.find_entity(3)->velocity_raw()) << c.name;
    }
  }
}

TEST(GeyserLift, PersonWithoutItsBodyRecordIsLiftedLikeAnyBody) {
  Entity person = person_at(3, 100);
  // The entity type is still 9, but with the body record gone the owner check is passed over, so
  // empty owner lists do not stop the lift.
  person.type9_body.reset();
  entity::EntityManager store = testkit::stub_store(LEASE, {body_at(GEYSER, 0, 0, 0, 64), std::move(person)});
  std::vector<SpecializedActorTaskOwner> current, next;
  EXPECT_FALSE(apply_geyser_lift(store, current, next, request(65536)));
  EXPECT_EQ(raw_vy(store, 3), 1900);
}

resource_cache::ResourceCache bubble_cache(bool terrain, bool description) {
  resource_cache::ResourceCache cache({});
  level::LevelState level;
  // Each part is filled in only on request, so a level can exist while lacking its terrain or its
  // description.
  if (terrain) level.terrain = testkit::terrain_grid(testkit::flat_terrain(-2, 0));
  if (description) level.level_desc.emplace();
  cache.append_level(std::move(level));
  return cache;
}

TEST(SurfaceBubble, NeedsTheLevelsTerrainAndCollisionContext) {
  world_fx::WorldFx fx;
  std::uint64_t spawned = 0, not_spawned = 0;
  const SurfaceBubbleRequest bubble{7, 0x1000, -100, 0x2000, 0, 10, 0, 3, 0};
  // Either part missing is enough to stop, and so is a cache that holds no level at all.
  for (const auto& [terrain, description] : {std::pair{false, true}, std::pair{true, false}}) {
    EXPECT_THROW(materialize_surface_bubble(bubble_cache(terrain, description), fx, bubble, 5, spawned, not_spawned),
                 qel_core::FatalStop);
  }
  EXPECT_THROW(materialize_surface_bubble(resource_cache::ResourceCache({}), fx, bubble, 5, spawned, not_spawned),
               qel_core::FatalStop);

  const world_fx::Birth birth =
      materialize_surface_bubble(bubble_cache(true, true), fx, bubble, 5, spawned, not_spawned);
  ASSERT_TRUE(birth);
  // The three stopped calls before this one added nothing, since the level check comes ahead of
  // the counters.
  EXPECT_EQ(spawned, 1u);
  EXPECT_EQ(not_spawned, 0u);
  const world_fx::WorldParticle* particle = fx.pool.live(*birth);
  ASSERT_NE(particle, nullptr);
  EXPECT_EQ(particle->sprite, 787);
  EXPECT_EQ(particle->owner.id, 7u);
  // The request's tag byte, 3, arrives as the second spawn byte.
  EXPECT_EQ(particle->spawn_bytes[1], 3);
  EXPECT_EQ(particle->velocity[1], 410.0f * 0.95367431640625f / 256.0f);
}

TEST(AttractAttentionCandidates, OneRecordPerEntityInStoreOrder) {
  EXPECT_TRUE(ordinary_type9_attract_attention_candidates(entity::EntityManager{}).empty());
  // Raw y becomes 0x100 - 0x300 = -0x200, whose sixteen bits 0xFE00 fill the high half of the
  // packed word, above x at 0x4010.
  Entity child = body_at(5, 0x10, -0x300, 0x20);
  child.objective_flags = 0x8;
  child.parent_flag = 1;
  child.parent_id = 2;
  child.state_flags = {0x4000, 0x6000};
  const entity::EntityManager store = testkit::stub_store(LEASE, {body_at(2, 0, 0, 0, 67), std::move(child)});
  const auto candidates = ordinary_type9_attract_attention_candidates(store);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].entity_id, 2u);
  EXPECT_EQ(candidates[0].entity_type, 67u);
  EXPECT_EQ(candidates[1],
            (OrdinaryType9AttractAttentionCandidate{0, 0x8, 1, 2, 5, 12, 0x4000, 0x6000,
                                                    std::uint32_t{GX + 0x10} | std::uint32_t{0xFE00} << 16,
                                                    static_cast<std::int16_t>(GZ + 0x20)}));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::pass_world_operations_test
