/*
 * Builds small worlds holding one power-up and checks what its death does: an explosion that
 * leaves a ring, an early finish, or a refusal that must change nothing. A fixture makes a
 * power-up that matches its construction origin in every value the death checks; a test may then
 * spoil one fact and kill it, either directly through `die` or through the abort's dispatch
 * object. Results are read back from the same store, effects and counters that the call worked on.
 * Further tests cover power-ups with a level or drop record, and a derived fixture gives the same
 * body a factory birth in place of a spawn record.
 */
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/main_base_abort/generic_death.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_world_effects.hpp"
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/native_type61/power_up_publication.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::type61_abort_live::type61_power_up_abort_test {
namespace {

using entity::Entity;
using K = Type61DeathRefusalKind;

constexpr std::uint32_t POWER_UP = 61;
constexpr std::uint32_t POWER_UP_ID = 40;
// The terrain and the death request both take this value, so the sea check passes until a test
// shifts one of them: asking for `SEA + 1`, which is -1999, is refused.
constexpr std::int16_t SEA = -2000;

// One of the first world's authored power-ups as a fresh new game builds it,
// in a level whose sea stands at `SEA`.
struct PowerUpWorld {
  // Declared first because `effects` is built from `w.cache`, and members are initialised in
  // declaration order. The type table holds the ring's type 60 beside the power-up's, since the
  // death adds a ring entity.
  testkit::InPlayWorld w{62,
                         {{60, testkit::exploding_ring_type()}, {POWER_UP, testkit::level_one_power_up_type()}},
                         testkit::terrain_grid(testkit::flat_terrain(2, SEA))};
  main_base_abort_production::MainBaseAbortWorldEffects effects{w.cache};
  player_hit::PlayerHullState hull{};
  // These defaults fit spawns 32 and 34. The constructor overwrites `model_word` from the origin,
  // because spawn 33 needs 75.
  Type61DeathRequest request{.sea_tag = 1, .sea_level = SEA, .owner_id = POWER_UP_ID, .owner_type = POWER_UP,
                             .model_word = 128};

  // Throws for a spawn kind without an origin, so 32, 33 and 34 can be built and 35 cannot.
  explicit PowerUpWorld(std::uint64_t spawn_kind = 32) {
    // An authored spawn is accepted only in a fresh first world; with this flag cleared the same
    // death is refused as `NotFreshNewGameFirstWorld`.
    w.manager.fresh_level_one_construction = true;
    const auto origin = main_base_type61_construction_origin(spawn_record(spawn_kind));
    if (!origin) throw std::runtime_error("no origin for the spawn kind");
    const entity::EntityTypeRuntimeMetadata& type = w.manager.type_metadata[POWER_UP];
    Entity& e = w.add_actor(POWER_UP_ID, POWER_UP);
    e.creation_kind = 1;
    e.authored_spawn_index = spawn_kind;
    // The origin counts in 256ths of a unit. The height is a signed value in an unsigned word:
    // 0xFE00 read as signed is -512, so -2.0, where the unsigned reading would give 254.0. For
    // spawn 32 the other two are 0x8D00 / 256 = 141.0 and 0x5800 / 256 = 88.0.
    e.position = entity::EntityPosition({origin->position[0] / 256.0f,
                                         static_cast<std::int16_t>(origin->position[1]) / 256.0f,
                                         origin->position[2] / 256.0f});
    e.heading = 0.0f;
    e.attitude = 0;
    // Marks every state bit as known, since a bit that is merely unknown can be enough for a
    // refusal, whatever its value.
    e.state_flags.known_mask = 0xFFFFFFFF;
    e.state_flags.value = origin->state_word;
    // Capabilities, mass and the damage profile come from the type's own metadata, so the body
    // cannot disagree with its type.
    e.capability_flags = type.capability_flags;
    e.mass = type.mass;
    e.model_slots = {origin->slot_model, origin->slot_model, origin->slot_model, origin->slot_model};
    // The active model must be the origin's slot model; 83 in place of 82 gives
    // `ActiveModelMismatch`.
    e.active_model = origin->slot_model;
    // The death wants this exact health and not just a living power-up: a known health of 1 is
    // refused as `TypeMetadataMismatch`.
    e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(900'000);
    e.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.damage_profile = type.raw_block_at_0x18;
    // Known to be absent, which is not the same as unknown: the wrapper says the field has been
    // settled, and the inner empty value says there is no sound.
    e.checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(std::nullopt);
    e.checked_hit.generic_hit_sound = entity::RetailOptional<std::uint16_t>::known(std::nullopt);
    const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(23);
    // The selection keeps this pointer and the context below dereferences it, so a null program
    // has to stop the fixture here.
    if (program == nullptr) throw std::runtime_error("no power-up program");
    e.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::known(
        entity_behavior::BehaviorSelection{.choice_index = 0, .program = program});
    // The death needs a current context; one that is known to be empty is refused as
    // `CurrentBehaviorContextAbsent`.
    e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
    e.constructor_sound.emplace();
    e.constructor_sound->constructor_sound = 1;
    // This kind comes back as the `sound` of the death record, after which the attachment is gone.
    // Any test that changes it to 45 gets an attachment mismatch.
    e.constructor_sound->constructor_sound_kind = 44;
    // A relation that is present but left at its defaults lets the power-up die for itself.
    // Without a relation the owner counts as unresolved and the death is refused.
    e.logical_owner = class49_death::LogicalOwnerRelation{};
    request.model_word = origin->model_word;
  }
  // Carries just the two fields by which an authored spawn's origin is found, so the origin can be
  // asked for before any world entity exists.
  static Entity spawn_record(std::uint64_t spawn_kind) {
    Entity e;
    e.creation_kind = 1;
    e.authored_spawn_index = spawn_kind;
    return e;
  }
  // Looks the entity up afresh each time, so no test has to keep a reference across a death that
  // adds a ring. The id must be in the store, as the result is dereferenced unchecked.
  Entity& power_up() { return *w.manager.find_entity(POWER_UP_ID); }
  std::uint64_t handle() const { return w.manager.actor_lease(POWER_UP_ID); }
  // Reads the fixture's own `request`, so a test spoils a field there before calling. The result
  // is a death record or a refusal; a death that finds the power-up already dead or dying still
  // counts as a success.
  auto die() {
    return apply_main_base_abort_type61_death_with_allocator(w.manager, handle(), POWER_UP_ID, request, w.cache,
                                                             w.world_fx, effects, hull);
  }
};

// The abort's dispatch of the power-up, with its own slot, custody, counters
// and scheduler, over the world's cache and the effects and hull it is given.
struct PowerUpDispatch {
  // Held by reference, so the world must outlive the dispatch, and whatever a test changes in the
  // world is seen by the next call.
  PowerUpWorld& p;
  // Taken once when the dispatch is built and reused by every call on it.
  main_base_abort_production::GeometrySnapshot snapshot;
  std::optional<main_base_abort_production::MainBaseAbortActorLease> origin{};
  main_base_abort_production::MainBaseAbortRadialCustody custody{};
  // Lives as long as the dispatch object, so counts add up over its calls. That is how a test can
  // tell that a second dispatch counts no second ring.
  main_base_abort_production::MainBaseAbortCounters counters{};
  main_base_abort_production::sched::SpecializedActorTaskScheduler scheduler{};
  explicit PowerUpDispatch(PowerUpWorld& world) : p(world), snapshot(geometry(world)) {}
  // Turns a missing snapshot into an exception, which lets the member be a plain value that needs
  // no check at each use.
  static main_base_abort_production::GeometrySnapshot geometry(PowerUpWorld& world) {
    auto taken = main_base_abort_production::take_geometry_snapshot(world.w.cache);
    if (!taken) throw std::runtime_error("no geometry snapshot");
    return *taken;
  }
  // Effects and hull are parameters, while everything else is fixed, so that a test can withhold
  // either one by passing null.
  main_base_abort_production::MainBaseAbortDispatch operator()(main_base_abort_production::MainBaseAbortWorldEffects* effects,
                                                               player_hit::PlayerHullState* hull) {
    // Observed anew on each call, so a repeated dispatch works from the state the first one left
    // and not from a stale view.
    const auto actor = entity::main_base_abort_actor_observation(p.w.manager, POWER_UP_ID);
    if (!actor) throw std::runtime_error("no observation");
    return main_base_abort_production::dispatch_ordinary_actor({.actor = *actor,
                                                                .terminal_origin = origin,
                                                                .store = p.w.manager,
                                                                .snapshot = snapshot,
                                                                .custody = custody,
                                                                .fx = p.w.world_fx,
                                                                .scheduler = scheduler,
                                                                .counters = counters,
                                                                .cache = &p.w.cache,
                                                                .effects = effects,
                                                                .hull = hull});
  }
};

TEST(MainBaseAbortType61Death, TheThreeAuthoredPowerUpsHaveTheirOrigins) {
  // Slot model and blast word go in pairs: 82 with 128 for spawns 32 and 34, 138 with 75 for spawn
  // 33. The whole origin is compared, so a change to any field of a row fails the test.
  const Type61ConstructionOrigin rows[] = {
      {32, 82, 0x3C, 0x08408805, {0x8D00, 0xFE00, 0x5800}, 128},
      {33, 138, 0x3F, 0x08208805, {0x1D00, 0xF400, 0x9D00}, 75},
      {34, 82, 0xC802, 0x08208805, {0x5700, 0xFA00, 0x5300}, 128},
  };
  for (const Type61ConstructionOrigin& row : rows) {
    EXPECT_EQ(main_base_type61_construction_origin(PowerUpWorld::spawn_record(row.spawn_kind)), row);
  }
  // The index just past the three authored ones has no origin.
  EXPECT_EQ(main_base_type61_construction_origin(PowerUpWorld::spawn_record(35)), std::nullopt);
  Entity produced = PowerUpWorld::spawn_record(32);
  // The same index 32 finds nothing once the creation kind is not 1, so the index alone never
  // proves a spawn.
  produced.creation_kind = 0;
  EXPECT_EQ(main_base_type61_construction_origin(produced), std::nullopt) << "no spawn record";
}

TEST(MainBaseAbortType61Death, AFreshPowerUpExplodesLeavesARingAndIsQueuedForRemoval) {
  for (const std::uint64_t kind : {32u, 33u, 34u}) {
    SCOPED_TRACE(kind);
    PowerUpWorld p(kind);
    // Only the low 48 bits are kept, the room of three 16-bit position words, so that anything
    // above them cannot spoil the comparison with the ring.
    const std::uint64_t at = p.power_up().position_raw() & 0xFFFF'FFFF'FFFFull;
    const std::size_t before = p.w.manager.entities().size();
    const auto died = p.die();
    ASSERT_TRUE(died) << debug_text(died.error());
    // Kind 4 stands for an explosion that took place; the two early finishes tested below give 2
    // and 3.
    EXPECT_EQ(died->record.kind, 4);
    EXPECT_EQ(died->record.owner, (MainBaseType61LogicalOwner{POWER_UP_ID, POWER_UP})) << "it dies for itself";
    EXPECT_EQ(died->record.sound, 44);
    // Asserted and not just expected, because the id is dereferenced further down to find the
    // ring.
    ASSERT_TRUE(died->record.ring_id);

    const Entity& e = p.power_up();
    EXPECT_EQ(e.health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    // Checks four bits in one go: 0x4000 and 0x100000 must be set, 0x20000 and 0x40000 must be
    // clear.
    EXPECT_EQ(e.state_flags.value & 0x164000u, 0x104000u) << "dying and marked for removal";
    EXPECT_FALSE(e.constructor_sound) << "its sound let go";
    const auto* context = e.behavior_context.known_value();
    ASSERT_TRUE(context != nullptr && *context);
    // The context left by the death must equal what its authentication gives back, so it already
    // has the form that a dying power-up's context must have.
    EXPECT_EQ(**context, authenticate_type61_death_context(**context));
    // Removal is deferred: the id waits in the queue while the entity stays in the store. That is
    // why the count below grows by one and does not stay level.
    EXPECT_NE(std::ranges::find(p.w.manager.actor_terminal_queue, POWER_UP_ID),
              p.w.manager.actor_terminal_queue.end());

    ASSERT_EQ(p.w.manager.entities().size(), before + 1) << "the ring";
    const Entity* ring = p.w.manager.find_entity(*died->record.ring_id);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->entity_type, 60u);
    EXPECT_EQ(ring->position_raw() & 0xFFFF'FFFF'FFFFull, at) << "where the power-up stood";
    // Exactly one ring effect must carry the new entity's id, so that the entity and its effect
    // stay paired.
    EXPECT_EQ(std::ranges::count_if(p.w.world_fx.exploding_rings,
                                    [&](const world_fx::ExplodingRing& r) { return r.ring_id() == ring->id; }),
              1);
  }
}

TEST(MainBaseAbortType61Death, ADeadOrDyingPowerUpFinishesWithoutChange) {
  // Each bit alone ends the death early as a success, 0x80000000 with kind 2 and 0x4000 with kind
  // 3. Health stays at 900'000 and no ring is born.
  for (const auto& [bit, kind] : {std::pair{0x80000000u, 2}, std::pair{0x4000u, 3}}) {
    PowerUpWorld p;
    p.power_up().state_flags.value |= bit;
    const std::size_t before = p.w.manager.entities().size();
    const auto died = p.die();
    ASSERT_TRUE(died) << debug_text(died.error());
    EXPECT_EQ(died->record.kind, kind);
    EXPECT_EQ(p.power_up().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(900'000));
    EXPECT_EQ(p.w.manager.entities().size(), before);
  }
}

// Every case starts from a world in which the death would succeed, breaks one fact of it and names
// the refusal that this fact alone must cause.
TEST(MainBaseAbortType61Death, EachRefusalLeavesTheWorldAsItWas) {
  struct Case {
    std::string_view what;
    // Runs before the marks are taken, so the spoiled world is the baseline for "nothing changed".
    // The case that queues the id itself would otherwise look like a change made by the death.
    std::function<void(PowerUpWorld&)> spoil;
    K kind;
  };
  const Case cases[] = {
      {"another type", [](PowerUpWorld& p) { p.power_up().entity_type = 62; }, K::UnsupportedEntityType},
      {"remote bit unknown", [](PowerUpWorld& p) { p.power_up().state_flags.known_mask &= ~0x80000000u; },
       K::RemoteOwnershipUnresolved},
      {"a fourth spawn", [](PowerUpWorld& p) { p.power_up().authored_spawn_index = 35; }, K::UnauthenticatedSpawn},
      {"not a fresh game", [](PowerUpWorld& p) { p.w.manager.fresh_level_one_construction = false; },
       K::NotFreshNewGameFirstWorld},
      {"already queued elsewhere",
       [](PowerUpWorld& p) { p.w.manager.actor_terminal_queue.push_back(POWER_UP_ID); }, K::DeferredDestroyCustody},
      {"moved", [](PowerUpWorld& p) { p.power_up().position = entity::EntityPosition({10.0f, -2.0f, 88.0f}); },
       K::CapturedSpawnStateMismatch},
      {"turned", [](PowerUpWorld& p) { p.power_up().heading = 1.0f; }, K::CapturedSpawnStateMismatch},
      {"another state word", [](PowerUpWorld& p) { p.power_up().state_flags.value ^= 0x8; },
       K::CapturedSpawnStateMismatch},
      {"another model", [](PowerUpWorld& p) { p.power_up().active_model = 83; }, K::ActiveModelMismatch},
      {"another blast model word", [](PowerUpWorld& p) { p.request.model_word = 75; }, K::ActiveModelMismatch},
      {"hurt", [](PowerUpWorld& p) { p.power_up().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(1); },
       K::TypeMetadataMismatch},
      {"no context", [](PowerUpWorld& p) {
         // Known to be empty, which is refused as absent; the test does not use an unknown context
         // here.
         p.power_up().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             std::nullopt);
       },
       K::CurrentBehaviorContextAbsent},
      {"another sound", [](PowerUpWorld& p) { p.power_up().constructor_sound->constructor_sound_kind = 45; },
       K::ConstructorSoundAttachmentStateMismatch},
      {"owner word unknown", [](PowerUpWorld& p) { p.power_up().logical_owner.reset(); }, K::LogicalOwnerUnresolved},
      {"asked for another owner", [](PowerUpWorld& p) { p.request.owner_id = 7; }, K::LogicalOwnerMismatch},
      {"a network session", [](PowerUpWorld& p) { p.request.session = 1; }, K::NetworkSessionUnsupported},
      {"another sea", [](PowerUpWorld& p) { p.request.sea_level = SEA + 1; }, K::SeaLevelMismatch},
      {"no sea asked", [](PowerUpWorld& p) { p.request.sea_tag = 0; }, K::SeaLevelMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PowerUpWorld p;
    c.spoil(p);
    const auto mark = p.w.store_mark();
    const std::uint32_t state = p.power_up().state_flags.value;
    const auto queued = p.w.manager.actor_terminal_queue;
    const std::size_t rings = p.w.world_fx.exploding_rings.size();
    const auto health = p.power_up().health_state;
    const auto died = p.die();
    // Stops the case at once if the death succeeded, because the next line reads the error.
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().kind, c.kind) << debug_text(died.error());
    EXPECT_EQ(p.w.store_mark(), mark);
    EXPECT_EQ(p.power_up().state_flags.value, state);
    EXPECT_EQ(p.power_up().health_state, health);
    // No case takes the sound away, so it must still be attached; a successful death would have
    // let it go.
    EXPECT_TRUE(p.power_up().constructor_sound);
    EXPECT_EQ(p.w.manager.actor_terminal_queue, queued);
    EXPECT_EQ(p.w.world_fx.exploding_rings.size(), rings);
  }
}

// The abort's dispatch gives each authored power-up its death, the request
// made from its own spawn (the second wears model 75): it explodes for
// itself, leaves a ring, counted among the rings, and goes. Without the
// abort's effects or the player's hull the blast has nowhere to land: the
// dispatch refuses and nothing changes.
TEST(MainBaseAbortType61Death, TheAbortsDispatchExplodesEachAuthoredPowerUp) {
  namespace mbp = main_base_abort_production;
  for (const std::uint64_t kind : {32u, 33u, 34u}) {
    SCOPED_TRACE(kind);
    PowerUpWorld p(kind);
    PowerUpDispatch dispatch(p);
    const mbp::MainBaseAbortCounters& counters = dispatch.counters;
    // A copy and not a reference, so that it keeps the old state for whole-entity comparison after
    // the calls.
    const Entity before = p.power_up();
    const std::size_t size = p.w.manager.entities().size();
    // Withholds one thing at a time: first the effects with a hull given, then the hull with
    // effects given. The casts give both pairs the same type, which the braced list needs.
    for (const auto& [effects, hull] : {std::pair{static_cast<mbp::MainBaseAbortWorldEffects*>(nullptr), &p.hull},
                                        std::pair{&p.effects, static_cast<player_hit::PlayerHullState*>(nullptr)}}) {
      const auto refused = dispatch(effects, hull);
      const auto* failure = std::get_if<mbp::DispatchFailure>(&refused);
      ASSERT_NE(failure, nullptr);
      ASSERT_TRUE(failure->block);
      EXPECT_EQ(failure->block->reason, mbp::MainBaseAbortActorCallbackBlock::Type61);
      EXPECT_EQ(p.power_up(), before);
      EXPECT_EQ(p.w.manager.entities().size(), size);
      // The counters must stay at zero as well, or the abort would allow for a ring that was never
      // born.
      EXPECT_EQ(counters, mbp::MainBaseAbortCounters{});
    }
    // Uses the same dispatch object that has just refused twice, which shows that the refusals
    // left nothing behind to hinder a real death.
    const auto died = dispatch(&p.effects, &p.hull);
    const auto* done = std::get_if<mbp::Ok>(&died);
    // The message is evaluated only when the check fails. On success the variant holds `Ok`, and
    // this `std::get` would throw.
    ASSERT_NE(done, nullptr) << std::get<mbp::DispatchFailure>(died).debug();
    EXPECT_EQ(done->action_code, 34);
    EXPECT_TRUE(done->still_present) << "gone at the frame's end";
    EXPECT_EQ(p.power_up().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
    EXPECT_EQ(p.w.manager.entities().size(), size + 1) << "the ring";
    // One type-60 entity more, the ring, and every other counter still at its default.
    EXPECT_EQ(counters, (mbp::MainBaseAbortCounters{.type60_increase = 1}));

    // Asked again, it is dying already: nothing more, and no second ring counted.
    const Entity dying = p.power_up();
    // The power-up now has its 0x4000 bit set, so the death takes the early finish and the
    // dispatch still answers `Ok`.
    const auto again = dispatch(&p.effects, &p.hull);
    ASSERT_TRUE(std::holds_alternative<mbp::Ok>(again)) << std::get<mbp::DispatchFailure>(again).debug();
    EXPECT_EQ(p.power_up(), dying);
    EXPECT_EQ(counters, (mbp::MainBaseAbortCounters{.type60_increase = 1}));
  }
}

// A power-up the level published keeps its record: a blast may reach it
// while nobody drives it, and the abort binds it to its callback, where the
// class-49 standard death takes it (here none runs: the route says so and
// nothing changes). A record that does not name it fails the callback's
// lease check; without a record, a blast is refused as before, and the
// abort gives it the power-up's own death.
TEST(MainBaseAbortType61Death, APublishedPowerUpIsBoundToItsCallbackAndOpenToBlasts) {
  namespace mbp = main_base_abort_production;
  PowerUpWorld p(32);
  p.power_up().power_up_kind = 60;
  // The record agrees with itself: the stamp is the store's present lease for the power-up and the
  // entity id is its own. The later steps break the id and then drop the record.
  p.power_up().power_up_record = entity::PowerUpRecord{.state = entity::PowerUpRecord::PLACED_BY_LEVEL,
                                                       .spawn_index = 32,
                                                       .stamp = p.handle(),
                                                       .entity_id = POWER_UP_ID,
                                                       .source_allocation = 0,
                                                       .source_id = 0,
                                                       .source_type = 0,
                                                       .payload_word = 0,
                                                       .position_raw = 0};
  PowerUpDispatch abort(p);
  const auto dispatch = [&] { return abort(&p.effects, &p.hull); };
  const mbp::MainBaseAbortCounters& counters = abort.counters;
  auto& scheduler = abort.scheduler;
  // Gives a text for every outcome, so an unexpected success shows up as "no block" in a failed
  // comparison.
  const auto block_of = [](const mbp::MainBaseAbortDispatch& d) -> std::string {
    const auto* failure = std::get_if<mbp::DispatchFailure>(&d);
    return failure != nullptr && failure->block ? failure->block->debug() : "no block";
  };

  // The answer follows the record: true while it names this entity, false once it names 41, and
  // false when there is none.
  EXPECT_TRUE(mbp::sched::prepare_intro2_radial_actor_mutation(scheduler.owners, p.w.manager, POWER_UP_ID));
  const Entity before = p.power_up();
  EXPECT_EQ(block_of(dispatch()), "Native(GunTurret): the class-49 standard death does not run in the abort");
  EXPECT_EQ(p.power_up(), before);
  EXPECT_EQ(counters, mbp::MainBaseAbortCounters{});

  // Only the id is wrong, 41 for 40, while the stamp still fits, so the lease check has to look at
  // both.
  p.power_up().power_up_record->entity_id = POWER_UP_ID + 1;
  EXPECT_EQ(block_of(dispatch()), "Native(ActorLeaseMismatch): actor lease");
  EXPECT_FALSE(mbp::sched::prepare_intro2_radial_actor_mutation(scheduler.owners, p.w.manager, POWER_UP_ID));

  // With the record gone the power-up is an ordinary authored one again and takes the same route
  // as in the dispatch test above.
  p.power_up().power_up_record.reset();
  EXPECT_FALSE(mbp::sched::prepare_intro2_radial_actor_mutation(scheduler.owners, p.w.manager, POWER_UP_ID));
  const auto died = dispatch();
  ASSERT_TRUE(std::holds_alternative<mbp::Ok>(died)) << block_of(died);
  EXPECT_EQ(std::get<mbp::Ok>(died).action_code, 34) << "the power-up's own death";
}

// A class-63 death leaves a power-up born published: it carries its
// carrier's payload and keeps the record of its drop (who dropped it, of
// which type, what it carried and where), under the store's lease, so that
// it is an explosion source in its turn.
TEST(DroppedPowerUp, CarriesItsCarriersPayloadAndTheRecordOfItsDrop) {
  namespace sched = specialized_actor_task_production;
  PowerUpWorld p(32);
  // Fixes the id of the next birth so that the test can find the newborn by number; 100 is clear
  // of the power-up's 40 and the carrier's 41.
  p.w.manager.next_entity_id = 100;
  constexpr std::uint32_t CARRIER = 41;
  Entity& carrier = p.w.add_actor(CARRIER, 128);
  carrier.position = p.power_up().position;
  carrier.power_up_payload_flag = 1;
  carrier.power_up_payload_word = 0x0305;
  // Read before the birth, since the record must tell where the carrier stood when it dropped the
  // power-up.
  const std::uint64_t at = carrier.position_raw() & 0xFFFF'FFFF'FFFFull;
  static_damage::StaticDamageScheduler statics;
  sched::SpecializedActorTaskScheduler scheduler;
  // The frame is built over `statics` and `scheduler`, so both are declared before it and outlive
  // it. Only its power-up birth service is called here; the rest of the death does not run.
  class49_terminal::Class49TerminalFrame frame{
      .pending_calls = {},
      .store = p.w.manager,
      .cache = p.w.cache,
      .world_fx = p.w.world_fx,
      .static_damage = statics,
      .time = 0,
      .form = class49_terminal::Class49PlayingForm{scheduler, sched::shipped_family_table(), nullptr, {}},
      .services = class49_terminal::shipped_class49_death_services(),
      .families = class49_death::shipped_explosion_source_families()};
  class49_death::Class49TerminalReceipt receipt;
  // The receipt names the carrier by id and by lease; the same two values must come back in the
  // record as `source_id` and `source_allocation`.
  receipt.entity_id = CARRIER;
  receipt.allocation_identity = p.w.manager.actor_lease(CARRIER);
  receipt.profile = {class49_death::SourceKind::Type16AutoPilot, 1};
  // An empty result means that nothing stopped the birth.
  ASSERT_EQ(frame.services.birth_class63_power_up(frame, receipt), std::nullopt);

  const Entity* born = p.w.manager.find_entity(100);
  ASSERT_NE(born, nullptr);
  EXPECT_EQ(born->entity_type, POWER_UP);
  EXPECT_EQ(born->power_up_payload_flag, 1);
  EXPECT_EQ(born->power_up_payload_word, 0x0305u);
  // Two leases must not be confused here: `stamp` is the newborn's own and `source_allocation` is
  // the carrier's. The spawn index is empty because no level placement stands behind a drop.
  const entity::PowerUpRecord dropped{.state = entity::PowerUpRecord::DROPPED,
                                      .spawn_index = std::nullopt,
                                      .stamp = p.w.manager.actor_lease(100),
                                      .entity_id = 100,
                                      .source_allocation = p.w.manager.actor_lease(CARRIER),
                                      .source_id = CARRIER,
                                      .source_type = 128,
                                      .payload_word = 0x0305,
                                      .position_raw = at};
  EXPECT_EQ(born->power_up_record, dropped);
  EXPECT_TRUE(native_type61::allocation_authenticates(p.w.manager, 100));
  // The newborn is a source of its own kind, `PowerUp`, and does not take over the kind given in
  // the carrier's receipt.
  EXPECT_EQ(class49_death::source_profile(p.w.manager, *born),
            (class49_death::NativeExplosionSourceProfile{class49_death::SourceKind::PowerUp, 0}));
}

constexpr std::uint32_t FACTORY_ID = 50;
// The factory's block and the pickup's recorded birth must both hold this value; a case below
// changes the block to 0x78 and loses the proof of birth.
constexpr std::uint64_t FACTORY_ALLOCATION = 0x77;

// A factory's pickup in any world: the first authored power-up's body and
// state, but born of the type-66 factory `FACTORY_ID` (no spawn record), its
// birth recorded on it and its owner link made to that factory.
struct FactoryPowerUpWorld : PowerUpWorld {
  // The base constructor first builds the full body of spawn 32, which has the model and state a
  // factory's pickup is born with. Only the proof of where it came from is replaced here.
  FactoryPowerUpWorld() : PowerUpWorld(32) {
    // Cleared to show that a factory birth does not depend on the fresh first world, as an
    // authored spawn does.
    w.manager.fresh_level_one_construction = false;
    Entity& factory = w.add_actor(FACTORY_ID, 66);
    factory.factory_block.emplace();
    factory.factory_block->live_owner_allocation_identity = FACTORY_ALLOCATION;
    Entity& e = power_up();
    // Kind 0 and index 0 give up the claim to a spawn record, so the origin must come from the
    // birth recorded below.
    e.creation_kind = 0;
    e.authored_spawn_index = 0;
    // `position_xy` packs two words: 0xFE008D00 holds 0x8D00 in its low half and 0xFE00 in its
    // high half. With 0x5800 for the third, that is the place of spawn 32.
    e.factory_pickup_origin = entity::FactoryPickupOrigin{
        .descriptor = {.output_type = POWER_UP, .position_xy = 0xFE008D00, .position_z = 0x5800},
        .factory = {.entity_id = FACTORY_ID, .allocation_identity = FACTORY_ALLOCATION, .state_version = 3},
        .draw_word = 9};
    // The link must name the same factory as the recorded birth; linking it to 51, or not at all,
    // breaks the proof.
    e.owner_link = {entity::OwnerLink::LINKED, FACTORY_ID};
  }
  Entity& factory() { return *w.manager.find_entity(FACTORY_ID); }
};

// A factory's pickup carries its birth as its origin: the factory's model
// and blast word, the state a pickup is born in; it explodes like the
// authored ones, for itself, in a world that is no fresh first world, and
// the abort's visit count allows for its ring.
TEST(MainBaseAbortType61Death, AFactorysPickupExplodesForItselfWhileItsFactoryStands) {
  FactoryPowerUpWorld p;
  const auto origin = main_base_type61_construction_origin(p.power_up());
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->spawn_kind, 0u);
  EXPECT_EQ(origin->slot_model, 82);
  EXPECT_EQ(origin->model_word, 128);
  // The origin keeps the whole birth it was made from, where the origin of an authored spawn is
  // told by its spawn kind; here that kind is 0.
  EXPECT_EQ(origin->captured, p.power_up().factory_pickup_origin);
  // Asked before the death, while pickup, link and factory all still agree.
  EXPECT_TRUE(factory_born_power_up_holds(p.w.manager, p.power_up()));

  const std::size_t before = p.w.manager.entities().size();
  const auto died = p.die();
  ASSERT_TRUE(died) << debug_text(died.error());
  EXPECT_EQ(died->record.kind, 4);
  EXPECT_EQ(died->record.owner, (MainBaseType61LogicalOwner{POWER_UP_ID, POWER_UP}));
  EXPECT_EQ(p.power_up().health_state, entity::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_EQ(p.w.manager.entities().size(), before + 1) << "the ring";
  EXPECT_EQ(p.factory().live, 1) << "the factory stands";
}

// Each way a pickup's birth no longer holds refuses its death with the
// factory-birth provenance, and changes nothing; the visit count then makes
// no allowance for it.
TEST(MainBaseAbortType61Death, APickupWhoseBirthNoLongerHoldsRefusesItsProvenance) {
  struct Case {
    std::string_view what;
    std::function<void(FactoryPowerUpWorld&)> spoil;
    // False where the tie between pickup and factory is broken, true where only the pickup's own
    // state has changed. It is then still the factory's pickup, but its death is refused all the
    // same.
    bool counted;  // the visit count still allows for it
  };
  const Case cases[] = {
      {"never linked", [](FactoryPowerUpWorld& p) { p.power_up().owner_link = {entity::OwnerLink::UNLINKED, 0}; },
       false},
      {"linked to another", [](FactoryPowerUpWorld& p) { p.power_up().owner_link.owner_id = 51; }, false},
      {"not born a power-up", [](FactoryPowerUpWorld& p) { p.power_up().factory_pickup_origin->descriptor.output_type = 8; },
       false},
      {"the factory under another allocation",
       [](FactoryPowerUpWorld& p) { p.factory().factory_block->live_owner_allocation_identity = 0x78; }, false},
      {"the factory not a factory", [](FactoryPowerUpWorld& p) { p.factory().entity_type = 9; }, false},
      {"the factory's id twice", [](FactoryPowerUpWorld& p) { p.w.add_actor(FACTORY_ID, 66); }, false},
      {"the factory without production", [](FactoryPowerUpWorld& p) { p.factory().factory_block.reset(); }, false},
      {"turned", [](FactoryPowerUpWorld& p) { p.power_up().heading = 1.0f; }, true},
      {"hurt before", [](FactoryPowerUpWorld& p) {
         // Health stays as it was; a shield of 5 where a newborn pickup has 0 is enough for the
         // refusal.
         p.power_up().shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(5);
       },
       true},
      {"another state word", [](FactoryPowerUpWorld& p) { p.power_up().state_flags.value ^= 0x8; }, true},
      {"a state bit unknown", [](FactoryPowerUpWorld& p) { p.power_up().state_flags.known_mask &= ~0x8u; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FactoryPowerUpWorld p;
    c.spoil(p);
    // The visit count asks less than the death does: a turned pickup passes here and is still
    // refused below.
    EXPECT_EQ(factory_born_power_up_holds(p.w.manager, p.power_up()), c.counted);
    const Entity before = p.power_up();
    const std::size_t size = p.w.manager.entities().size();
    const auto died = p.die();
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().kind, K::FactoryBirthProvenanceMismatch) << debug_text(died.error());
    EXPECT_EQ(p.power_up(), before);
    EXPECT_EQ(p.w.manager.entities().size(), size);
  }
  // A power-up the level placed on another record is no factory's pickup,
  // even with a pickup's birth on it.
  FactoryPowerUpWorld authored;
  // Kind 1 claims a level placement, and 35 is not an authored index, so neither proof fits. The
  // leftover birth cannot rescue it, but it does decide which refusal is given.
  authored.power_up().creation_kind = 1;
  authored.power_up().authored_spawn_index = 35;
  EXPECT_FALSE(factory_born_power_up_holds(authored.w.manager, authored.power_up()));
  const auto died = authored.die();
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().kind, K::FactoryBirthProvenanceMismatch);
  // Without any origin the spawn is unauthenticated, as before.
  FactoryPowerUpWorld bare;
  // With the birth removed as well there is no provenance left to doubt, so the refusal changes to
  // `UnauthenticatedSpawn`.
  bare.power_up().factory_pickup_origin.reset();
  const auto unknown = bare.die();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, K::UnauthenticatedSpawn);
}

}  // namespace
}  // namespace qel_game::type61_abort_live::type61_power_up_abort_test
