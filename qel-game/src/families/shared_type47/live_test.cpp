/*
 * Tests how gunner runtimes are built, recognised, stamped and drained, using gunners assembled by
 * hand. The fixtures produce an entity whose record, runtime, models and anchor agree, and the
 * table cases then alter a fresh copy and state the expected verdict. Tests that need a store
 * append such gunners to it and afterwards reach the stored ones through their ids. Several
 * numbers, such as the cohort byte and the spawn index, are repeated between fixture and record
 * and must change together.
 */
#include "qel_game/families/shared_type47/live.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_game/families/shared_type47/drain.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_type47 {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = OrdinaryType47LiveError::Kind;
namespace ecs = entity_collision_state;
namespace eb = entity_behavior;

// The drain test spells this id out in its expected stderr text, so a change here needs one there.
constexpr std::uint32_t GUNNER = 30;
// Packed from the low end as x 0x2800, y 0x0100 and z 0x3000, which makes 0x3000'0100'2800.
constexpr std::uint64_t ANCHOR = 0x2800 | std::uint64_t{0x0100} << 16 | std::uint64_t{0x3000} << 32;

ecs::EntityTypeRuntimeMetadata metadata_with(const Type47AimParameters& parameters) {
  ecs::EntityTypeRuntimeMetadata m;
  // Goes through the packing function, so each runtime built from this metadata also exercises the
  // round trip from parameters to words and back.
  m.projectile_emitter = ecs::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(
      emitter_descriptor(parameters));
  return m;
}

OrdinaryType47AimAndFireRuntime runtime(const Type47AimParameters& set = TYPE47_AIM_PARAMETERS) {
  // Cohort byte 9 is the one authored_gunner writes into its record; the cohort check compares the
  // two.
  auto built = from_authenticated_native_metadata(metadata_with(set), 9);
  EXPECT_TRUE(built);
  return *built;
}

// The defaults fit a type-47 gunner. A shot for type 71 must be given both method 24 and that
// type's launch speed, since stamping and drain compare both with the gunner's set.
Type47QueuedShot queued(std::uint32_t id, std::uint32_t method = 30, std::uint16_t speed = TYPE47_LAUNCH_SPEED) {
  Type47QueuedShot shot;
  shot.request.speed = speed;
  // Source and owner are checked separately, so both must name the gunner for the shot to be
  // accepted.
  shot.request.source_id = shot.request.owner_id = id;
  shot.request.method = method;
  // The direction has no x part, which lets the drain test tell shots apart by the x they leave
  // from.
  shot.request.direction = {0, 0, 0x7FFFFFFF};
  return shot;
}

// An authored gunner as its publication leaves it, with its record.
Entity authored_gunner(bool variant = false) {
  Entity e;
  e.id = GUNNER;
  e.entity_type = variant ? 71 : 47;
  e.authored_spawn_index = 4;
  // Holds just the gunner bit that authentication tests.
  e.capability_flags = 8;
  const std::uint16_t model = variant ? TYPE71_MODEL : TYPE47_MODEL;
  e.model_slots = {model, model, model, model};
  e.active_model = model;
  // Kind 0 and the same raw position as in the record are both needed for authentication.
  e.type47_anchor = Type47ImmutableAnchor{0, ANCHOR};
  // The allocation stamp is not filled in here, because it depends on the store; tests that use
  // one set it from the store's lease.
  NativeType47Construction record;
  for (auto& slot : record.model_slots) slot = model;
  record.entity_id = GUNNER;
  record.spawn_index = 4;
  record.anchor_raw = ANCHOR;
  record.variant = variant;
  record.cohort = 9;
  e.native_type47_construction = record;
  // A default context is enough for the cohort checks, which ask only that one is installed. The
  // graph tests need a real class and style and put them in through with_context.
  e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(eb::BehaviorContextRuntime{});
  e.sub_d_allocation = entity::SubDAllocation{};
  e.type47_aim = runtime(variant ? TYPE71_AIM_PARAMETERS : TYPE47_AIM_PARAMETERS);
  return e;
}

// The opening world's gunner of spawn 7, its runtime of cohort 7.
Entity opening_gunner() {
  Entity e = authored_gunner();
  // With the record gone, the spawn index decides the cohort, and it must equal the runtime's
  // cohort byte; hence 7 in both places below.
  e.native_type47_construction.reset();
  e.authored_spawn_index = 7;
  e.type47_aim = from_authenticated_intro2_metadata(metadata_with(TYPE47_AIM_PARAMETERS), 7);
  return e;
}

// The runtime is built only from the two parameter sets, the opening world's
// only from type 47's; whatever differs keeps it from being built.
TEST(Type47AimRuntime, IsBuiltOnlyFromTheAcceptedParameterSets) {
  // Changes one field of an otherwise accepted set, so a refusal can come only from that field.
  const auto other = [](auto change) {
    Type47AimParameters p = TYPE47_AIM_PARAMETERS;
    change(p);
    return p;
  };
  struct Case {
    std::string name;
    Type47AimParameters parameters;
    bool native;
    bool intro2;
  };
  const std::vector<Case> cases = {
      {"type 47's", TYPE47_AIM_PARAMETERS, true, true},
      {"type 71's", TYPE71_AIM_PARAMETERS, true, false},
      {"another fire sound", other([](auto& p) { p.fire_sound = 71; }), false, false},
      {"muzzle 1 present", other([](auto& p) { p.muzzle_references[1] = 151; }), false, false},
      {"a reserved word", other([](auto& p) { p.reserved = 1; }), false, false},
      {"type 71's method on type 47's set", other([](auto& p) { p.method = 24; }), false, false},
  };
  for (const Case& c : cases) {
    const auto m = metadata_with(c.parameters);
    // The builders store the cohort byte as given, so 3 here and 6 below need not match any
    // gunner.
    const auto native = from_authenticated_native_metadata(m, 3);
    EXPECT_EQ(native.has_value(), c.native) << c.name;
    EXPECT_EQ(from_authenticated_intro2_metadata(m, 6).has_value(), c.intro2) << c.name;
    if (native) {
      EXPECT_EQ(native->method, c.parameters.method) << c.name;
      EXPECT_EQ(native->fire_sound, c.parameters.fire_sound) << c.name;
      // Written as a number and not through the enum, so renumbering the cohorts shows up here.
      EXPECT_EQ(native->shape, 2) << c.name;
      EXPECT_EQ(native->cohort, 3) << c.name;
      EXPECT_TRUE(is_exact_runtime_shape(*native)) << c.name;
    }
  }
  // Refused while the descriptor is being read, before any parameters are compared.
  EXPECT_FALSE(from_authenticated_native_metadata(ecs::EntityTypeRuntimeMetadata{}, 3)) << "no descriptor";
}

// Each fixed word of the runtime is checked; the cadence, the queue and the
// cohort bytes are not.
TEST(Type47AimRuntime, ShapeChecksEveryFixedWord) {
  struct Case {
    std::string name;
    std::function<void(OrdinaryType47AimAndFireRuntime&)> change;
    bool exact;
  };
  // The queued shot added in one case has a wrong method and speed on purpose. The shape check
  // does not look inside the queue; stamping and drain judge the shots one by one.
  const std::vector<Case> cases = {
      {"a flag byte listed 0 set", [](auto& r) { r.flags[5] = 1; }, false},
      {"a flag byte listed 1 cleared", [](auto& r) { r.flags[9] = 0; }, false},
      {"a flag byte listed 1 of another value", [](auto& r) { r.flags[0] = 7; }, true},
      {"the method word", [](auto& r) { r.method = 24; }, false},
      {"the sound word", [](auto& r) { r.fire_sound = 105; }, false},
      {"a reserved word", [](auto& r) { r.reserved[2] = 1; }, false},
      {"an optional slot", [](auto& r) { r.optional_slots[1] = 0; }, false},
      {"the spread", [](auto& r) { r.parameters.spread = 101; }, false},
      {"the cadence", [](auto& r) { r.cadence = -5000; }, true},
      {"a queued shot", [](auto& r) { r.queued_shots.push_back(queued(GUNNER, 1, 1)); }, true},
      {"the shape and cohort bytes", [](auto& r) { r.shape = 0, r.cohort = 44; }, true},
  };
  for (const Case& c : cases) {
    // A fresh runtime for each case keeps one change from hiding behind another.
    auto r = runtime();
    c.change(r);
    EXPECT_EQ(is_exact_runtime_shape(r), c.exact) << c.name;
  }
  auto r = runtime();
  EXPECT_TRUE(authenticates_native_cohort(r, 9));
  EXPECT_FALSE(authenticates_native_cohort(r, 8)) << "another cohort byte";
  EXPECT_FALSE(authenticates_intro2_cohort(r, 9)) << "a native shape";
  // Added to a runtime that has just passed with the same cohort byte, so the attachment alone
  // causes the refusal.
  r.ordinary = OrdinaryType47Attachment{13, 0};
  EXPECT_FALSE(authenticates_native_cohort(r, 9)) << "an ordinary attachment";
}

// Stamping a drawn muzzle: only muzzle 0 exists, its reference is 150, and
// the packed origin must agree with the separate words; every queued shot
// must be of the gunner's set, and each stamping stamps them all again.
TEST(Type47AimRuntime, StampsTheDrawnMuzzleOnEveryQueuedShot) {
  // Unpacks to x 0x2800 and y 0x0123, the values the separate words must repeat.
  const std::uint32_t xy = 0x0123'2800;
  const std::uint16_t z = 0x3004;
  struct Case {
    std::string name;
    Type47OriginRequest request;
    std::expected<std::uint64_t, OrdinaryType47LiveError> expected;
  };
  Type47OriginRequest split = origin_request(0, 150, xy, z);
  // The packed word still says 0x0123, so only the agreement between the two forms is broken.
  split.y = 0x0124;
  // The two muzzle cases fail for different reasons: muzzle 1 lies within the reference array but
  // its reference is zero, while muzzle 2 lies beyond the array and must be refused before it is
  // used as an index.
  const std::vector<Case> cases = {
      {"muzzle 0", origin_request(0, 150, xy, z), 2},
      {"muzzle 1", origin_request(1, 0, xy, z), std::unexpected(OrdinaryType47LiveError{Kind::DrawEmitterOriginContractMismatch})},
      {"muzzle 2", origin_request(2, 150, xy, z), std::unexpected(OrdinaryType47LiveError{Kind::DrawEmitterOriginContractMismatch})},
      {"another reference", origin_request(0, 151, xy, z), std::unexpected(OrdinaryType47LiveError{Kind::DrawEmitterOriginContractMismatch})},
      {"separate and packed words apart", split, std::unexpected(OrdinaryType47LiveError{Kind::DrawEmitterOriginContractMismatch})},
  };
  for (const Case& c : cases) {
    auto r = runtime();
    r.queued_shots = {queued(GUNNER), queued(GUNNER)};
    EXPECT_EQ(stamp_draw_emitter_origin(r, GUNNER, c.request), c.expected) << c.name;
    if (c.expected) {
      for (const auto& shot : r.queued_shots) {
        EXPECT_EQ(shot.origin_stamped, 1) << c.name;
        EXPECT_EQ(shot.origin_xy, xy) << c.name;
        EXPECT_EQ(shot.origin_z, z) << c.name;
      }
      // The second call returns 2 again, which shows that shots already stamped are not skipped.
      EXPECT_EQ(stamp_draw_emitter_origin(r, GUNNER, c.request), c.expected) << c.name << ", again";
    } else {
      EXPECT_EQ(r.queued_shots[0].origin_stamped, 0) << c.name;
    }
  }

  // A shot of type 47's speed in a type-71 gunner's queue, and one of
  // another shooter: the first such is named by its index, nothing stamped.
  auto variant = runtime(TYPE71_AIM_PARAMETERS);
  // The first shot is right and the second is not, so the expected index is 1.
  variant.queued_shots = {queued(GUNNER, 24, TYPE71_LAUNCH_SPEED), queued(GUNNER, 24, TYPE47_LAUNCH_SPEED)};
  EXPECT_EQ(stamp_draw_emitter_origin(variant, GUNNER, origin_request(0, 150, xy, z)),
            std::unexpected(OrdinaryType47LiveError{Kind::MalformedTransientRequest, 1}));
  // The valid first shot stays unstamped, which shows that the queue is checked to its end before
  // anything is written.
  EXPECT_EQ(variant.queued_shots[0].origin_stamped, 0);
  auto foreign = runtime();
  foreign.queued_shots = {queued(GUNNER + 1)};
  EXPECT_EQ(stamp_draw_emitter_origin(foreign, GUNNER, origin_request(0, 150, xy, z)),
            std::unexpected(OrdinaryType47LiveError{Kind::MalformedTransientRequest, 0}));
  auto broken = runtime();
  // The request itself is valid; the runtime's shape is refused before the request is examined.
  broken.flags[6] = 1;
  EXPECT_EQ(stamp_draw_emitter_origin(broken, GUNNER, origin_request(0, 150, xy, z)),
            std::unexpected(OrdinaryType47LiveError{Kind::AimAndFireRuntimeContractMismatch}));
  // One kind of each sort: the first carries a value and prints it, the second prints its name
  // alone.
  EXPECT_EQ(debug_text({Kind::MalformedTransientRequest, 1}), "MalformedTransientRequest(1)");
  EXPECT_EQ(debug_text({Kind::DrawEmitterOriginContractMismatch, 0}), "DrawEmitterOriginContractMismatch");
}

// The record describes its gunner only while every field it names still
// holds on the live entity.
TEST(NativeType47Construction, AuthenticatesOnlyTheEntityItWasWrittenFor) {
  struct Case {
    std::string name;
    std::function<void(Entity&)> change;
    bool authentic;
  };
  // The unchanged gunner comes first as a control: without it, a fixture that never authenticated
  // would let every refusal below pass.
  const std::vector<Case> cases = {
      {"as published", [](Entity&) {}, true},
      {"not live", [](Entity& e) { e.live = 0; }, false},
      {"another type", [](Entity& e) { e.entity_type = 71; }, false},
      {"another id", [](Entity& e) { e.id = GUNNER + 1; }, false},
      {"another spawn index", [](Entity& e) { e.authored_spawn_index = 5; }, false},
      {"a model slot emptied", [](Entity& e) { e.model_slots[2].reset(); }, false},
      {"a model slot of another model", [](Entity& e) { e.model_slots[3] = 303; }, false},
      {"no gunner kind", [](Entity& e) { e.capability_flags = 1; }, false},
      {"no fixed anchor", [](Entity& e) { e.type47_anchor->kind = 1; }, false},
      {"the anchor moved", [](Entity& e) { e.type47_anchor->raw = ANCHOR + 1; }, false},
      {"the anchor unknown", [](Entity& e) { e.type47_anchor.reset(); }, false},
      {"the record's models not the gunner's",
       [](Entity& e) {
         // Record and entity are changed together so that they agree with each other. What must
         // fail is their disagreement with the model of the gunner's type.
         for (auto& s : e.native_type47_construction->model_slots) s = 303;
         e.model_slots = {303, 303, 303, 303};
       },
       false},
  };
  for (const Case& c : cases) {
    Entity e = authored_gunner();
    c.change(e);
    EXPECT_EQ(entity_authenticates(*e.native_type47_construction, e), c.authentic) << c.name;
  }
  // The record's variant flag switches both the expected type and the expected model, so the same
  // check serves type 71.
  Entity variant = authored_gunner(true);
  EXPECT_TRUE(entity_authenticates(*variant.native_type47_construction, variant)) << "the type-71 variant";
}

// The store's allocation check, the opening-world and authored cohorts and
// the ordinary gunners of spawns 11 to 13.
TEST(Type47Cohorts, AreToldApartByRecordSpawnAndRuntime) {
  entity::EntityManager store;
  store.lease_high_word = 5;
  Entity authored = authored_gunner();
  // Taken after the high word is set, so that it is the lease the store reports for this id when
  // the check runs.
  authored.native_type47_construction->allocation_stamp = store.actor_lease(GUNNER);
  store.append_live_entity(authored);
  Entity opening = opening_gunner();
  // The store finds entities by id, so the second gunner needs its own. It has no record that
  // would have to repeat it.
  opening.id = GUNNER + 1;
  store.append_live_entity(opening);
  EXPECT_TRUE(type47_manager_allocation_authenticates(store, GUNNER));
  EXPECT_TRUE(type47_manager_allocation_authenticates(store, GUNNER + 1));
  EXPECT_FALSE(type47_manager_allocation_authenticates(store, GUNNER + 2)) << "no such entity";
  // Only the stored gunner's stamp changes, and only above bit 31. Everything else in the record
  // still matches, so the stamp alone explains the refusal.
  store.find_entity(GUNNER)->native_type47_construction->allocation_stamp = store.actor_lease(GUNNER) + (1ULL << 32);
  EXPECT_FALSE(type47_manager_allocation_authenticates(store, GUNNER)) << "an older allocation";

  // The local gunner is asked here, not the stored one. The cohort is read from the entity alone,
  // without the store or its lease.
  EXPECT_EQ(live_type47_cohort(authored), Type47Cohort::Native);
  EXPECT_EQ(live_type47_cohort(opening), Type47Cohort::Intro2);
  EXPECT_TRUE(intro2_type47_cohort_runtime_authenticates(opening));
  EXPECT_TRUE(intro2_type47_cohort_runtime_authenticates(authored));
  struct Case {
    std::string name;
    std::function<void(Entity&)> change;
    Type47Cohort cohort;
  };
  // The gunner moved to spawn 11 or 13 still carries its runtime of cohort 7 and is Ordinary all
  // the same, since type and index suffice there. The cases that stay at spawn 7 fail the
  // opening-world check and, being outside 11 to 13, end as None.
  const std::vector<Case> cases = {
      {"spawn 9", [](Entity& e) { e.authored_spawn_index = 9; }, Type47Cohort::None},
      {"spawn 11", [](Entity& e) { e.authored_spawn_index = 11; }, Type47Cohort::Ordinary},
      {"spawn 13", [](Entity& e) { e.authored_spawn_index = 13; }, Type47Cohort::Ordinary},
      {"spawn 14", [](Entity& e) { e.authored_spawn_index = 14; }, Type47Cohort::None},
      {"no runtime", [](Entity& e) { e.type47_aim.reset(); }, Type47Cohort::None},
      {"a runtime of another cohort byte", [](Entity& e) { e.type47_aim->cohort = 8; }, Type47Cohort::None},
      {"no steering", [](Entity& e) { e.sub_d_allocation.reset(); }, Type47Cohort::None},
      {"no behaviour context",
       [](Entity& e) { e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(std::nullopt); },
       Type47Cohort::None},
      {"the active model dropped", [](Entity& e) { e.active_model.reset(); }, Type47Cohort::None},
  };
  for (const Case& c : cases) {
    Entity e = opening_gunner();
    c.change(e);
    EXPECT_EQ(live_type47_cohort(e), c.cohort) << c.name;
  }
}

// Fills in everything the class and style reader asks for: a descriptor with a program, a known
// auxiliary word and an audited style. Leaving out one of them would make both graph tests answer
// false.
Entity with_context(std::uint32_t class_id) {
  Entity e = authored_gunner();
  eb::BehaviorContextRuntime context;
  context.descriptor = eb::BehaviorDescriptorIdentity::named(*eb::behavior_program(class_id));
  // Only being known matters; the value 0 is not read.
  context.auxiliary_word_at_0x0c = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  // Style 0 is what the guard graph requires, so the same helper serves both graphs.
  context.active_style.style = *eb::audited_behavior_style(static_cast<std::uint8_t>(class_id), 0);
  e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(context);
  return e;
}

// Takes the state by value, so the tests can publish the same wander or guard state into several
// gunners.
void publish(Entity& e, ActorTaskSlot slot, ActorTaskRuntime state) {
  e.actor_tasks.replace_prepared_with_retirement(slot, std::move(state));
}

// The initial graphs: Guard Location holds its acquisition beside the
// wander; Wander Near holds the wander alone, a Secondary slot naming a
// retired task counting as empty.
TEST(Type47Graphs, RecogniseTheInitialGuardAndWander) {
  const auto wander = ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
  const auto guard = ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>();
  Entity guarding = with_context(eb::behavior_class::GUARD_LOCATION);
  publish(guarding, ActorTaskSlot::Secondary, guard);
  publish(guarding, ActorTaskSlot::Primary, wander);
  EXPECT_TRUE(type47_live_graph_is_initial_guard(guarding));
  EXPECT_FALSE(type47_live_graph_is_initial_wander(guarding));
  EXPECT_EQ(task_family(guarding, ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::GuardLocationAcquisition);
  EXPECT_EQ(task_family(guarding, ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::None);

  Entity wandering = with_context(eb::behavior_class::WANDER_NEAR_LOCATION);
  publish(wandering, ActorTaskSlot::Primary, wander);
  EXPECT_TRUE(type47_live_graph_is_initial_wander(wandering));
  EXPECT_FALSE(type47_live_graph_is_initial_guard(wandering));
  // The class and the wander stay as they were; the live Secondary task alone changes the answer.
  publish(wandering, ActorTaskSlot::Secondary, guard);
  EXPECT_FALSE(type47_live_graph_is_initial_wander(wandering)) << "a live acquisition beside it";
  // While its task is visited the slot names a wrapper whose state is held apart.
  const auto id = *wandering.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  // Starts false so that a callback that never ran would fail the test. The answer has to be
  // caught inside the visit, since that is when the wrapper is without its state.
  bool seen = false;
  ASSERT_TRUE(wandering.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, id, [&](ActorTaskRuntime&) {
    seen = type47_live_graph_is_initial_wander(wandering);
    return true;
  }));
  EXPECT_TRUE(seen) << "a wrapper without state";

  Entity unknown = with_context(eb::behavior_class::GUARD_LOCATION);
  publish(unknown, ActorTaskSlot::Primary, wander);
  EXPECT_FALSE(type47_live_graph_is_initial_guard(unknown)) << "no acquisition";
  // With no context installed there is no class to compare, so neither graph can match, whatever
  // the tasks are.
  unknown.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(std::nullopt);
  EXPECT_FALSE(type47_live_graph_is_initial_wander(unknown)) << "no context";
}

// The drain of family 4: a shot leaves from its own stamped origin before the
// stamped muzzle; one of the wrong form is dropped without holding up the
// others; a type-71 gunner holding type 47's set is refused whole.
TEST(Type47ShotDrain, ShotsLeaveFromTheirStampedOrigin) {
  entity::EntityManager store;
  store.lease_high_word = 5;
  Entity e = authored_gunner();
  e.native_type47_construction->allocation_stamp = store.actor_lease(GUNNER);
  e.state_flags = {0, 0xFFFFFFFFu};
  // The gunner, its muzzle and the first shot's own origin have x 0x1000, 0x4000 and 0x8000, so
  // the x of a particle tells which of the three it left from.
  e.set_position_raw(0x1000 | std::uint64_t{0x0200} << 16 | std::uint64_t{0x1000} << 32);
  e.drawn_muzzles[0] = {1, 0x0200'4000, 0x4000};
  Type47QueuedShot own = queued(GUNNER);
  own.origin_stamped = 1;
  own.origin_xy = 0x0200'8000;
  own.origin_z = 0x8000;
  // One shot for each path: the first uses its own stamp, the second has a wrong speed and is
  // dropped as index 1, and the third has no stamp and falls back to the muzzle.
  e.type47_aim->queued_shots = {own, queued(GUNNER, 30, 2999), queued(GUNNER)};
  store.append_live_entity(e);
  world_fx::WorldFx fx{};
  intro2_projectiles::DrainContext context;
  // Without this the dropped request would not be named, and the expected stderr text would be
  // missing.
  context.verbose = true;
  testing::internal::CaptureStderr();
  const auto drained = drain_type47_shots(store, fx, context, GUNNER);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Playing entity 30: dropped shot request 1: MalformedTransientRequest(1)\n");
  ASSERT_TRUE(drained) << debug_text(drained.error());
  EXPECT_EQ(*drained, 3u) << "every entry is taken";
  EXPECT_TRUE(store.find_entity(GUNNER)->type47_aim->queued_shots.empty());
  // Two particles against a result of 3: the dropped request is counted as taken but makes none.
  ASSERT_EQ(fx.pool.live_count, 2u);
  std::vector<float> xs;
  for (const auto& p : fx.pool.particles) {
    if (p) xs.push_back(p->position[0]);
  }
  ASSERT_EQ(xs.size(), 2u);
  // Sorted so that the test does not depend on the order in which the pool hands out its places.
  std::sort(xs.begin(), xs.end());
  // Raw 0x4000 is 0x40 in world units and 0x8000 is 0x80, 256 raw steps to the unit. The gunner's
  // own x would be 0x10, well outside the tolerance.
  EXPECT_NEAR(xs[0], 0x40, 2.0f) << "the muzzle's";
  EXPECT_NEAR(xs[1], 0x80, 2.0f) << "its own origin";

  Entity variant = authored_gunner(true);
  variant.id = GUNNER + 1;
  // Without a record the drain goes straight to type and runtime, so the refusal comes from the
  // parameter set. The queue is empty, which also shows that the set is checked before the early
  // return of 0.
  variant.native_type47_construction.reset();
  variant.type47_aim = runtime();
  store.append_live_entity(variant);
  EXPECT_EQ(drain_type47_shots(store, fx, context, GUNNER + 1),
            std::unexpected(OrdinaryType47LiveError{Kind::AimAndFireRuntimeContractMismatch}));
  EXPECT_EQ(drain_type47_shots(store, fx, context, GUNNER + 2),
            std::unexpected(OrdinaryType47LiveError{Kind::SourceEntityMissing}));
  // This gunner's queue was emptied by the first drain, yet the call must still fail: the record
  // is checked before the queue is looked at.
  store.find_entity(GUNNER)->native_type47_construction->allocation_stamp = 0;
  EXPECT_EQ(drain_type47_shots(store, fx, context, GUNNER),
            std::unexpected(OrdinaryType47LiveError{Kind::UncapturedPursuingSpawn}));
}

}  // namespace
}  // namespace qel_game::shared_type47
