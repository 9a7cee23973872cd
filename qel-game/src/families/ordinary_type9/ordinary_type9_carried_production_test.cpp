#include "qel_game/families/ordinary_type9/ordinary_type9_carried_production.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/entity_pair_callbacks.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::ordinary_type9_carried_production::ordinary_type9_carried_production_test {

namespace {

using Kind = Type9CarriedTickOutcome::Kind;
constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t CARRIER = 2;
constexpr std::uint64_t CARRIER_AT = 0x0000'5000'0300'6000;  // 0x300 raw units up
constexpr std::int16_t DRY = -4000;                             // the sea far below the carrier
constexpr std::int16_t DEEP = 0x4000;                           // the sea far above it
constexpr std::uint32_t STEP = 125000;                          // one fired step of 125 ms

// A person of the first world hung from a carrier by the attach, as the
// hold's commit leaves it: collected and parented, over a level whose sea
// stands at `sea`.
struct Carried {
  entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  Type9CarriedOwner owner;
  resource_cache::ResourceCache cache{testkit::person_tail_models()};
  qel_formats::terrain::TerrainGrid terrain;
  world_fx::WorldFx fx;

  explicit Carried(std::uint32_t carrier_low, std::int16_t sea = DRY)
      : terrain(testkit::terrain_grid(testkit::flat_terrain(0, sea))) {
    intro2_type9_class14::state_person_type(store.type_metadata);
    fx.random.state = 9;
    entity::Entity carrier = entity::Entity::unresolved_port_entity(CARRIER, 5, 1, 1);
    carrier.live = 1;
    carrier.state_flags = {carrier_low, 0xFFFFFFFF};
    carrier.set_position_raw(CARRIER_AT);
    carrier.sub_j_runtime =
        entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(sub_j_attachment::SubJAttachmentRuntime{});
    store.append_live_entity(std::move(carrier));
    entity::Entity& person = *store.find_entity(PERSON);
    const auto plan = ordinary_type9_cargo::plan_attach(person, store.type_metadata[9], {CARRIER, 0, CARRIER_AT});
    if (!plan) throw std::runtime_error("the person can be carried");
    owner = *ordinary_type9_cargo::commit_attach(person, store.actor_lease(PERSON), PERSON, *plan);
    person.state_flags.commit(0x1000, 0x1000);
    person.carrier_id = CARRIER;
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  void air_used(std::uint32_t ms) { person().surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(ms); }
  std::uint32_t air() { return *person().surface_timer.known_value(); }
  Type9CarriedTickResult tick() {
    return tick_type9_carried_owner(store, owner, {.fx = fx, .frame_micros = STEP, .cache = &cache, .terrain = &terrain});
  }
};

}  // namespace

TEST(Type9CarriedTick, ACarrierThatPullsItsCargoSetsThePersonOnItsPlace) {
  Carried pulled(0x80000000u);
  const Type9CarriedTickResult r = pulled.tick();
  EXPECT_EQ(r.outcome.kind, Kind::Continuing);
  ASSERT_TRUE(r.owner);
  EXPECT_EQ(*r.owner, pulled.owner);
  EXPECT_EQ(pulled.person().position_raw() & 0xFFFF'FFFF'FFFFull, CARRIER_AT);
}

TEST(Type9CarriedTick, AnotherCarrierMustListThePerson) {
  Carried unlisted(0);
  const std::uint64_t before = unlisted.person().position_raw();
  const Type9CarriedTickResult r = unlisted.tick();
  EXPECT_EQ(r.outcome.kind, Kind::Blocked);
  EXPECT_EQ(r.outcome.detail, static_cast<std::uint8_t>(Type9CarriedTickBlock::UnsupportedRelation));
  EXPECT_TRUE(r.owner);
  EXPECT_EQ(unlisted.person().position_raw(), before);  // nothing moved

  // The player's own hold lists its people and leaves them where they were
  // picked up: flying the craft away does not drag a held person along.
  Carried listed(0);
  (*listed.store.find_entity(CARRIER)->sub_j_runtime.known_value())->ids = {PERSON};
  listed.store.find_entity(CARRIER)->set_position_raw(0x0000'2100'0500'1200);
  const std::uint64_t own_place = listed.person().position_raw();
  EXPECT_EQ(listed.tick().outcome.kind, Kind::Continuing);
  EXPECT_EQ(listed.person().position_raw(), own_place);
  EXPECT_EQ(listed.tick().outcome.kind, Kind::Continuing);
  EXPECT_EQ(listed.person().position_raw(), own_place);
}

TEST(Type9CarriedTick, AnOwnerThatNoLongerMatchesIsDropped) {
  struct Case {
    const char* what;
    std::function<void(Carried&)> change;
    Type9CarriedTickDrop drop;
  };
  const Case cases[] = {
      {"the person gone", [](Carried& c) {
         const std::uint32_t gone = PERSON;
         c.store.remove_live_entity_ids(std::span(&gone, 1));
       }, Type9CarriedTickDrop::EntityUnavailable},
      {"a new allocation", [](Carried& c) { c.store.lease_high_word += 1; }, Type9CarriedTickDrop::AllocationChanged},
      {"the animation unlinked",
       [](Carried& c) { (*c.person().actor_animation_runtime.known_value())->linked_handle.reset(); },
       Type9CarriedTickDrop::CarryingStateChanged},
  };
  for (const Case& c : cases) {
    Carried carried(0x80000000u);
    c.change(carried);
    const Type9CarriedTickResult r = carried.tick();
    EXPECT_EQ(r.outcome.kind, Kind::Dropped) << c.what;
    EXPECT_EQ(r.outcome.detail, static_cast<std::uint8_t>(c.drop)) << c.what;
    EXPECT_FALSE(r.owner) << c.what;
  }
}

// Held under the sea, the person drowns on the fired step that uses up its
// 5000 ms: it is let go where it hangs and dies, and the exploding task
// takes it over; one millisecond short it only runs lower on air.
TEST(Type9CarriedTick, APersonHeldUnderTheSeaDrownsOnTheStepThatUsesUpItsAir) {
  Carried short_of_it(0x80000000u, DEEP);
  short_of_it.air_used(5000 - 125 - 1);
  short_of_it.person().state_flags.known_mask |= 0x4000u;  // running low shows
  const Type9CarriedTickResult breathing = short_of_it.tick();
  EXPECT_EQ(breathing.outcome.kind, Kind::Continuing);
  EXPECT_EQ(breathing.outcome.detail, 1u);  // the surface callback is on
  EXPECT_TRUE(breathing.owner);
  EXPECT_FALSE(breathing.class14);
  EXPECT_EQ(short_of_it.air(), 4999u);

  Carried drowning(0x80000000u, DEEP);
  drowning.air_used(5000 - 125);
  const Type9CarriedTickResult drowned = drowning.tick();
  ASSERT_EQ(drowned.outcome.kind, Kind::Class14Published);
  EXPECT_EQ(drowned.outcome.entity_id, PERSON);
  EXPECT_EQ(drowned.outcome.callback_elapsed_micros, STEP);
  EXPECT_FALSE(drowned.owner);  // the carried custody is used up
  ASSERT_TRUE(drowned.class14);
  EXPECT_EQ(drowned.class14->entity_id, PERSON);
  const entity::Entity& body = drowning.person();
  EXPECT_FALSE(body.carrier_id);                   // let go where it hung
  EXPECT_EQ(body.state_flags.value & 0x1000u, 0u);  // no longer collected
  EXPECT_FALSE(testkit::queued_sounds(drowning.fx).empty());
}

// A carried person's step publishes its basis: the half-space a pair's
// descriptor components read while it hangs from its carrier.
TEST(Type9CarriedTick, AStepPublishesTheHalfSpaceAPairReads) {
  Carried held(0x80000000u, DRY);
  held.person().physical_body_matrix = 1;  // as a person is born
  ASSERT_FALSE(entity_pair_callbacks::component_body_basis(held.person()));
  ASSERT_EQ(held.tick().outcome.kind, Kind::Continuing);
  const auto basis = entity_pair_callbacks::component_body_basis(held.person());
  ASSERT_TRUE(basis) << "the published basis stands for the person's half-space";
  EXPECT_EQ(basis->normal, held.person().body_basis->forward);
}

// Time above the sea gives the air back, step by step, down to none used.
TEST(Type9CarriedTick, SurfacingFirstGivesBackTheAirItsStepsTook) {
  Carried surfaced(0x80000000u, DRY);
  surfaced.air_used(5000 - 125);
  for (int step = 0; step < 8; ++step) ASSERT_EQ(surfaced.tick().outcome.kind, Kind::Continuing) << step;
  EXPECT_EQ(surfaced.air(), 5000u - 125u - 1000u);
  surfaced.terrain = testkit::terrain_grid(testkit::flat_terrain(0, DEEP));  // the tide comes in
  const Type9CarriedTickResult under = surfaced.tick();
  EXPECT_EQ(under.outcome.kind, Kind::Continuing);  // what would have drowned it now does not
  EXPECT_EQ(surfaced.air(), 5000u - 1000u);

  Carried dry(0x80000000u, DRY);
  dry.air_used(40);
  ASSERT_EQ(dry.tick().outcome.kind, Kind::Continuing);
  EXPECT_EQ(dry.air(), 0u);  // never below none
}

// What keeps a person with its surface callback on from taking its step:
// each is a block that leaves the owner and the air as they were.
TEST(Type9CarriedTick, WhatBlocksTheSurfaceWork) {
  using B = Type9CarriedTickBlock;
  struct Case {
    const char* what;
    std::int16_t sea;
    std::function<void(Carried&)> change;
    B block;
  };
  const Case cases[] = {
      {"a changed model", DRY, [](Carried& c) { c.person().active_model = 559; }, B::MetadataUnavailable},
      {"other default flags", DRY,
       [](Carried& c) { c.person().effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(46); },
       B::MetadataUnavailable},
      {"an unstated surface timer", DRY,
       [](Carried& c) { c.store.type_metadata[9].surface_effects = {}; }, B::MetadataUnavailable},
      {"a windy level", DRY, [](Carried& c) { c.store.environment.mode = 1; }, B::UnsupportedEnvironment},
      {"an animation offset pending", DRY, [](Carried& c) { c.person().attached_particles.update_flag = 1; },
       B::AnimationOffsetUnavailable},
      {"no person model", DRY, [](Carried& c) { c.cache = resource_cache::ResourceCache(std::vector<level::LevelState>{}); }, B::SurfaceStateUnavailable},
      {"running low unseen", DEEP,
       [](Carried& c) {
         c.air_used(3000);
         c.person().state_flags.known_mask &= ~0x4000u;
       },
       B::SurfaceStateUnavailable},
      {"already on its way out", DEEP,
       [](Carried& c) {
         c.air_used(4900);
         c.store.queue_actor_deferred_destroy(PERSON);
       },
       B::SurfaceLifecycleUnsupported},
      {"a death cry not its type's", DEEP,
       [](Carried& c) {
         c.air_used(4900);
         c.person().checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(36);
       },
       B::SurfaceLifecycleUnsupported},
      {"a sound being attached", DRY, [](Carried& c) { c.person().looping_sound_attachment = 2; },
       B::SoundAttachmentUnsupported},
  };
  for (const Case& c : cases) {
    Carried carried(0x80000000u, c.sea);
    c.change(carried);
    const std::uint32_t air = carried.air();
    const std::uint32_t random = carried.fx.random.state;
    const Type9CarriedTickResult r = carried.tick();
    EXPECT_EQ(r.outcome.kind, Kind::Blocked) << c.what;
    EXPECT_EQ(r.outcome.detail, static_cast<std::uint8_t>(c.block)) << c.what;
    EXPECT_TRUE(r.owner) << c.what;
    EXPECT_EQ(carried.air(), air) << c.what;
    EXPECT_EQ(carried.fx.random.state, random) << c.what;  // refused before the step's draws
  }
}

// Without its surface callback the person is only moved and timed.
TEST(Type9CarriedTick, APersonWithoutItsSurfaceCallbackOnlyMoves) {
  Carried quiet(0x80000000u, DEEP);
  quiet.person().state_flags.value &= ~0x20000u;
  quiet.air_used(4990);
  const Type9CarriedTickResult r = quiet.tick();
  EXPECT_EQ(r.outcome.kind, Kind::Continuing);
  EXPECT_EQ(r.outcome.detail, 0u);
  EXPECT_EQ(quiet.air(), 4990u);  // it cannot drown
}

}  // namespace qel_game::ordinary_type9_carried_production::ordinary_type9_carried_production_test
