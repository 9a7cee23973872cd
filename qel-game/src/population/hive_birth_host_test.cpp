/*
 * Drives construct_hive_child against a small in-memory level and a family-services double that
 * records births, and checks both the answer and what the birth left behind. Refusals are split at
 * the point where a body handle is taken: before it the level's counters must be unchanged, after
 * it they stay moved. The successful cases check ids, handles, steering slots and the birth record
 * handed to the family. Each table row builds its own harness, so no row sees another's ids or
 * handles. The last test calls append_native_worker directly, because a hive request carries no
 * pose or velocity to check.
 */
#include "qel_game/population/hive_birth_host.hpp"

#include <gtest/gtest.h>

#include "testkit/type13_type.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/in_play_world.hpp"

namespace qel_game::entity::hive_birth_host::hive_birth_host_test {
namespace {

using hive_child::HiveRoute;
using BlockKind = HiveNativeBirthBlock::Kind;

// The water bits expected of a birth in this level, where the hive's y of 0x0400 lies far above
// the sea. Tests compare it under the mask 0x600000, so it also says that the pair's other bit is
// clear.
constexpr std::uint32_t ABOVE_SEA = 0x400000;

// A steering descriptor switched on, all values zero.
testkit::CollisionSpec steering_type(std::uint16_t model) {
  // The descriptor's presence is what lets a type pass the steering check. Its zero probes come
  // out as 512 and 256, which the test of two births in one frame relies on.
  return testkit::single_choice_type(model, 12).component('D', std::vector<std::uint8_t>(12, 0));
}

// Ground at 64 raw units, the sea far below; every creature a hive can bear
// has a record, the steering routes with their descriptor. Type 29 rides the
// terrain at a height its model must give, and the host asks no model.
testkit::InPlayWorld hive_world() {
  constexpr std::uint32_t ON_TERRAIN_AT_MODEL_HEIGHT = 0x60;
  std::map<std::uint32_t, testkit::CollisionSpec> blueprints;
  for (std::uint32_t type : {2u, 8u, 18u, 25u, 26u, 38u, 76u, 77u, 79u, 94u}) blueprints[type] = steering_type(280);
  // Type 13 gets a plain record here and its own one right after, so the loop has to run before
  // that assignment or the family record would be overwritten.
  for (std::uint32_t type : {5u, 10u, 13u, 14u, 57u}) blueprints[type] = testkit::single_choice_type(280, 12);
  // The gunners' births check the family's own record.
  blueprints[13] = testkit::type13_collision_type();
  blueprints[29] = testkit::single_choice_type(280, 12).u32_at(192, ON_TERRAIN_AT_MODEL_HEIGHT);
  // With 130 entries the table covers types 0 to 129. A type without a blueprint still has a
  // record, but no steering descriptor, and the refusal case for type 90 is built on that.
  return testkit::InPlayWorld(130, blueprints, testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
}

// The hive's position: x 0x1000, y 0x0400, z 0x2000.
hive_child::HiveChildRequest request_of(std::uint32_t child_type, std::uint8_t flag = 0) {
  // The packed position holds x in its low half and y in its high half, so 0x0400'1000 reads as x
  // 0x1000 and y 0x0400. The z is passed as a field of its own.
  return {child_type, 90, 0x0400'1000, 0x2000, flag};
}

// The host holds references to the world's manager and effects and a pointer to the families, so
// both are declared before it. A copy of the harness would still point into the original, which is
// why tests build it in place.
struct HiveHarness {
  testkit::InPlayWorld world = hive_world();
  FamilyServicesDouble families;
  // A wave flag of false is a switch that is present and off, unlike an empty one, which refuses
  // every birth. The model query is left empty, so no birth learns a model's extent.
  HiveBirthManagerHost host{.births = {},
                            .construction = {.model_query = {},
                                             .terrain = &*world.level().terrain,
                                             .objects = std::nullopt,
                                             .families = &families},
                            .tick = 0,
                            .wave_flag = false,
                            .manager = world.manager,
                            .world_fx = world.world_fx};
};

// Everything a refusal before the stamp must leave as it was.
struct Untouched {
  // The next id is kept beside the entity count because an id taken without an append would move
  // the id alone. In the same way, the two counters show a handle or steering slot spent on a
  // child that was not born.
  std::size_t entities;
  std::uint32_t next_id;
  std::uint16_t allocation_counter;
  std::uint8_t steering_slots;
  std::size_t births;
  friend bool operator==(const Untouched&, const Untouched&) = default;
};
// Reads the store, the world effects and the host's birth list together, so one comparison covers
// everything a refused birth could have moved.
Untouched mark(const HiveHarness& h) {
  return {h.world.manager.entities().size(), h.world.manager.next_entity_id, h.world.manager.allocation_counter,
          h.world.world_fx.constructor_counter, h.host.births.size()};
}

// Covers the checks that come before the allocation handle is taken. The expected texts also pin
// down which check answers first, since each route has its own wording for a missing precondition.
TEST(HiveBirthHost, EarlyRefusalsLeaveTheLevelAsItWas) {
  struct Case {
    const char* what;
    std::uint32_t child_type;
    std::function<void(HiveHarness&)> set_up;
    std::string error;
  };
  // Switching native allocation off gives the same text on the worker, ground, flyer and staged
  // routes, so one set-up serves four rows.
  const auto allocation_off = [](HiveHarness& h) { h.world.manager.native_allocation = false; };
  // Each row breaks one precondition and leaves the others met. If two were broken, the text would
  // depend on the order of the checks in the route.
  const Case cases[] = {
      {"type 1", 1, {}, "Native(UnsupportedType(1))"},
      {"type 3, a boulder no hive bears", 3, {}, "Native(UnsupportedType(3))"},
      {"type 4, a gap in the table", 4, {}, "Native(UnsupportedType(4))"},
      {"type 130, past the table", 130, {}, "Native(UnsupportedType(130))"},
      {"a worker without native allocation", 8, allocation_off, R"(Native(Missing("native body stamp lineage")))"},
      {"a ground child without native allocation", 18, allocation_off,
       R"(Native(Missing("native body stamp lineage")))"},
      {"a flyer without native allocation", 14, allocation_off, R"(Native(Missing("native body stamp lineage")))"},
      {"a staged child without native allocation", 57, allocation_off,
       R"(Native(Missing("native body stamp lineage")))"},
      {"no wave flag", 25, [](HiveHarness& h) { h.host.wave_flag.reset(); }, "SurfaceUnavailable"},
      {"next id 0", 25, [](HiveHarness& h) { h.world.manager.next_entity_id = 0; },
       R"(Native(Missing("native swimmer allocation handle")))"},
      {"next id in use", 26, [](HiveHarness& h) { h.world.add_actor(h.world.manager.next_entity_id, 7); },
       R"(Native(Missing("native ground-family allocation handle")))"},
      {"a fish without terrain", 25, [](HiveHarness& h) { h.host.construction.terrain = nullptr; },
       R"(Native(Missing("native swimmer complete terrain")))"},
      {"a flyer without terrain", 14, [](HiveHarness& h) { h.host.construction.terrain = nullptr; },
       R"(Native(Missing("native flyer terrain")))"},
      {"a staged child its constructor cannot place", 29, {}, R"(Native(Missing("native Hive child D4A0 placement")))"},
      {"a worker type without steering", 90, {}, R"(Native(Missing("native worker Sub-D")))"},
      {"a fish the family will not check", 25,
       [](HiveHarness& h) { h.families.play_metadata_errors[PlayBirthFamily::Fish] = "Metadata"; },
       "Native(FishMetadata(Metadata))"},
      {"a type-18 record its family refuses", 18,
       [](HiveHarness& h) { h.families.play_metadata_errors[PlayBirthFamily::Type18] = "Identity"; },
       "Native(GroundFamilyMetadata(Type18(Identity)))"},
      {"a flyer whose body check fails", 14, [](HiveHarness& h) { h.families.flyer_body_holds = false; },
       "Native(FlyerCheck(Body))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HiveHarness h;
    // The rows for unsupported types and missing records have an empty set_up, and calling an
    // empty std::function would throw.
    if (c.set_up) c.set_up(h);
    // The mark is taken after the set-up, because some rows themselves change the next id or add
    // an entity. Only what the birth attempt does is compared.
    const Untouched before = mark(h);
    const auto outcome = h.host.construct_hive_child(request_of(c.child_type));
    ASSERT_FALSE(outcome) << debug_text(*outcome);
    EXPECT_EQ(debug_text(outcome.error()), c.error);
    EXPECT_EQ(mark(h), before);
    // Shows that the refusal came before publication: the family was not handed any birth.
    EXPECT_TRUE(h.families.play_births.empty());
  }
}

// Refusals after the stamp: the counters stay moved, and after the append the
// child stays with the next id advanced. A hive gives such a row up.
TEST(HiveBirthHost, LateRefusalsKeepWhatTheBirthTook) {
  // The set-up works on the family double alone, because these failures come from the family's
  // answers once the level's own preconditions have been met.
  struct Case {
    const char* what;
    std::uint32_t child_type;
    std::function<void(FamilyServicesDouble&)> set_up;
    std::string refusal;
    // True when the family refuses as owner, which happens after the child has been appended.
    // False when the publication or the stamped check fails, since the append comes later.
    bool appended;
  };
  // Two rows lose the family's own word: a worker's owner error is replaced by a fixed receipt
  // text, and the type-13 owner refusal has no detail. The other rows pass the family's text
  // through.
  const Case cases[] = {
      {"a fish whose owner refuses it", 25,
       [](FamilyServicesDouble& f) { f.play_adoption_errors[PlayBirthFamily::Fish] = "Allocation"; },
       "Refused(FishOwner(Allocation))", true},
      {"a type-26 child whose owner refuses it", 26,
       [](FamilyServicesDouble& f) { f.play_adoption_errors[PlayBirthFamily::Type26] = "Identity"; },
       "Refused(Type26Owner(Identity))", true},
      {"a worker without a birth receipt", 8,
       [](FamilyServicesDouble& f) { f.play_adoption_errors[PlayBirthFamily::Worker] = "Identity"; },
       R"(Refused(WorkerPublication("worker birth receipt")))", true},
      {"a type-38 child its family will not publish", 2,
       [](FamilyServicesDouble& f) { f.play_publication_errors[PlayBirthFamily::Type38Family] = "Graph"; },
       "Refused(GroundFamilyPublication(Type38Family(Graph)))", false},
      {"a flyer whose publication fails", 14, [](FamilyServicesDouble& f) { f.flyer_error = "Graph"; },
       "Refused(FlyerPublication(Graph))", false},
      {"a type-13 child refused by its owner", 13,
       [](FamilyServicesDouble& f) { f.play_adoption_errors[PlayBirthFamily::Type13] = "Identity"; },
       "Refused(Type13Owner)", true},
      {"a type-57 child that fails its stamped check", 57,
       [](FamilyServicesDouble& f) { f.play_stamped_body_errors[PlayBirthFamily::Type57] = "4"; },
       "Refused(Type57Publication(4))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HiveHarness h;
    c.set_up(h.families);
    const Untouched before = mark(h);
    const auto outcome = h.host.construct_hive_child(request_of(c.child_type));
    // A late refusal is a value of the expected, not its error: the birth did start, and the hive
    // has to go on from it.
    ASSERT_TRUE(outcome) << debug_text(outcome.error());
    EXPECT_EQ(debug_text(*outcome), c.refusal);
    EXPECT_TRUE(outcome->refusal.late());
    // One handle is spent whether or not the child was appended, so a retry of the same row would
    // use up another.
    EXPECT_EQ(h.world.manager.allocation_counter, before.allocation_counter + 1);
    EXPECT_TRUE(h.host.births.empty());
    EXPECT_EQ(h.world.manager.entities().size(), before.entities + (c.appended ? 1 : 0));
    // The id moves together with the append. When publication fails, the next birth can still take
    // the same id, although its handle will be a new one.
    EXPECT_EQ(h.world.manager.next_entity_id, before.next_id + (c.appended ? 1 : 0));
    if (c.appended) {
      EXPECT_EQ(h.world.manager.entities().back().id, before.next_id);
    }
  }
}

// Births in one pass share the manager and the world effects, so the second must continue the ids,
// handles and steering slots where the first left them.
TEST(HiveBirthHost, TwoBirthsInOneFrameTakeConsecutiveIdsAndHandles) {
  HiveHarness h;
  // A start at 40 keeps the ids apart from the counter values, so a mix-up between an id and a
  // handle would show.
  h.world.manager.next_entity_id = 40;
  const auto fish = h.host.construct_hive_child(request_of(25));
  const auto ground = h.host.construct_hive_child(request_of(77, 1));
  ASSERT_TRUE(fish && ground);
  EXPECT_EQ(debug_text(*fish), "Constructed(40)");
  EXPECT_EQ(debug_text(*ground), "Constructed(41)");
  EXPECT_EQ(h.world.manager.next_entity_id, 42u);

  ASSERT_EQ(h.host.births.size(), 2u);
  // The frame token carries the entity id in its low 32 bits, here 40 under an upper half of 7.
  // The next birth differs in that low half alone.
  EXPECT_EQ(h.host.births[0], (hive_child::HiveNativeBirth{HiveRoute::Fish, std::uint64_t{7} << 32 | 40, 40}));
  EXPECT_EQ(h.host.births[1], (hive_child::HiveNativeBirth{HiveRoute::Type76Family, std::uint64_t{7} << 32 | 41, 41}));
  const auto entities = h.world.manager.entities();
  ASSERT_EQ(entities.size(), 2u);
  EXPECT_EQ(entities[0].allocation_handle, std::uint16_t{3 * 1024});
  EXPECT_EQ(entities[1].allocation_handle, std::uint16_t{3 * 1024 + 1});
  EXPECT_EQ(h.world.world_fx.constructor_counter, 2) << "one steering slot per direct birth";

  ASSERT_EQ(h.families.play_births.size(), 2u);
  // The second birth is the telling one: a counter that failed to advance would still give the
  // first birth correct values.
  const auto& second = h.families.play_births[1];
  EXPECT_EQ(second.member, 1u) << "type 77 is the second member of its family";
  EXPECT_EQ(second.surface_bits, ABOVE_SEA);
  ASSERT_TRUE(second.sub_d_allocation);
  EXPECT_EQ(second.sub_d_allocation->slot, 1);
  EXPECT_EQ(second.sub_d_allocation->forward_probe, 512) << "a zero probe reads as its default";
  EXPECT_EQ(second.sub_d_allocation->lateral_probe, 256);
  ASSERT_TRUE(second.creation);
  EXPECT_EQ(second.creation->kind, 0u);
  EXPECT_EQ(second.creation->initializer_pair[0], 1u) << "the row's flag";
  EXPECT_TRUE(second.creation->plain);
}

// The staged routes write the water state into the body before its checks;
// the ground, type-94 and worker routes hand it to the family publication,
// which keeps it in its own runtime.
TEST(HiveBirthHost, EachRouteReachesItsFamily) {
  // The member is the family's index for most routes, but the worker route hands over the entity
  // type itself, hence 79 for type 79.
  struct Case {
    std::uint32_t child_type;
    HiveRoute route;
    PlayBirthFamily family;
    std::uint32_t member;
    bool body_takes_water_state;
  };
  // Type 2 is member 4 and type 38 member 0 of the same family, so a swapped entry in the route
  // table would show here.
  const Case cases[] = {
      {2, HiveRoute::Type38Family, PlayBirthFamily::Type38Family, 4, false},
      {38, HiveRoute::Type38Family, PlayBirthFamily::Type38Family, 0, false},
      {5, HiveRoute::Type10Family, PlayBirthFamily::Type10Family, 1, true},
      {10, HiveRoute::Type10Family, PlayBirthFamily::Type10Family, 0, true},
      {13, HiveRoute::Type13, PlayBirthFamily::Type13, 0, true},
      {57, HiveRoute::Type57, PlayBirthFamily::Type57, 0, true},
      {79, HiveRoute::Worker, PlayBirthFamily::Worker, 79, false},
      {94, HiveRoute::Type94, PlayBirthFamily::Type94, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child_type);
    HiveHarness h;
    const auto outcome = h.host.construct_hive_child(request_of(c.child_type));
    ASSERT_TRUE(outcome) << debug_text(outcome.error());
    ASSERT_EQ(outcome->kind, HiveChildOutcome::Kind::Constructed) << debug_text(*outcome);
    ASSERT_EQ(h.host.births.size(), 1u);
    EXPECT_EQ(h.host.births[0].route, c.route);
    ASSERT_EQ(h.families.play_births.size(), 1u);
    EXPECT_EQ(h.families.play_births[0].family, c.family);
    EXPECT_EQ(h.families.play_births[0].member, c.member);
    const Entity& child = h.world.manager.entities().back();
    EXPECT_EQ(child.entity_type, c.child_type);
    EXPECT_EQ(child.allocation_handle, std::uint16_t{3 * 1024});
    EXPECT_EQ(h.families.play_births[0].surface_bits, ABOVE_SEA);
    if (c.body_takes_water_state) {
      // Both the value and the known mask are checked: a clear bit counts as a real answer only
      // when the mask marks it known.
      EXPECT_EQ(child.state_flags.value & 0x600000u, ABOVE_SEA);
      EXPECT_EQ(child.state_flags.known_mask & 0x600000u, 0x600000u);
    }
  }
}

// Calls the worker birth without a hive request in front of it, with its own context at tick 0 and
// the wave flag off.
TEST(NativeWorker, BodyTakesPoseVelocityAndCreationFlag) {
  HiveHarness h;
  NativeCreationRecord record;
  record.kind = 0;
  record.entity_type = 8;
  // The 2 reaches the family unchanged inside the record, while the body is placed with the flag
  // reduced to 1.
  record.initializer_pair = {2, 0};
  record.x = 0x1000;
  record.y = 0x0400;
  record.z = 0x2000;
  // The heading word 16384 is a quarter of the 65536 steps in a full turn, which gives pi/2, the
  // 1.5707964 expected below. The words 7 and 9 become the low and high halves of the attitude.
  record.pose = {16384, 7, 9};
  record.plain = true;
  // Packs two signed 16-bit parts with 256 raw units to 1.0: -256 in the low half reads as -1.0
  // and 128 in the next as 0.5. Without the cast to 16 bits, the sign of the first would spill
  // over the other parts.
  const std::uint64_t velocity = std::uint64_t{static_cast<std::uint16_t>(-256)} | std::uint64_t{128} << 16;
  const hive_child::HiveBirthContext context{h.host.construction, 0, false};
  const auto born = hive_child::append_native_worker(h.world.manager, record, velocity, context, h.world.world_fx);
  ASSERT_TRUE(born) << hive_child::debug_text(born.error());
  const Entity& worker = h.world.manager.entities().back();
  EXPECT_EQ(born->entity_id, worker.id);
  EXPECT_FLOAT_EQ(worker.heading, 1.5707964f);
  EXPECT_EQ(worker.attitude, 7u | 9u << 16);
  EXPECT_EQ(worker.velocity, (std::array<float, 3>{-1.0f, 0.5f, 0.0f}));
  ASSERT_EQ(h.families.play_births.size(), 1u);
  EXPECT_EQ(h.families.play_births[0].creation, record);
}

}  // namespace
}  // namespace qel_game::entity::hive_birth_host::hive_birth_host_test
