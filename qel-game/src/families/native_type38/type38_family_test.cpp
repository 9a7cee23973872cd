/*
 * Takes the seven members from metadata and birth through task publication, ticking, contact and
 * aiming to the projectiles their shots become. The worlds build on one another: a store with the
 * family's records, then one with a born and armed actor, then one with a target to pursue. Random
 * generators are seeded or scripted, so expected numbers depend on how many draws happen and in
 * which order. Table-driven tests build a fresh world for a case, because even a refused step may
 * leave its actor or queue changed. Shot tests fill or fire into the actor's queue and then drain
 * it into a separate effects world or a birth callback.
 */
#include <gtest/gtest.h>

#include <set>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_type38/aim.hpp"
#include "qel_game/families/native_type38/construction.hpp"
#include "qel_game/families/native_type38/contact.hpp"
#include "qel_game/families/native_type38/profile.hpp"
#include "qel_game/families/native_type38/tasks.hpp"
#include "qel_game/families/native_type38/turret.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/scheduler/hive_services.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/static_contact_world.hpp"
#include "testkit/type38_family_types.hpp"

namespace qel_game::native_type38::type38_family_test {

namespace {

namespace sat = specialized_actor_task_production;
namespace ecs = entity_collision_state;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using ecs::EntityTypeRuntimeMetadata;
// The id the tests give to the actor under test; helpers such as the armed world look it up by
// this number.
constexpr std::uint32_t ID = 3;

// Returns the record by value, so a test can alter its copy without touching the one another case
// will use.
EntityTypeRuntimeMetadata record_of(std::uint8_t slot) {
  return testkit::metadata_from_entry(testkit::type38_family_type(slot));
}

// The ground families' small world with the seven records of the family, as
// the level's construction states them.
struct Type38World : testkit::GroundFamilyWorld {
  // The seven records go in first and the stating pass then runs over a copy of the whole table,
  // which replaces the original once it is complete.
  Type38World() {
    for (std::uint8_t slot = 0; slot < TYPE38_SLOTS; ++slot) store.type_metadata[TYPE38_FAMILY_TYPES[slot]] = record_of(slot);
    std::vector<EntityTypeRuntimeMetadata> stated = store.type_metadata;
    entity::ground_family_births::state_ground_family_types(stated);
    store.type_metadata = std::move(stated);
  }

  // A born actor of `type` appended to the store; the receipt of its birth.
  BirthReceipt born(std::uint32_t type, std::uint32_t id = ID) {
    // The id serves as the spawn index too, so an actor made this way counts as placed by the
    // level and its allocation records an origin.
    entity::Entity e = prepared(id, type, id);
    // Birth happens on the local entity, which enters the store afterwards. A refused birth is
    // reported as a test failure but the actor is still appended, and the caller gets a default
    // receipt; callers that need the program check it for null.
    const auto receipt = publish_authored_type38(input(e), random);
    EXPECT_TRUE(receipt) << type << ": " << (receipt ? "" : debug_text(receipt.error()));
    store.append_live_entity(std::move(e));
    return receipt.value_or(BirthReceipt{});
  }
};

// The context holds pointers to the two members beside it, so an object of this type has to stay
// where it was built: a copy's context would still point into the first one.
struct Ticking {
  resource_cache::ResourceCache cache{{}};
  world_fx::WorldFx effects;
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};
  Ticking() {
    context.world_fx = &effects;
    context.resource_cache = &cache;
  }
};

}  // namespace

// Tries the 49 pairs of seven records and seven slots; the seven pairs where record and slot agree
// are the ones that must pass.
TEST(Type38FamilyMetadata, EachRecordPassesForItsOwnSlotAndNoOther) {
  for (std::uint8_t record = 0; record < TYPE38_SLOTS; ++record) {
    const EntityTypeRuntimeMetadata m = record_of(record);
    for (std::uint8_t slot = 0; slot < TYPE38_SLOTS; ++slot) {
      EXPECT_EQ(authenticate_metadata(slot, m).has_value(), slot == record) << int{record} << " as " << int{slot};
    }
  }
  // Slots 0 and 1 share their model: the type-38 record still fails as 129's.
  const auto as_129 = authenticate_metadata(1, record_of(0));
  ASSERT_FALSE(as_129);
  EXPECT_EQ(debug_text(as_129.error()), "Metadata");
  // The members fill slots 0 to 6, so 7 is the first number past the family and must be refused
  // rather than looked up.
  EXPECT_FALSE(authenticate_metadata(7, record_of(0)));
}

// Starts from a record that passes and changes one item of it, so a comparison dropped from the
// metadata check shows up as a case that still passes.
TEST(Type38FamilyMetadata, EveryItemOfTheRecordIsCompared) {
  using M = EntityTypeRuntimeMetadata;
  // The slot picks the member whose record is altered; the number in the item text groups the
  // cases and is printed when one fails.
  struct Case {
    const char* item;
    std::uint8_t slot;
    void (*change)(M&);
  };
  // Known values are changed by copy: the known value is read, one field of the copy is altered
  // and the result is wrapped as known again. Where the value is itself optional, as for the 'H'
  // descriptor, it takes two dereferences to reach it.
  const Case CASES[] = {
      {"1 rule list", 0, [](M& m) { m.initializer.reset(); }},
      {"2 'H' count", 4, [](M& m) { m.sub_h_descriptor = ecs::RetailOptional<qel_formats::collision::SubHExternalFrameDescriptor>::known([&] { auto d = **m.sub_h_descriptor.known_value(); d.records.pop_back(); return d; }()); }},
      {"2 'H' on a turret", 5, [](M& m) { m.sub_h_descriptor = record_of(0).sub_h_descriptor; }},
      {"2 'H' second header word", 2, [](M& m) { m.sub_h_descriptor = ecs::RetailOptional<qel_formats::collision::SubHExternalFrameDescriptor>::known([&] { auto d = **m.sub_h_descriptor.known_value(); d.completion_sound = 0; return d; }()); }},
      {"2 'H' link byte", 0, [](M& m) { m.sub_h_descriptor = ecs::RetailOptional<qel_formats::collision::SubHExternalFrameDescriptor>::known([&] { auto d = **m.sub_h_descriptor.known_value(); d.records[7][19] = 5; return d; }()); }},
      {"3 model word", 1, [](M& m) { m.model_slots[3] = 1130; }},
      {"4 tagged word", 4, [](M& m) { m.raw_dword_at_0xa8 = ecs::RetailRuntimeValue<std::uint32_t>::known(4); }},
      {"5 impact mass", 3, [](M& m) { m.mass = 500; }},
      {"6 capability", 5, [](M& m) { m.capability_flags = 8; }},
      {"7 health", 6, [](M& m) { m.initial_health = 29999; }},
      {"8 damage multiplier", 2, [](M& m) { (*m.raw_block_at_0x18)[10] = 255; }},
      {"9 word record", 3, [](M& m) { m.raw_record_at_0x72 = ecs::RetailRuntimeValue<ecs::RawRecordAt0x72>::known({1, 2000, 0, 0, 0}); }},
      {"10 topology", 0, [](M& m) { auto t = *m.topology.known_value(); t.sub_i = true; m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(t); }},
      {"11 Sub-K word", 1, [](M& m) { auto p = *m.gkl_payloads.known_value(); p.sub_k = 0x0403; m.gkl_payloads = ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>::known(p); }},
      {"12 K/L components", 4, [](M& m) { m.variable_bank_marker = true; }},
      {"13 behaviour timer", 2, [](M& m) { m.propulsion = ecs::RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(qel_formats::collision::SubAPropulsionDescriptor{1500, -3000, 300}); }},
      {"14 twin words", 5, [](M& m) { m.initializer->raw_dword_at_0x124 = 10000; }},
      {"15 lift", 6, [](M& m) { auto l = **m.lift.known_value(); l.surface_mode_raw = 0; m.lift = ecs::RetailOptional<ecs::SubCLiftDescriptor>::known(l); }},
      {"16 steering", 3, [](M& m) { auto d = **m.steering.known_value(); d.classifier_flags = 21; m.steering = ecs::RetailOptional<ecs::SubDSteeringDescriptor>::known(d); }},
      {"17 emitter", 5, [](M& m) { auto e = **m.projectile_emitter.known_value(); e.words[5] = 0; m.projectile_emitter = ecs::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(e); }},
      {"18 value without one", 0, [](M& m) { m.raw_word_at_0x80 = ecs::RetailOptional<std::uint16_t>::known(1); }},
      {"19 leading bits", 1, [](M& m) { m.raw_group_at_0x50 = ecs::RetailRuntimeValue<ecs::RawGroupAt0x50>::known({0, 1, std::nullopt}); }},
      {"20 tagged 16-bit word", 2, [](M& m) { m.raw_word_at_0xa2 = ecs::RetailRuntimeValue<std::uint16_t>::known(1); }},
      {"20 flag byte", 4, [](M& m) { m.raw_dword_at_0x110 = ecs::RetailRuntimeValue<std::uint32_t>::known(1); }},
      {"21 hit sound", 0, [](M& m) { m.raw_word_at_0x92 = ecs::RetailOptional<std::uint16_t>::known(std::nullopt); }},
      {"21 hit sound on 119", 2, [](M& m) { m.raw_word_at_0x90 = ecs::RetailOptional<std::uint16_t>::known(82); }},
      {"22 third value", 1, [](M& m) { m.raw_word_at_0xb4 = ecs::RetailOptional<std::uint16_t>::known(87); }},
      {"23 contact flags", 2, [](M& m) { m.initializer->state_policy = 0x39; }},
      {"24 kind mask", 0, [](M& m) { m.initializer->raw_dword_at_0xcc = 3073; }},
      {"24 search range", 6, [](M& m) { m.initializer->raw_dword_at_0xc8 = 3840; }},
      {"25 rule list", 3, [](M& m) { m.initializer->behavior_choices.pop_back(); }},
      {"26 last value", 1, [](M& m) { m.raw_dword_at_0xac = ecs::RetailRuntimeValue<std::uint32_t>::known(1); }},
  };
  for (const Case& c : CASES) {
    EntityTypeRuntimeMetadata m = record_of(c.slot);
    // The untouched record has to pass first; otherwise the refusal below could come from
    // something other than the change.
    ASSERT_TRUE(authenticate_metadata(c.slot, m)) << c.item;
    c.change(m);
    const auto checked = authenticate_metadata(c.slot, m);
    ASSERT_FALSE(checked) << c.item;
    EXPECT_EQ(checked.error().kind, Type38Block::Kind::Metadata) << c.item;
  }
}

// The allocation check looks at the entity alone, while the manager check also compares the handle
// with the store's lease. The case with another store generation is the one that separates them:
// the first passes, the second fails.
TEST(Type38FamilyChecks, AllocationAndManagerChecks) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint8_t record_slot;
    std::uint32_t capability;
    bool dynamic;            // born during play, without a spawn record
    bool spawn_in_record;    // the record says the level placed it
    bool foreign_generation;
    bool allocation;
    bool manager;
  };
  // Capability 8 is accepted from walkers and turrets alike, but 4100 from a turret and not from
  // type 38. A spawn record must agree with the entity in both directions: a placed actor without
  // one fails, and so does a hive child that has one.
  constexpr Case CASES[] = {
      {"a placed type 38", 38, 0, 8, false, true, false, true, true},
      {"type 38 recorded as slot 1", 38, 1, 8, false, true, false, false, false},
      {"type 38 with capability 4100", 38, 0, 4100, false, true, false, false, false},
      {"type 107 with capability 4100", 107, 5, 4100, false, true, false, true, true},
      {"type 121 with capability 8", 121, 6, 8, false, true, false, true, true},
      {"a placed actor recorded as born", 2, 4, 8, false, false, false, false, false},
      {"a hive child recorded as placed", 32, 3, 8, true, true, false, false, false},
      {"a hive child", 129, 1, 8, true, false, false, true, true},
      {"another store generation", 119, 2, 8, false, true, true, true, false},
  };
  for (const Case& c : CASES) {
    Type38World w;
    // Placed actors carry spawn index 4 on the entity, the same number the allocation gets below,
    // so the two agree unless the case says otherwise.
    entity::Entity e = w.prepared(ID, c.type, c.dynamic ? std::nullopt : std::optional<std::uint64_t>(4));
    e.capability_flags = c.capability;
    // The allocation is filled by hand instead of through a birth, because a birth would not
    // produce the contradictions these cases need.
    Type38Allocation a;
    a.origin = c.spawn_in_record ? std::optional<std::uint64_t>(4) : std::nullopt;
    // Flipping bit 32 alters the upper half of the handle and keeps the lower half, so the handle
    // belongs to another generation of the same actor.
    a.allocation_handle = w.store.actor_lease(ID) ^ (c.foreign_generation ? std::uint64_t{1} << 32 : 0);
    a.allocation_entity_id = a.handle = ID;
    a.slot = c.record_slot;
    e.type38_allocation = a;
    w.store.append_live_entity(std::move(e));
    EXPECT_EQ(allocation_authenticates(*w.store.find_entity(ID)), c.allocation) << c.what;
    EXPECT_EQ(manager_allocation_authenticates(w.store, ID), c.manager) << c.what;
  }
  // The profile checks take only their own slot.
  Type38World w;
  // The two turret profiles differ by slot, so a type-121 actor must not pass as 107 although it
  // belongs to the same family. An id that is not in the store gives false.
  w.born(121);
  EXPECT_TRUE(Type121Profile::manager_authenticates(w.store, ID));
  EXPECT_FALSE(Type107Profile::manager_authenticates(w.store, ID));
  EXPECT_FALSE(manager_allocation_authenticates(w.store, ID + 1));
}

TEST(Type38FamilyBirth, TheDrawsOfAType119Birth) {
  // Seed 0: the drive, then r = 7719 (class 5), then the wander's drive.
  // Seed 1: r = 51235 (class 7), whose two tasks each draw a drive.
  struct Case {
    // The seed goes in before the birth; the other columns are the 16-bit draw that selects the
    // class, the class itself, the drive left on the actor and the generator state after the
    // birth.
    std::uint32_t seed;
    std::uint16_t r;
    std::uint32_t class_id;
    std::int32_t duration;
    std::uint32_t generator;
  };
  // With nothing near, type 119 splits its draws at 0x8000 (32768): 7719 lies below and takes
  // class 5, 51235 lies above and takes class 7.
  constexpr Case CASES[] = {{0, 7719, 5, 378, 0xD2F65B55}, {1, 51235, 7, 381, 0xE7847115}};
  for (const Case& c : CASES) {
    Type38World w;
    w.random.state = c.seed;
    const BirthReceipt receipt = w.born(119);
    // Asserted before use because a refused birth returns a default receipt, whose program the
    // next lines could not dereference.
    ASSERT_NE(receipt.program, nullptr);
    EXPECT_EQ(receipt.draw, c.r);
    EXPECT_EQ(receipt.program->class_id, c.class_id);
    EXPECT_FALSE(receipt.root_not_published);
    const entity::Entity& e = *w.store.find_entity(ID);
    EXPECT_EQ(*(*e.propulsion_runtime.known_value())->target_speed_raw.known_value(), c.duration);
    // The final state pins the number of draws as well as their values: one draw too many or too
    // few ends on another state even if the class came out right.
    EXPECT_EQ(w.random.state, c.generator);
    const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    const auto* retarget = primary->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
    ASSERT_NE(retarget, nullptr);
    // Class 5 leaves a single task with a 5000 ms lifetime. Class 7 leaves two, a retarget task of
    // 500 ms in Primary and an acquisition task in Secondary.
    if (c.class_id == 5) {
      EXPECT_EQ(retarget->lifetime_ms, 5000u);
      EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Secondary), nullptr);
    } else {
      EXPECT_EQ(retarget->lifetime_ms, 500u);
      const auto* secondary = e.actor_task_state(ActorTaskSlot::Secondary);
      ASSERT_NE(secondary, nullptr);
      EXPECT_NE(secondary->get_if<ActorTaskRuntimeFamily::TargetAcquisition>(), nullptr);
      EXPECT_LT(*e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
    }
    EXPECT_EQ(e.type38_allocation->slot, 2);
    EXPECT_EQ(e.sub_h_runtime.known_value()->value().nodes.size(), 4u);
  }
}

TEST(Type38FamilyBirth, TheTurretsRecordAndStateWord) {
  // A candidate whose state word is not known stops the turret's first
  // evidence query, after the constructor has written the actor.
  Type38World w;
  entity::Entity unknown = entity::Entity::unresolved_port_entity(20, 5, 200, 200);
  // Value and known mask are both 0, so no bit of this neighbour's state can be read. It stands
  // close to the actor, where the evidence query will come across it.
  unknown.state_flags = {0, 0};
  unknown.position = {101.0f, 0.0f, 100.0f};
  w.store.append_live_entity(std::move(unknown));
  w.terrain.cells[(std::size_t{100} << 8) | 100u][2] = 0x10;  // the cell under the actor
  // The actor stays a local entity here: the birth is going to be refused, and what the
  // constructor wrote before that is read from it directly.
  entity::Entity e = w.prepared(ID, 107, 4);
  auto in = w.input(e);
  // The flag word and the surface bits feed separate parts of the state word, so both are set to
  // let the result show each contribution.
  in.flag_word = 1;
  in.surface_bits = 0x00200000;
  const auto refused = publish_authored_type38(in, w.random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_text(refused.error()), "Ground(Runtime(\"nearby selector\"))");
  // 0x06078801 with the cell's 0x2000, the flag word's 0x01000000 and the
  // surface bits, bit 0x10000 cleared and 0x80000 set by the contact policy.
  EXPECT_EQ(e.state_flags.value, 0x072EA801u);
  // The constructor leaves no bit of the state word unknown, which later steps depend on: an
  // unknown bit they need makes them block or refuse.
  EXPECT_EQ(e.state_flags.known_mask, 0xFFFFFFFFu);
  const Type38Allocation& a = *e.type38_allocation;
  // Joints are 1-based, so bindings 3 and 4 mean variables[2] and variables[3]; the firing tests
  // below look at variables[3] for joint B.
  EXPECT_EQ(a.joint_binding_a, 3u);
  EXPECT_EQ(a.joint_binding_b, 4u);
  EXPECT_EQ(a.projectile_method, 18u);
  EXPECT_EQ(a.firing_sound, 88u);
  EXPECT_EQ(a.slot, 5);
  // Two levels are tested: the value is known, and what is known is that a turret has no 'H'
  // runtime. An unknown value would be a null pointer instead.
  EXPECT_TRUE(e.sub_h_runtime.known_value() != nullptr && !e.sub_h_runtime.known_value()->has_value());
  EXPECT_TRUE(initializer_storage_authenticates(e));
  // Born without anything near, a turret takes class 7.
  Type38World quiet;
  const BirthReceipt quiet_birth = quiet.born(121);
  ASSERT_NE(quiet_birth.program, nullptr);
  // Class 29, the turret task, needs a base near by; without that evidence the draw cannot reach
  // it.
  EXPECT_EQ(quiet_birth.program->class_id, 7u);
  EXPECT_TRUE(initializer_storage_authenticates(*quiet.store.find_entity(ID)));
}

TEST(Type38FamilyBirth, ARawPositionAtTheEdgeOfTheLandscape) {
  Type38World w;
  entity::Entity e = w.prepared(ID, 38, 4);
  auto in = w.input(e);
  // Replaces the lowest 16-bit word of the packed position, its first coordinate, and keeps the
  // others. Raw units are 256 to a world unit, so 0xFF00 (65280) has to come out as exactly 255.0.
  in.position_raw = (in.position_raw & ~std::uint64_t{0xFFFF}) | 0xFF00;
  ASSERT_TRUE(publish_authored_type38(in, w.random));
  EXPECT_EQ(e.position[0], 255.0f);
}

// Checks the weighted selector without a world: the evidence is a bit mask and the draw is
// scripted, so a case states exactly which rules hold and where the draw lands.
TEST(Type38FamilyBirth, TheWeightedChoiceOfEachRuleList) {
  using ground_family_birth::draw_choice;
  // The text a fatal stop must carry; comparing it makes sure the stop comes from this family's
  // rule list and not from some other check.
  constexpr std::string_view STOP = "internal error: entered unreachable code: authenticated Type38 rule list";
  struct Case {
    std::uint32_t type;
    std::uint32_t near;  // bits of the conditions whose evidence holds
    std::uint16_t r;
    std::uint32_t class_id;
  };
  // A condition's number is its bit position in the evidence mask, so condition 6 is 64 and
  // condition 12 is 4096, and two kinds near together are joined with a bitwise or.
  constexpr std::uint32_t PLAYER = 1u << 6, BADDIE = 1u << 7, BEACON = 1u << 11, BASE = 1u << 12;
  // The draws sit on the borders between choices. One sixth of 65536 is 10922.67, so 0x2AAA
  // (10922) and 0x2AAB (10923) fall on either side of it. For type 32 near a beacon the borders
  // are sevenths: 9362 takes class 5, 9363 class 7 and 18725 class 33. Near a base, draw 2 still
  // takes class 7 and draw 3 already class 29.
  constexpr Case CASES[] = {
      {119, 0, 0x7FFF, 5},     {119, 0, 0x8000, 7},       {38, 0, 0xFFFF, 5},     {129, PLAYER, 0x2AAA, 5},
      {38, PLAYER, 0x2AAB, 7}, {38, PLAYER, 0xFFFF, 7},   {2, 0, 0x7FFF, 4},      {2, 0, 0xFFFF, 5},
      {107, 0, 0xFFFF, 7},     {121, BASE, 0x0002, 7},    {107, BASE, 0x0003, 29}, {121, BASE | BADDIE, 0xFFFF, 29},
      {32, BEACON, 0x2492, 5}, {32, BEACON, 0x2493, 7},   {32, BEACON, 0x4925, 33}, {32, 0, 0xFFFF, 7},
  };
  for (const Case& c : CASES) {
    BirthReceipt evidence;
    evidence.kinds_near = c.near;
    // A scripted generator whose draw is the given number, so no seed has to be searched for.
    auto random = testkit::drawing(c.r);
    const auto chosen = draw_choice(birth_profile(c.type)->choices, evidence, false, random, STOP);
    ASSERT_TRUE(chosen) << c.type;
    EXPECT_EQ(chosen->program->class_id, c.class_id) << c.type << " r " << c.r;
  }
  // The refusals and the stop of the family's rules.
  const auto refusal = [&](std::vector<entity_behavior::BehaviorChoice> choices) {
    auto random = testkit::drawing(0);
    const auto chosen = draw_choice(choices, BirthReceipt{}, false, random, STOP);
    return chosen ? std::string("chosen") : debug_text(chosen.error());
  };
  // An entry is condition, weight and class. Conditions 0, 3 and 14 are refused here, and so is a
  // class number of 256.
  EXPECT_EQ(refusal({{0, 1, 5}}), "Runtime(\"weighted selector\")");
  EXPECT_EQ(refusal({{3, 1, 5}}), "Runtime(\"weighted selector\")");
  EXPECT_EQ(refusal({{14, 1, 5}}), "Runtime(\"weighted selector\")");
  EXPECT_EQ(refusal({{1, 1, 256}}), "Runtime(\"weighted selector\")");
  // This list is well formed, but neither condition holds with empty evidence, so nothing is left
  // to draw from and the error is a different one.
  EXPECT_EQ(refusal({{2, 1, 5}, {7, 4, 29}}), "Runtime(\"empty weighted selector\")");
  // These conditions stop the program instead of returning an error, even though the list also
  // offers a usable first choice.
  for (const std::uint32_t rule : {5u, 8u, 9u, 10u, 13u}) {
    try {
      (void)refusal({{1, 1, 5}, {rule, 1, 7}});
      // Reached when the call came back normally, which means the expected stop did not happen.
      ADD_FAILURE() << "rule " << rule << " did not stop";
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_EQ(std::string_view(stop.what()), STOP) << rule;
    }
  }
}

// A constructor that refuses its input must leave the random generator alone, since a stray draw
// would shift the later random results of the whole world.
TEST(Type38FamilyBirth, ARefusedConstructorDrawsNothing) {
  struct Case {
    const char* what;
    // A case may alter the world, the entity or the input, because the preconditions under test
    // are spread over the three.
    void (*change)(Type38World&, entity::Entity&, GroundConstructorInput&);
    const char* error;
  };
  const Case CASES[] = {
      {"a type outside the family", [](auto&, auto&, GroundConstructorInput& in) { in.entity_type = 39; }, "Identity"},
      {"another type's record", [](Type38World& w, auto&, GroundConstructorInput&) { w.store.type_metadata[38] = record_of(1); },
       "Metadata"},
      {"a repeated id", [](Type38World& w, auto&, auto&) { w.born(38); }, "Prefix"},
      {"surface bits", [](auto&, auto&, GroundConstructorInput& in) { in.surface_bits = 0x00800000; },
       "Runtime(\"constructor surface bits\")"},
      {"no terrain", [](auto&, auto&, GroundConstructorInput& in) { in.terrain = nullptr; }, "Runtime(\"constructor terrain\")"},
      {"a second birth", [](Type38World& w, entity::Entity& e, GroundConstructorInput& in) { ASSERT_TRUE(publish_authored_type38(in, w.random)); (void)e; },
       "AlreadyPublished"},
  };
  for (const Case& c : CASES) {
    Type38World w;
    entity::Entity e = w.prepared(ID, 38, 4);
    GroundConstructorInput in = w.input(e);
    c.change(w, e, in);
    // The input is built anew after the change, so it reflects what the case did to the world and
    // the entity. The three fields a case may have set on the first input are then carried over by
    // hand; a new case that alters another field has to add it here.
    GroundConstructorInput again = w.input(e);
    again.entity_type = in.entity_type;
    again.surface_bits = in.surface_bits;
    again.terrain = in.terrain;
    // Read after the change, because two of the cases perform a successful birth of their own and
    // draw while doing so.
    const std::uint32_t before = w.random.state;
    const auto refused = publish_authored_type38(again, w.random);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(debug_text(refused.error()), c.error) << c.what;
    EXPECT_EQ(w.random.state, before) << c.what;
  }
  // A candidate whose state word is not known stops the nearby selector.
  Type38World w;
  entity::Entity unknown = entity::Entity::unresolved_port_entity(20, 5, 200, 200);
  unknown.state_flags = {0, 0};
  unknown.position = {101.0f, 0.0f, 100.0f};
  w.store.append_live_entity(std::move(unknown));
  entity::Entity e = w.prepared(ID, 129, 4);
  // This refusal comes from the evidence query and not from the constructor's input checks, so it
  // carries the Ground prefix and the generator is not compared.
  const auto refused = publish_authored_type38(w.input(e), w.random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_text(refused.error()), "Ground(Runtime(\"nearby selector\"))");
}

// Children born during play take a route of their own, but must end up with the same kind of
// record and the same owner as a member adopted from the store.
TEST(Type38FamilyBirth, AHiveChildIsCheckedByItsOwnTypeAndBornOnItsBody) {
  namespace gfb = entity::ground_family_births;
  Type38World w;
  {
    // A child whose type record is another member's is refused by its birth.
    entity::Entity wrong = w.prepared(ID, 129, std::nullopt);
    std::uint8_t slots = 0;
    // Slot 1 is type 129, but the record handed over is that of type 38. The two share a model, so
    // the check has to rest on the rest of the record.
    const entity::PlayFamilyBirth refused = w.play_birth(entity::PlayBirthFamily::Type38Family, 1, wrong, 38);
    const auto born = gfb::publish_play_ground_birth(refused, {w.random, slots, nullptr});
    ASSERT_FALSE(born);
    EXPECT_EQ(born.error(), "Metadata");
    // The refusal comes before the actor is written, so no allocation is left behind.
    EXPECT_FALSE(wrong.type38_allocation);
  }

  entity::Entity body = w.prepared(ID, 32, std::nullopt);
  std::uint8_t sub_d_slots = 0;
  // The matching case: slot 3, a type-32 body and the type-32 record.
  const entity::PlayFamilyBirth birth = w.play_birth(entity::PlayBirthFamily::Type38Family, 3, body, 32);
  ASSERT_TRUE(gfb::publish_play_ground_birth(birth, {w.random, sub_d_slots, nullptr}));
  ASSERT_TRUE(body.type38_allocation);
  EXPECT_EQ(body.type38_allocation->slot, 3);
  // A child born in play has no spawn record; the allocation check refuses one that claims an
  // origin.
  EXPECT_EQ(body.type38_allocation->origin, std::nullopt);
  EXPECT_TRUE(body.kl_mover);
  EXPECT_NE(body.actor_task_state(ActorTaskSlot::Primary), nullptr);
  w.store.append_live_entity(std::move(body));
  const auto owner = adopt_type38_family(w.store, ID);
  ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
  EXPECT_EQ(owner->slot, 3);
  // The scheduler takes the hive's child as the member it is.
  const auto scheduled = specialized_actor_task_production::hive::owner_of_hive_birth(
      {entity::hive_child::HiveRoute::Type38Family, w.store.actor_lease(ID), ID}, w.store);
  const auto* record = scheduled.get_if<specialized_actor_task_production::SpecializedActorTaskFamily::NativeType38Family>();
  ASSERT_NE(record, nullptr);
  // Whole owners are compared, so the scheduler's route cannot differ from adoption in any field
  // that takes part in the comparison.
  EXPECT_EQ(*record, *owner);
}

// A behaviour class can be offered to a member that has no use for it. The member then declines,
// and declining must not disturb the tasks it already runs.
TEST(Type38FamilyPublication, ClassesEachMemberTakesOrDeclines) {
  struct Case {
    std::uint32_t type;
    std::uint32_t class_id;
    bool published;
  };
  // The same class can be taken by one member and declined by another: class 4 is taken by type 2
  // and declined by 38, class 33 is taken by 32 and declined by 38 and 2.
  constexpr Case CASES[] = {
      {38, 33, false}, {38, 4, false},  {107, 5, false}, {2, 4, true},   {32, 33, true},
      {129, 7, true},  {119, 5, true},  {121, 7, true},  {2, 33, false}, {32, 29, false},
  };
  for (const Case& c : CASES) {
    Type38World w;
    w.born(c.type);
    entity::Entity& e = *w.store.find_entity(ID);
    const auto* program = entity_behavior::behavior_program(c.class_id);
    ASSERT_NE(program, nullptr) << c.class_id;
    const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
    ASSERT_TRUE(context);
    // A copy of the tasks the birth published, kept so that a declined class can be shown to have
    // changed none of them.
    const auto tasks_before = e.actor_tasks;
    const bool published = publish_acquiring(e, w.metadata(c.type), *program, *context, w.random);
    EXPECT_EQ(published, c.published) << c.type << " class " << c.class_id;
    if (!published) {
      EXPECT_TRUE(e.actor_tasks == tasks_before) << c.type << " class " << c.class_id;
    }
    // The axis words are member data, so they are looked at for the one case of type 129, after
    // its class has been published.
    if (c.type == 129 && published) {
      EXPECT_EQ(e.actor_common_axis.known_value()->raw_word_at_0x04, 3073u);
      EXPECT_EQ(e.actor_common_axis.known_value()->strict_axis_limit_raw, 3840);
    }
  }
}

// Covers what publishing class 29 writes: the start angles taken from the joint variables, the
// capability word, the two flags that differ between the turrets and the state bits.
TEST(Type38FamilyPublication, TheTurretTask) {
  struct Case {
    std::uint32_t type;
    std::uint32_t capability;
    bool infected;
    std::uint32_t capability_after;
    std::uint8_t drop;
    std::uint8_t prefer;
  };
  // 0x1004 and 4100 are the same number, so the first and third rows differ just in the infected
  // bit: with it the capability becomes 8, without it the word stays. The drop flag follows the
  // type, and prefer is set in the one row where type 121 is not infected.
  constexpr Case CASES[] = {
      {107, 0x1004, true, 0x8, 1, 0},
      {121, 0x1004, true, 0x8, 0, 0},
      {107, 4100, false, 4100, 1, 0},
      {121, 8, false, 8, 0, 1},
  };
  for (const Case& c : CASES) {
    Type38World w;
    w.born(c.type);
    entity::Entity& e = *w.store.find_entity(ID);
    e.capability_flags = c.capability;
    // The commit sets the bit's value and marks it known; merely clearing it in the value could
    // leave its meaning open.
    e.state_flags.commit(0x2000, c.infected ? 0x2000 : 0);
    e.kl_mover->variables[0] = 300;
    e.kl_mover->variables[1] = -50;
    const auto* program = entity_behavior::behavior_program(29);
    const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
    ASSERT_TRUE(publish_acquiring(e, w.metadata(c.type), *program, *context, w.random)) << c.type;
    const auto* task = e.actor_task_state(ActorTaskSlot::Tertiary);
    ASSERT_NE(task, nullptr);
    const auto* turret = task->get_if<ActorTaskRuntimeFamily::Intro2GunTurret>();
    ASSERT_NE(turret, nullptr);
    // The first variable is taken with its sign turned, 300 giving -300, while the second is taken
    // as it stands.
    EXPECT_EQ(turret->yaw, -300);
    EXPECT_EQ(turret->pitch, -50);
    // The snapshot holds the capability from before publication, even where the entity's own word
    // has become 8, so it must be taken before that word is rewritten.
    EXPECT_EQ(turret->type_flags_snapshot, c.capability);
    EXPECT_EQ(e.capability_flags, c.capability_after);
    EXPECT_EQ(turret->drop, c.drop) << c.type;
    EXPECT_EQ(turret->prefer, c.prefer) << c.type;
    // Value and known mask are both compared, because a set bit that is not marked known does not
    // count for later checks.
    EXPECT_EQ(e.state_flags.value & 0x128u, 0x128u);
    EXPECT_EQ(e.state_flags.known_mask & 0x128u, 0x128u);
    // The Primary task from the birth has to be gone: the turret host reports a Graph failure for
    // an actor that still has one.
    EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
  }
  // Without its Sub-L variables a turret declines, unchanged.
  Type38World w;
  w.born(107);
  entity::Entity& e = *w.store.find_entity(ID);
  // One variable is left where two angles are needed. The class is published directly here, so it
  // is its own check that declines.
  e.kl_mover->variables.resize(1);
  const auto tasks_before = e.actor_tasks;
  const auto* program = entity_behavior::behavior_program(29);
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  EXPECT_FALSE(publish_class29(e, *program, *context));
  EXPECT_TRUE(e.actor_tasks == tasks_before);
}

TEST(Type38FamilyTick, AdoptionTickAndOwnersThatNoLongerFit) {
  Type38World w;
  w.born(2);
  const auto owner = adopt_type38_family(w.store, ID);
  ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
  EXPECT_EQ(owner->slot, 4);
  // No actor has id 99, so adoption has to fail without dereferencing anything.
  EXPECT_FALSE(adopt_type38_family(w.store, 99));
  {
    // A type-12 family actor is none of this family's.
    testkit::GroundFamilyWorld other;
    entity::Entity e = other.prepared(ID, 12, 4);
    other.store.append_live_entity(std::move(e));
    // This actor is in a store and has a type record of its own, but no allocation of this family.
    EXPECT_FALSE(adopt_type38_family(other.store, ID));
  }
  using sat::CommonFamilyOutcome;
  // The successor column tells whether the scheduler keeps the owner: a pending result hands it
  // back unchanged, a dropped one ends it.
  struct Case {
    const char* what;
    void (*change)(Type38World&, Type38FamilyOwner&);
    CommonFamilyOutcome::Kind kind;
    bool successor;
  };
  // An owner is dropped when what it was adopted from no longer holds: the actor is dead, its
  // tasks are other tasks, or the store has moved to a new generation. A blocked prefix is no such
  // mismatch, so that owner is kept.
  const Case CASES[] = {
      {"a blocked-prefix owner", [](auto&, Type38FamilyOwner& o) { o.blocked_prefix = true; }, CommonFamilyOutcome::Kind::Pending, true},
      {"a removed actor", [](Type38World& w, auto&) { w.store.find_entity(ID)->live = 0; }, CommonFamilyOutcome::Kind::Dropped, false},
      {"another Secondary task",
       [](Type38World& w, auto&) {
         entity::Entity& e = *w.store.find_entity(ID);
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                           TargetAcquisitionTaskState{}));
       },
       CommonFamilyOutcome::Kind::Dropped, false},
      {"another store generation", [](Type38World& w, auto&) { w.store.lease_high_word += 1; }, CommonFamilyOutcome::Kind::Dropped, false},
  };
  for (const Case& c : CASES) {
    Type38World cw;
    cw.born(2);
    auto adopted = adopt_type38_family(cw.store, ID);
    ASSERT_TRUE(adopted);
    // The change comes after adoption, so the owner was valid when it was made and the tick has to
    // notice the difference by itself.
    c.change(cw, *adopted);
    Ticking t;
    const auto first = tick_type38_family(cw.store, *adopted, t.context);
    EXPECT_EQ(first.outcome.kind, c.kind) << c.what;
    EXPECT_EQ(first.successor.has_value(), c.successor) << c.what;
    if (c.successor) {
      EXPECT_EQ(*first.successor, *adopted) << c.what;
      // Frame after frame alike.
      EXPECT_EQ(tick_type38_family(cw.store, *first.successor, t.context).outcome.kind, c.kind) << c.what;
    }
  }
}

TEST(Type38FamilyTick, ABlockAfterThePrefixHoldsTheOwnerFromThenOn) {
  // Without terrain the frame blocks once the scheduler has let it step.
  Type38World w;
  w.born(38);
  auto owner = adopt_type38_family(w.store, ID);
  ASSERT_TRUE(owner);
  Ticking t;
  std::optional<ground_family_tick::GroundFamilyTickResult<Type38FamilyOwner>> ticked;
  // The scheduler may let some frames pass before the actor steps. A waiting frame returns the
  // owner to use for the next one, so the loop carries it forward; if ten frames all waited, the
  // assertion after the loop would fail.
  for (int frame = 0; frame < 10; ++frame) {
    ticked = tick_type38_family(w.store, *owner, t.context);
    if (ticked->outcome.kind != sat::CommonFamilyOutcome::Kind::Waiting) break;
    ASSERT_TRUE(ticked->successor);
    owner = *ticked->successor;
  }
  ASSERT_EQ(ticked->outcome.kind, sat::CommonFamilyOutcome::Kind::Blocked) << sat::debug_text(ticked->outcome);
  // The commit flag tells that the frame had already changed something when it blocked, so running
  // it again would apply that part twice.
  EXPECT_TRUE(ticked->outcome.prefix_committed);
  ASSERT_TRUE(ticked->successor);
  EXPECT_TRUE(ticked->successor->blocked_prefix);
  // The parked owner now gives Pending instead of trying the frame again, which keeps the
  // committed part from being repeated.
  EXPECT_EQ(tick_type38_family(w.store, *ticked->successor, t.context).outcome.kind, sat::CommonFamilyOutcome::Kind::Pending);
}

TEST(Type38FamilyTick, ABlockBeforeThePrefixRunsAgainNextTick) {
  // A state word that does not know the frame's bits blocks before the
  // scheduler's plan is written: the owner stays unparked.
  Type38World w;
  w.born(38);
  auto owner = adopt_type38_family(w.store, ID);
  ASSERT_TRUE(owner);
  entity::Entity& e = *w.store.find_entity(ID);
  const entity::RetailStateWord known = e.state_flags;
  // The bit's value stays and just the knowledge of it is withdrawn, so the frame stops for want
  // of information and not because of what the state says.
  e.state_flags.known_mask &= ~(1u << 25);
  Ticking t;
  const auto blocked = tick_type38_family(w.store, *owner, t.context);
  ASSERT_EQ(blocked.outcome.kind, sat::CommonFamilyOutcome::Kind::Blocked) << sat::debug_text(blocked.outcome);
  EXPECT_FALSE(blocked.outcome.prefix_committed);
  ASSERT_TRUE(blocked.successor);
  EXPECT_FALSE(blocked.successor->blocked_prefix);
  // The same block again, and not Pending: the owner was not parked, so the frame really was tried
  // a second time.
  EXPECT_EQ(tick_type38_family(w.store, *blocked.successor, t.context).outcome.kind,
            sat::CommonFamilyOutcome::Kind::Blocked);
  // Once the state is known again the next tick runs the frame.
  w.store.find_entity(ID)->state_flags = known;
  const auto next = tick_type38_family(w.store, *blocked.successor, t.context);
  // Both outcomes prove that the frame got past the earlier block. This world has no terrain, so
  // the frame may still block later on, but then with its prefix committed.
  EXPECT_TRUE(next.outcome.kind == sat::CommonFamilyOutcome::Kind::Waiting || next.outcome.prefix_committed)
      << sat::debug_text(next.outcome);
}

// An outside pass (a particle's hit, a blast) may change a member only while
// the scheduler holds the owner its adoption gives now and its tasks are at rest.
TEST(Type38FamilyCustody, AnOutsidePassTakesAMemberAtRestWithTheOwnerItsAdoptionGives) {
  using Owners = std::vector<sat::SpecializedActorTaskOwner>;
  struct Case {
    const char* what;
    void (*change)(Type38World&, Owners&);
    bool takes;
  };
  // Holding an owner is not enough: it must be the one adoption would give now, not marked
  // pending, and the actor must have no task in the middle of a callback, since a change from
  // outside could pull the state away from under that task.
  const Case CASES[] = {
      {"its own owner", [](Type38World&, Owners&) {}, true},
      {"no owner", [](Type38World&, Owners& owners) { owners.clear(); }, false},
      {"an owner marked pending", [](Type38World&, Owners& owners) { sat::set_record_pending(owners.front()); }, false},
      {"an owner of another store generation", [](Type38World& w, Owners&) { w.store.lease_high_word += 1; }, false},
      {"a task inside its callback",
       [](Type38World& w, Owners&) {
         entity::Entity& e = *w.store.find_entity(ID);
         const auto task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
         ASSERT_TRUE(task);
         // Opens a visit on the task and leaves it open, which is the state an outside pass meets
         // when it is called from within the task's own callback.
         ASSERT_TRUE(e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *task, [](auto&) {}));
       },
       false},
  };
  // Runs the five cases for the seven types, 35 worlds in all, so a type that needs different
  // treatment cannot hide behind another.
  for (const std::uint32_t type : TYPE38_FAMILY_TYPES) {
    for (const Case& c : CASES) {
      SCOPED_TRACE(testing::Message() << type << ": " << c.what);
      Type38World w;
      w.born(type);
      auto owner = adopt_type38_family(w.store, ID);
      ASSERT_TRUE(owner) << native_ground_actor::debug_text(owner.error());
      sat::SpecializedActorTaskScheduler scheduler;
      // The owner is moved into the scheduler here; from now on the list inside the scheduler is
      // the one that counts, and the cases alter that list.
      scheduler.register_type38_family(std::move(*owner));
      c.change(w, scheduler.owners);
      EXPECT_EQ(sat::prepare_intro2_radial_actor_mutation(scheduler.owners, w.store, ID), c.takes);
    }
  }
}

TEST(Type38FamilyContact, OnlyAMemberItsBirthMadeTakesTheContact) {
  namespace nc = native_ground_actor::contact;
  // Turns an outcome into one text so that plain results and refusals can be compared alike; a
  // reason exists for the refusals and is read just for them.
  const auto summary = [](const nc::NativeGroundContactOutcome& outcome) {
    using K = nc::NativeGroundContactOutcome::Kind;
    if (outcome.kind == K::Ineligible) return std::string("Ineligible");
    if (outcome.kind == K::Miss) return std::string("Miss");
    if (outcome.kind == K::Applied) return std::string("Applied");
    return nc::debug_text(*outcome.reason);
  };
  // Type 0 stands for a world without any actor. The other two actors have a family type but were
  // set up by the test kit and not by a birth, so they lack what the resolver needs.
  for (const std::uint32_t actor_type : {0u, 38u, 121u}) {
    testkit::StaticContactWorld s;
    if (actor_type != 0) s.ground_actor(actor_type, 0x4C74F8, 0x39);
    nc::NativeContactWorld lent = s.world();
    const std::uint32_t seed = s.fx.random.state;
    EXPECT_EQ(summary(contact::resolve_type38_family_static_contact(lent, testkit::StaticContactWorld::ACTOR, nullptr)),
              "Ineligible")
        << actor_type;
    // An ineligible contact must not consume a random number.
    EXPECT_EQ(s.fx.random.state, seed);
  }
  // A born member goes on to its model, which this world lacks; under another
  // store generation it no longer authenticates.
  testkit::StaticContactWorld s;
  Type38World w;
  // The actor is born in one store and used in another, so both must have the same generation or
  // its lease would be refused at once.
  w.store.lease_high_word = s.store.lease_high_word;
  entity::Entity e = w.prepared(testkit::StaticContactWorld::ACTOR, 32, 4);
  ASSERT_TRUE(publish_authored_type38(w.input(e), w.random));
  // The contact world gets the record too, since the actor is judged against the metadata of the
  // store it stands in.
  s.store.type_metadata[32] = w.metadata(32);
  s.store.append_live_entity(std::move(e));
  nc::NativeContactWorld lent = s.world();
  // This refusal is the sign of success here: authentication passed and the search for the model
  // came next.
  EXPECT_EQ(summary(contact::resolve_type38_family_static_contact(lent, testkit::StaticContactWorld::ACTOR, nullptr)),
            R"(Runtime("active model resource"))");
  // The same actor with just the store's generation changed, which now fails before the model is
  // looked for.
  s.store.lease_high_word += 1;
  EXPECT_EQ(summary(contact::resolve_type38_family_static_contact(lent, testkit::StaticContactWorld::ACTOR, nullptr)),
            R"(Runtime("native allocation"))");
}

}  // namespace qel_game::native_type38::type38_family_test

namespace qel_game::native_type38::type38_family_test {

namespace {

using intro2_gun_turret::FireCounts;
using intro2_gun_turret::TurretFireRequest;
using shot_request::GenericEmitterAppendRequest;

// A born turret (or other member) of `type` that owns its aim runtime.
struct ArmedWorld : Type38World {
  explicit ArmedWorld(std::uint32_t type) {
    born(type);
    EXPECT_TRUE(aim::ensure_type38_family_aim_runtime(actor(), metadata(type))) << type;
  }
  entity::Entity& actor() { return *store.find_entity(ID); }
  // Assumes that the aim runtime is there; a test that takes the runtime away has to check for it
  // before calling this.
  const std::vector<GenericEmitterAppendRequest>& shots() { return actor().native_aim->shots; }
};

// The gun-turret task's firing request of the family's turret data.
TurretFireRequest fire_request(world_fx::WorldFx& fx, std::uint32_t method) {
  // At 20000 µs a frame and 500000 µs a shot, one frame in 25 is due on average. The method has to
  // match the actor's allocation, 18 for type 107, or the firing step refuses it.
  TurretFireRequest r{};
  r.frame_step = 20000;
  r.aim = std::array<std::int32_t, 3>{0x400, 0, 0};
  r.method = method;
  r.fire_interval = 500000;
  r.speed = 2000;
  r.companion = true;
  r.fx = &fx;
  r.turret_id = ID;
  r.turret_position = 0x0000'1000'2000ull;
  return r;
}

// Both results with and without a message become one text; an error that is not a runtime failure
// is reported as custody.
std::string turret_failure(const std::expected<FireCounts, intro2_gun_turret::WithAimFailure>& fired) {
  if (fired) return "fired";
  if (const auto* runtime = std::get_if<intro2_gun_turret::AimRuntime>(&fired.error()))
    return std::string(runtime->message);
  return "custody";
}

}  // namespace

// All seven types have valid allocations of the family, so this shows that the host also checks
// the slot. The last part shows that a proper turret still fails under another store generation.
TEST(Type38FamilyTurret, TheTurretCheckTakesBothTurretsOnly) {
  for (const std::uint32_t type : {38u, 129u, 119u, 32u, 2u, 107u, 121u}) {
    Type38World w;
    w.born(type);
    EXPECT_EQ(turret::type107_turret().manager_authenticates(w.store, ID), type == 107 || type == 121) << type;
  }
  Type38World w;
  w.born(121);
  w.store.lease_high_word += 1;
  EXPECT_FALSE(turret::type107_turret().manager_authenticates(w.store, ID));
}

TEST(Type38FamilyTurret, TheGunAnglesGoIntoTheSubLVariables) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 2> slots;
    bool stored;
    std::array<std::int16_t, 2> variables;
  };
  // The word 0xFFFE1234 splits into 0x1234 and 0xFFFE, which is -2 as a signed value. In the last
  // row the first slot is good and the second is not: the call fails, yet the first variable
  // already holds its new value.
  const Case CASES[] = {
      {"both variables", {1, 2}, true, {0x1234, -2}},
      {"no first variable", {0, 2}, false, {7, 7}},
      {"a second variable past the bank", {1, 40}, false, {0x1234, 7}},
  };
  for (const Case& c : CASES) {
    ArmedWorld w(107);
    auto& kl = *w.actor().kl_mover;
    kl.sub_l_slots = c.slots;
    // Both variables start from 7, so a variable that was not written can be told from one that
    // was.
    kl.variables[0] = kl.variables[1] = 7;
    EXPECT_EQ(turret::type107_turret().store_l_outputs(w.actor(), 0xFFFE'1234u), c.stored) << c.what;
    EXPECT_EQ(kl.variables[0], c.variables[0]) << c.what;
    EXPECT_EQ(kl.variables[1], c.variables[1]) << c.what;
  }
  ArmedWorld w(107);
  // Without the Sub-L part the slots are not even looked at, and the call reports failure.
  w.actor().kl_mover->sub_l_present = false;
  EXPECT_FALSE(turret::type107_turret().store_l_outputs(w.actor(), 1));
}

TEST(Type38FamilyTurret, TheRandomGateFiresOneFrameInTwentyFive) {
  // Seed 0 at 500,000 µs a shot and 20,000 µs a frame: draws 25 and 35 of 60
  // pass the gate; each queues a primary and an auxiliary request, flashes
  // joint B's variable and plays the gun once.
  ArmedWorld w(107);
  world_fx::WorldFx fx;
  fx.random.state = 0;
  std::vector<int> fired_on;
  for (int draw = 1; draw <= 60; ++draw) {
    // Cleared before every draw; otherwise the flash of an earlier shot could pass for one of this
    // frame.
    w.actor().kl_mover->variables[3] = 0;
    const std::size_t before = w.shots().size();
    const auto fired = turret::type107_turret().with_aim(w.actor(), fire_request(fx, 18));
    ASSERT_TRUE(fired) << turret_failure(fired);
    // A gate that does not open is a success with zero counts, so there is nothing more to look at
    // in this frame.
    if (fired->appended == 0) continue;
    fired_on.push_back(draw);
    EXPECT_EQ(*fired, (FireCounts{2, 0}));
    ASSERT_EQ(w.shots().size(), before + 2);
    const GenericEmitterAppendRequest& primary = w.shots()[before];
    EXPECT_EQ(primary.kind, 0);
    EXPECT_EQ(primary.speed, 2000);
    EXPECT_EQ(primary.method, 18u);
    std::array<std::int32_t, 3> aim_vector{0x400, 0, 0};
    // The queued direction is the request's aim brought to unit length and not the raw aim vector.
    EXPECT_EQ(primary.direction, qel_formats::fixed_math::normalize_retail_q31(aim_vector, 1));
    EXPECT_EQ(primary.muzzle, 0);
    EXPECT_EQ(primary.combat, 0);
    const GenericEmitterAppendRequest& auxiliary = w.shots()[before + 1];
    EXPECT_EQ(auxiliary.kind, 1);
    EXPECT_EQ(auxiliary.speed, 0);
    EXPECT_EQ(auxiliary.method, 15u);
    // The auxiliary request carries no direction and no speed; its source, method and muzzle are
    // what it is made from.
    EXPECT_EQ(auxiliary.direction, (std::array<std::int32_t, 3>{}));
    EXPECT_EQ(auxiliary.combat, 1);
    // Side 0 flashes joint B, which is binding 4 and so index 3. The cast is needed because the
    // variable is signed and holds -1.
    EXPECT_EQ(static_cast<std::uint16_t>(w.actor().kl_mover->variables[3]), 0xFFFF);
  }
  // An interval of 25 frames would give about 2.4 shots in 60 on average; the fixed seed makes it
  // these two. A change in the number of draws per frame moves them.
  EXPECT_EQ(fired_on, (std::vector<int>{25, 35}));
  std::size_t gun_sounds = 0;
  for (const auto& event : fx.events)
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) gun_sounds += sound->sound_id == 88;
  // Two shots give two sounds although four requests were queued, since the sound belongs to the
  // firing step and not to the request.
  EXPECT_EQ(gun_sounds, 2u);
  EXPECT_EQ(w.actor().type38_allocation->side_word, 0u);
}

// Follows how far the firing step gets before it refuses, because what it did up to that point
// stays done.
TEST(Type38FamilyTurret, TheFiringStepsRefusals) {
  struct Case {
    const char* what;
    void (*change)(entity::Entity&, TurretFireRequest&);
    std::string failure;
    std::int32_t cadence_after;  // from a cadence of -5
  };
  // From -5 a frame of 20000 leads to -20000 and not -20005, so time already owed is not added to
  // the new frame. With a zero delta the same rule gives 0. Without an aim runtime the call ends
  // before the cadence is touched, so -5 remains.
  const Case CASES[] = {
      {"no aim: the cadence still falls", [](entity::Entity&, TurretFireRequest& r) { r.aim.reset(); }, "fired",
       -20000},
      {"a zero delta, after the cadence fell", [](entity::Entity&, TurretFireRequest& r) { r.frame_step = 0; },
       "425160 global delta divisor", 0},
      {"another method", [](entity::Entity&, TurretFireRequest& r) { r.method = 13; }, "425160 projectile method", 0},
      {"a joint past the bank",
       [](entity::Entity& e, TurretFireRequest&) { e.type38_allocation->joint_binding_b = 300; },
       "425160 joint binding", 0},
      {"a sound past 65535", [](entity::Entity& e, TurretFireRequest&) { e.type38_allocation->firing_sound = 65536; },
       "425160 sound", 0},
      {"no aim runtime", [](entity::Entity& e, TurretFireRequest&) { e.native_aim.reset(); }, "custody", -5},
  };
  for (const Case& c : CASES) {
    ArmedWorld w(107);
    world_fx::WorldFx fx;
    TurretFireRequest r = fire_request(fx, 18);
    // One more than the frame time: the cadence goes to -20000 and the first shot raises it to 1,
    // which ends the loop.
    r.fire_interval = 20001;  // every frame passes the gate, one shot at a time
    c.change(w.actor(), r);
    // Set after the change, so the cases start from the same cadence whatever they did to the
    // actor.
    w.actor().type38_allocation->cadence = -5;
    EXPECT_EQ(turret_failure(turret::type107_turret().with_aim(w.actor(), r)), c.failure) << c.what;
    // For this case and the two below, the cadence in the table is not compared; its 0 there says
    // nothing about the result.
    if (c.failure == "425160 projectile method") continue;
    if (c.failure == "425160 sound") {
      // The shots queued before the refusal stay queued.
      EXPECT_EQ(w.shots().size(), 2u) << c.what;
      continue;
    }
    if (c.failure == "425160 joint binding") continue;
    EXPECT_EQ(w.actor().type38_allocation->cadence, c.cadence_after) << c.what;
  }
}

TEST(Type38FamilyTurret, TheTurretTickNeedsItsMetadataAndItsActor) {
  namespace nga = native_ground_actor;
  Type38World w;
  w.born(121);
  world_fx::WorldFx fx;
  const nga::live::TurretStepRecord record{.step_micros = 20000, .elapsed_micros = 20000};
  // The metadata for type 121 is present, so the step gets as far as looking for the actor, and id
  // 99 is not there.
  EXPECT_EQ(tick_type38_turret(6, w.store, 99, record, fx).error(), nga::NativeGroundActorBlock::allocation());
  // A type-38 walker in type 121's tick: the turret's metadata is not its own.
  Type38World walker;
  walker.born(38);
  EXPECT_EQ(tick_type38_turret(6, walker.store, ID, record, fx).error(),
            (nga::NativeGroundActorBlock{nga::ground_block::Aim{aim::AIM_EMITTER_UNAVAILABLE}}));
  // Cut to 121 entries the table ends at index 120, one short of this type. The actor is still in
  // the store, so the error also shows that metadata is checked first.
  w.store.type_metadata.resize(121);
  EXPECT_EQ(tick_type38_turret(6, w.store, ID, record, fx).error(), nga::NativeGroundActorBlock::metadata());
}

TEST(Type38FamilyShots, TheAimRuntimeOfEachSlot) {
  for (std::uint8_t slot = 0; slot < TYPE38_SLOTS; ++slot) {
    ArmedWorld w(TYPE38_FAMILY_TYPES[slot]);
    ASSERT_TRUE(w.actor().native_aim) << int(slot);
    EXPECT_EQ(static_cast<std::uint8_t>(w.actor().native_aim->profile), aim::TYPE38_BALLISTIC_PROFILE[slot]);
    // A new runtime starts its transaction counter at 1, the first id the aim step will hand out.
    EXPECT_EQ(w.actor().native_aim->transaction_counter, 1u);
    // Once made it is checked again, not made again.
    EXPECT_TRUE(aim::ensure_type38_family_aim_runtime(w.actor(), w.metadata(TYPE38_FAMILY_TYPES[slot])));
  }
  struct Case {
    const char* what;
    void (*change)(entity::Entity&, EntityTypeRuntimeMetadata&);
    aim::NativeBallisticAimError error;
  };
  // These cases go through the second check of an existing runtime: its emitter record, the family
  // allocation, the firing sound and the profile must still agree with one another.
  const Case CASES[] = {
      {"no emitter record", [](entity::Entity&, EntityTypeRuntimeMetadata& m) { m.projectile_emitter = {}; },
       aim::AIM_EMITTER_UNAVAILABLE},
      {"no family record", [](entity::Entity& e, EntityTypeRuntimeMetadata&) { e.type38_allocation.reset(); },
       aim::AIM_UNAUTHENTIC},
      {"another firing sound",
       [](entity::Entity& e, EntityTypeRuntimeMetadata&) { e.type38_allocation->firing_sound = 77; },
       aim::AIM_RUNTIME_MISMATCH},
      {"another member's runtime",
       [](entity::Entity& e, EntityTypeRuntimeMetadata&) {
         e.native_aim->profile = static_cast<aim::NativeBallisticProfileId>(10);
       },
       aim::AIM_RUNTIME_MISMATCH},
  };
  for (const Case& c : CASES) {
    ArmedWorld w(107);
    // The record is a copy, so a case that removes the emitter leaves the store's table as it was.
    EntityTypeRuntimeMetadata m = w.metadata(107);
    c.change(w.actor(), m);
    EXPECT_EQ(aim::ensure_type38_family_aim_runtime(w.actor(), m), std::unexpected(c.error)) << c.what;
  }
}

TEST(Type38FamilyShots, EachMembersShotsBecomeItsProjectiles) {
  GenericEmitterAppendRequest auxiliary{};
  auxiliary.kind = 1;
  auxiliary.combat = 1;
  auxiliary.method = 15;
  // Builds a primary request that lacks its source and owner; those are filled in when it is
  // queued below.
  const auto primary = [](std::uint32_t method, std::uint16_t speed) {
    GenericEmitterAppendRequest r{};
    r.method = method;
    r.speed = speed;
    r.direction = {0, 0, 0x7FFF'FFFF};
    return r;
  };
  struct Case {
    std::uint32_t type;
    std::vector<GenericEmitterAppendRequest> shots;
    std::uint64_t drained;
    std::multiset<std::uint8_t> classes;
  };
  // The expected number counts projectiles made, not requests taken: the walker with three
  // requests makes one. A turret's pair gives two particles of different classes, with class 32
  // for the auxiliary one on both turrets.
  const Case CASES[] = {
      {121, {primary(13, 2000), auxiliary}, 2, {56, 32}},
      {107, {primary(18, 2000), auxiliary}, 2, {2, 32}},
      {38, {primary(10, 1500)}, 1, {38}},
      // A walker has no auxiliary shots and a turret's speed is not a walker's:
      // each such request is dropped, never holding up those behind it.
      {38, {auxiliary, primary(10, 2000), primary(10, 1500)}, 1, {38}},
      {119, {}, 0, {}},
  };
  for (const Case& c : CASES) {
    ArmedWorld w(c.type);
    // Bit 31 must be known before a drain is allowed; it is set to a known 0 here so that the
    // drain goes ahead.
    w.actor().state_flags.commit(1u << 31, 0);
    // The request is taken by value because the ids are written into it, while the table itself
    // stays constant.
    for (GenericEmitterAppendRequest r : c.shots) {
      r.source_id = r.owner_id = ID;
      w.actor().native_aim->shots.push_back(r);
    }
    world_fx::WorldFx fx;
    const auto drained = aim::drain_type38_family_shots(w.store, fx, {}, ID);
    ASSERT_TRUE(drained) << c.type << ": " << intro2_projectiles::debug_text(drained.error());
    EXPECT_EQ(*drained, c.drained) << c.type;
    // Dropped requests leave the queue as well, so it is empty even where fewer projectiles were
    // made than requests queued.
    EXPECT_TRUE(w.shots().empty()) << c.type;
    // A multiset, since two particles of one class have to be counted as two.
    std::multiset<std::uint8_t> classes;
    for (const auto& particle : fx.pool.particles)
      if (particle) classes.insert(particle->particle_class);
    EXPECT_EQ(classes, c.classes) << c.type;
  }
}

TEST(Type38FamilyShots, TheDrainsRefusalsKeepTheQueue) {
  using aim::FamilyShotDrainCode;
  struct Case {
    const char* what;
    std::uint32_t type;
    void (*change)(entity::Entity&);
    FamilyShotDrainCode code;
  };
  // The refusals fall into two groups: the actor's runtime does not fit its member, or something
  // the drain needs is missing or unknown. Type 2 is refused although nothing is wrong with it,
  // because its shots become actors and go through a drain of their own.
  const Case CASES[] = {
      {"type 2 fires births", 2, [](entity::Entity&) {}, FamilyShotDrainCode::ActorBirthMethod},
      {"another firing sound", 38, [](entity::Entity& e) { e.type38_allocation->firing_sound = 0; },
       FamilyShotDrainCode::RuntimeContractMismatch},
      {"another member's runtime", 38,
       [](entity::Entity& e) { e.native_aim->profile = static_cast<aim::NativeBallisticProfileId>(12); },
       FamilyShotDrainCode::RuntimeContractMismatch},
      {"no aim runtime", 107, [](entity::Entity& e) { e.native_aim.reset(); }, FamilyShotDrainCode::RuntimeUnavailable},
      {"impact suppression unknown", 107, [](entity::Entity& e) { e.state_flags.known_mask &= ~(1u << 31); },
       FamilyShotDrainCode::ImpactSuppressionStateUnresolved},
  };
  for (const Case& c : CASES) {
    ArmedWorld w(c.type);
    w.actor().state_flags.commit(1u << 31, 0);
    GenericEmitterAppendRequest r{};
    r.source_id = r.owner_id = ID;
    w.actor().native_aim->shots.push_back(r);
    // Applied after the request is queued, so there is something in the queue that a refused drain
    // could lose.
    c.change(w.actor());
    world_fx::WorldFx fx;
    const auto drained = aim::drain_type38_family_shots(w.store, fx, {}, ID);
    ASSERT_FALSE(drained) << c.what;
    EXPECT_EQ(drained.error().code, c.code) << c.what;
    // One case removes the runtime, and the queue with it, so there is nothing to count then.
    if (w.actor().native_aim) {
      EXPECT_EQ(w.shots().size(), 1u) << c.what;
    }
  }
  Type38World empty;
  world_fx::WorldFx fx;
  EXPECT_EQ(aim::drain_type38_family_shots(empty.store, fx, {}, ID).error().code,
            FamilyShotDrainCode::EntityUnavailable);
}

namespace {

namespace afs = native_aim_and_fire_step;
constexpr std::uint32_t TARGET = 31;

// An armed member in pursuit of the entity TARGET: chasing it in Primary,
// aiming at it in Tertiary, nothing between. Its heading is 0; the target
// stands `ahead` raw units along its forward axis (negative: behind it).
struct PursuingWorld : ArmedWorld {
  explicit PursuingWorld(std::uint32_t type, std::int32_t ahead = 1024) : ArmedWorld(type) {
    entity::Entity& e = actor();
    e.heading = 0.0f;
    e.attitude = 0;
    testkit::make_chaser(e, {}, TARGET, 0);
    // The chaser set-up may leave a Secondary task; it is cleared so that just the chase and the
    // aim remain.
    e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    const auto forward = hover::HoverBasis::from_angle_words(0, 0, 0).forward;
    const std::uint64_t raw = e.position_raw();
    wander_near_location::RawPositionWords at{};
    for (int k = 0; k < 3; ++k) {
      // The packed position holds three 16-bit words, lowest first, and k picks the word for one
      // axis.
      const auto own = static_cast<std::int32_t>(static_cast<std::uint16_t>(raw >> (16 * k)));
      // The forward vector is a fixed-point fraction of 2^31, so the product needs 64 bits. An
      // axis of 0x7FFFFFFF with 1024 ahead gives 1023, and with -1024 it gives -1024, because the
      // shift rounds downwards.
      const auto step = static_cast<std::int32_t>((std::int64_t{forward[k]} * ahead) >> 31);
      at[k] = static_cast<std::uint16_t>(own + step);
    }
    store.append_live_entity(testkit::chase_target_entity(TARGET, at));
  }
  entity::Entity& target() { return *store.find_entity(TARGET); }
  // Dereferences the Tertiary task without a test, so it may be used just while the aim task
  // exists; changes through the reference reach the stored task.
  AimAndFireTaskState& aim_task() {
    auto* state = actor().actor_tasks.state_mut(*actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    return *state->get_if<ActorTaskRuntimeFamily::AimAndFire>();
  }
  std::expected<aim::NativeBallisticAimOutcome, aim::NativeBallisticAimError> tick(world_fx::WorldFx& fx,
                                                                                   std::uint32_t elapsed_us,
                                                                                   bool hold = false) {
    // The hold flag goes first in the call but last here, where it defaults to false: the actor is
    // in view and may fire.
    return aim::tick_type38_family_aim(hold, store, fx, ID, elapsed_us, metadata(actor().entity_type));
  }
};

std::size_t sounds_of(const world_fx::WorldFx& fx, std::uint16_t id) {
  std::size_t n = 0;
  for (const auto& event : fx.events)
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) n += sound->sound_id == id;
  return n;
}

}  // namespace

TEST(Type38FamilyAim, EachMemberInPursuitFiresItsOwnShotsAtATargetAhead) {
  // 600,000 µs in one frame passes any cadence draw; the cadence then asks
  // for as many shots as the frame held periods.
  struct Case {
    std::uint32_t type;
    std::uint32_t method;
    std::uint16_t speed;
    std::size_t primaries;
    bool auxiliaries;
    std::uint16_t sound;
    std::int32_t cadence_after;
    std::multiset<std::uint8_t> classes;
  };
  // The numbers follow from a cadence of 0 less 600000. Type 38 has a period of 600000: the first
  // shot brings it to exactly 0, which still asks for another, and it ends at 600000. Type 32 with
  // 800000 needs one shot and ends at 200000. The turrets with 500000 pass -100000 and end at
  // 400000.
  const Case CASES[] = {
      {38, 10, 1500, 2, false, 82, 600000, {38, 38}},
      {129, 10, 1500, 2, false, 0, 600000, {38, 38}},
      {32, 10, 1500, 1, false, 82, 200000, {38}},
      {107, 18, 2000, 2, true, 88, 400000, {2, 2, 32, 32}},
      {121, 13, 2000, 2, true, 77, 400000, {56, 56, 32, 32}},
      {2, 25, 1, 2, false, 8, 200000, {}},
  };
  for (const Case& c : CASES) {
    PursuingWorld w(c.type);
    // Type 2's launch speed of 1 has no length of its own: only a moving
    // target gives its launch a direction.
    if (c.type == 2) w.target().velocity = {0.5f, 0.0f, 0.25f};
    world_fx::WorldFx fx;
    const auto ticked = w.tick(fx, 600000);
    ASSERT_TRUE(ticked) << c.type << ": " << ticked.error().reason;
    // A turret queues an auxiliary request behind each primary, which doubles the count and puts
    // the auxiliaries at the odd places.
    const std::size_t shots = c.primaries * (c.auxiliaries ? 2 : 1);
    EXPECT_EQ(*ticked, (aim::NativeBallisticAimOutcome{afs::AIM_KEEP_AIMING, 0, 600, false, shots})) << c.type;
    ASSERT_EQ(w.shots().size(), shots) << c.type;
    std::int32_t offset = 0;
    for (std::size_t i = 0; i < shots; ++i) {
      const GenericEmitterAppendRequest& shot = w.shots()[i];
      EXPECT_EQ(shot.source_id, ID);
      EXPECT_EQ(shot.owner_id, ID);
      if (c.auxiliaries && i % 2 == 1) {
        EXPECT_EQ(shot, (GenericEmitterAppendRequest{1, 0, ID, ID, 15, {}, 0, 0, 1, 0})) << c.type << " #" << i;
        // Leaves the time offset alone: it moves on by one period per primary, so a second primary
        // is placed one period after the first.
        continue;
      }
      EXPECT_EQ(shot.kind, 0) << c.type;
      EXPECT_EQ(shot.method, c.method) << c.type;
      EXPECT_EQ(shot.speed, c.speed) << c.type;
      EXPECT_EQ(shot.time_offset, offset) << c.type << " #" << i;
      EXPECT_NE(shot.direction, (std::array<std::int32_t, 3>{})) << c.type;
      offset += static_cast<std::int32_t>(TYPE38_FIRE_PERIOD[*slot_of_type(c.type)]);
    }
    EXPECT_EQ(w.actor().type38_allocation->cadence, c.cadence_after) << c.type;
    // The runtime started at 1 and the aim took two ids for this frame, a parent and a child,
    // which leaves 3 as the next one.
    EXPECT_EQ(w.actor().native_aim->transaction_counter, 3u) << c.type;
    // However many shots were fired, one gun sound is played in the frame, and none for type 129,
    // which has no firing sound.
    EXPECT_EQ(sounds_of(fx, 82) + sounds_of(fx, 88) + sounds_of(fx, 77) + sounds_of(fx, 8), c.sound != 0 ? 1u : 0u);
    if (c.sound != 0) {
      EXPECT_EQ(sounds_of(fx, c.sound), 1u) << c.type;
    }
    EXPECT_EQ(w.aim_task().elapsed_ms, 600u) << c.type;
    // The visit is closed again.
    const auto* wrapper = w.actor().actor_tasks.wrappers().find(*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    // A visit left open would count as a task inside its callback and keep other passes from
    // touching the actor.
    EXPECT_FALSE(wrapper->flags.in_callback) << c.type;
    if (c.type == 2) continue;  // type 2's shots are births, drained apart
    w.actor().state_flags.commit(1u << 31, 0);
    // A second effects world, so that the pool holds nothing but what the drain itself made.
    world_fx::WorldFx drawn;
    const auto drained = aim::drain_type38_family_shots(w.store, drawn, {}, ID);
    ASSERT_TRUE(drained) << c.type << ": " << intro2_projectiles::debug_text(drained.error());
    std::multiset<std::uint8_t> classes;
    for (const auto& particle : drawn.pool.particles)
      if (particle) classes.insert(particle->particle_class);
    EXPECT_EQ(classes, c.classes) << c.type;
  }
}

TEST(Type38FamilyAim, OutOfViewOnlyTheTasksLifetimeAdvances) {
  struct Case {
    std::uint32_t elapsed_ms;
    std::uint32_t elapsed_us;
    std::uint32_t identity;
    std::uint32_t after_ms;
    bool reselect;
  };
  // Microseconds are turned into whole milliseconds and the rest is dropped: 2500 adds 2, 1000
  // adds 1 and 999 adds nothing. The lifetime ends above 5000 and not at it, so 5001 has expired
  // and 5000 has not.
  const Case CASES[] = {
      {4999, 2500, afs::AIM_LIFETIME_EXPIRED, 5001, true},
      {4999, 1000, afs::AIM_KEEP_AIMING, 5000, false},
      {10, 999, afs::AIM_KEEP_AIMING, 10, false},
  };
  for (const Case& c : CASES) {
    PursuingWorld w(38);
    w.aim_task().elapsed_ms = c.elapsed_ms;
    world_fx::WorldFx fx;
    fx.random.state = 77;
    const auto ticked = w.tick(fx, c.elapsed_us, true);
    ASSERT_TRUE(ticked) << c.elapsed_ms;
    EXPECT_EQ(*ticked, (aim::NativeBallisticAimOutcome{c.identity, 0, c.after_ms, c.after_ms > 5000, 0}));
    EXPECT_EQ(w.aim_task().elapsed_ms, c.after_ms);
    EXPECT_EQ(fx.random.state, 77u) << "nothing is drawn";
    EXPECT_TRUE(w.shots().empty());
    // Through the profile's hook: the spent lifetime asks for a reselection.
    PursuingWorld hooked(38);
    hooked.aim_task().elapsed_ms = c.elapsed_ms;
    EXPECT_EQ(Type38Profile::tick_aim(hooked.store, ID, c.elapsed_us, true, fx), c.reselect) << c.elapsed_ms;
  }
}

TEST(Type38FamilyAim, ATargetThatIsNoLongerOneEndsTheTask) {
  // Two kinds of bad target are told apart: one that is known to be unfit ends the task in an
  // orderly way, while one whose state is not known well enough is an error.
  struct Case {
    const char* what;
    void (*change)(PursuingWorld&);
    std::optional<std::uint32_t> detail;  // none: the target cannot be judged
  };
  // The known mask decides the row. A state of 0 with a full mask is known to be empty, but with
  // just 0x4000 known it is open; a state of 1 without knowledge of 0x4000 leaves open whether the
  // target is dying.
  const Case CASES[] = {
      {"gone", [](PursuingWorld& w) { w.target().live = 0; }, afs::AIM_TARGET_MISSING},
      {"stateless", [](PursuingWorld& w) { w.target().state_flags = {0, 0xFFFF'FFFFu}; }, afs::AIM_TARGET_STATELESS},
      {"dying", [](PursuingWorld& w) { w.target().state_flags = {0x4001, 0xFFFF'FFFFu}; }, afs::AIM_TARGET_DYING},
      {"empty but not all known", [](PursuingWorld& w) { w.target().state_flags = {0, 0x4000}; }, std::nullopt},
      {"dying bit unknown", [](PursuingWorld& w) { w.target().state_flags = {1, 0xFFFF'BFFFu}; }, std::nullopt},
  };
  for (const Case& c : CASES) {
    PursuingWorld w(38);
    c.change(w);
    world_fx::WorldFx fx;
    fx.random.state = 5;
    const auto ticked = w.tick(fx, 20000);
    if (!c.detail) {
      EXPECT_EQ(ticked, std::unexpected(afs::AIM_TARGET_INELIGIBLE)) << c.what;
    } else {
      ASSERT_TRUE(ticked) << c.what;
      EXPECT_EQ(*ticked, (aim::NativeBallisticAimOutcome{afs::AIM_INVALID_TARGET, *c.detail, 20, false, 0})) << c.what;
      // The target is judged before anything random is drawn.
      EXPECT_EQ(fx.random.state, 5u) << c.what;
      // A second tick on the same world, this time through the profile's hook, turns the same
      // result into a request to choose again.
      EXPECT_TRUE(Type38Profile::tick_aim(w.store, ID, 20000, false, fx).value()) << c.what << ": reselects";
    }
    // Neither outcome reaches the emitter, so the cadence stays at the 0 it had from birth.
    EXPECT_EQ(w.actor().type38_allocation->cadence, 0) << c.what;
  }
}

TEST(Type38FamilyAim, TheCadenceCommitsOfAFrame) {
  struct Case {
    std::int32_t cadence;
    std::uint32_t elapsed_us;
    std::int32_t ahead;  // behind the actor no shot is fired
    std::int32_t after;
    std::size_t shots;
  };
  // A cadence below zero starts the frame from 0, so -5000 becomes -16000 and not -21000, while a
  // positive one just counts down, 30000 to 14000. The target behind the actor keeps the first
  // case from firing although a shot is due.
  const Case CASES[] = {
      {-5000, 16000, -1024, -16000, 0},
      {30000, 16000, -1024, 14000, 0},
      // 599,000 − 600,000 leaves −1,000: one shot, then −1,000 + 600,000.
      {599000, 600000, 1024, 599000, 1},
  };
  for (const Case& c : CASES) {
    PursuingWorld w(38, c.ahead);
    w.actor().type38_allocation->cadence = c.cadence;
    world_fx::WorldFx fx;
    const auto ticked = w.tick(fx, c.elapsed_us);
    ASSERT_TRUE(ticked) << c.cadence << ": " << ticked.error().reason;
    EXPECT_EQ(w.actor().type38_allocation->cadence, c.after) << c.cadence;
    EXPECT_EQ(w.shots().size(), c.shots) << c.cadence;
  }
}

TEST(Type38FamilyAim, TransactionIdsAndTokens) {
  struct Case {
    std::uint64_t counter;
    std::uint64_t parent;
    std::uint64_t child;
    std::uint64_t stored;
  };
  // Id 0 is skipped wherever it would come up. From 0 the ids are 1 and 2; from the largest value
  // the child would wrap to 0 and becomes 1; from one below that, the stored counter would wrap to
  // 0 and becomes 1.
  const Case CASES[] = {
      {0, 1, 2, 3},
      {1, 1, 2, 3},
      {~std::uint64_t{0}, ~std::uint64_t{0}, 1, 2},
      {~std::uint64_t{0} - 1, ~std::uint64_t{0} - 1, ~std::uint64_t{0}, 1},
  };
  for (const Case& c : CASES) {
    std::uint64_t counter = c.counter;
    EXPECT_EQ(afs::take_transaction_ids(counter), (std::array<std::uint64_t, 2>{c.parent, c.child})) << c.counter;
    EXPECT_EQ(counter, c.stored) << c.counter;
  }
  // Tokens are never 0 nor the entity's own id, and under one tag no two
  // ids share one.
  for (const std::uint64_t tag : {0ull, 7ull, 0x5438'0000'0000'0011ull}) {
    std::set<std::uint64_t> seen;
    for (std::uint64_t id = 1; id < 64; ++id) {
      const std::uint64_t token = afs::transaction_token(id, tag, tag + 1, static_cast<std::uint32_t>(id));
      EXPECT_NE(token, 0u);
      EXPECT_NE(token, id);
      seen.insert(token);
    }
    // The loop covers ids 1 to 63, so 63 different tokens mean that no two were equal.
    EXPECT_EQ(seen.size(), 63u) << tag;
  }
  // A token that would be 0 is moved by the addend.
  EXPECT_NE(afs::transaction_token(0, 0, 5, 9), 0u);
}

TEST(Type38FamilyAim, HowTheStepsEndBecomesTheTasksCallback) {
  struct Case {
    afs::AimAndFireStepCompletion completion;
    aim::NativeBallisticAimOutcome outcome;
  };
  // The first two rows end the step alike and differ in the expired flag, which alone selects the
  // other callback. The third has that flag too, but comes from another ending and keeps its own
  // callback. In the last row the detail 0x102 is reduced to 2.
  const Case CASES[] = {
      {{0x4BE155, 0, 100, false}, {0x4BE154, 0, 100, false, 1}},
      {{0x4BE155, 0, 5001, true}, {0x4BE157, 0, 5001, true, 1}},
      {{0x4BE157, 7, 6000, true}, {0x4BE156, 7, 6000, true, 1}},
      {{0x4BE158, 0x102, 40, false}, {0x4BE158, 2, 40, false, 1}},
  };
  for (const Case& c : CASES) EXPECT_EQ(native_aim_and_fire_step::aim_frame_outcome(c.completion, 1), c.outcome) << c.completion.identity;
}

TEST(Type38FamilyAim, WhichShotsEachProfileQueues) {
  // Primary requests get a direction and auxiliary ones none, matching what the firing steps
  // queue.
  const auto shot = [](std::uint16_t kind, std::uint16_t speed, std::uint32_t method, std::uint8_t combat) {
    GenericEmitterAppendRequest r{};
    r.kind = kind;
    r.speed = speed;
    r.source_id = r.owner_id = ID;
    r.method = method;
    r.combat = combat;
    if (combat == 0) r.direction = {0, 0, 0x7FFF'FFFF};
    return r;
  };
  struct Case {
    std::uint8_t slot;
    GenericEmitterAppendRequest request;
    bool accepted;
  };
  // The rule depends on the member: an auxiliary request is accepted from slot 5 and refused from
  // slot 0, and speed 2000 is right for a turret where 1500 is right for the walker. For slot 4 a
  // speed of 1 passes and 0 does not.
  const Case CASES[] = {
      {0, shot(0, 1500, 10, 0), true},  {0, shot(1, 0, 15, 1), false}, {0, shot(0, 2000, 10, 0), false},
      {5, shot(1, 0, 15, 1), true},     {5, shot(0, 2000, 18, 0), true}, {5, shot(0, 1500, 18, 0), false},
      {6, shot(0, 2000, 13, 0), true},  {4, shot(0, 1, 25, 0), true},   {4, shot(0, 0, 25, 0), false},
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(afs::accepts_append(aim::type38_aim_row(c.slot), ID, c.request), c.accepted)
        << int{c.slot} << " method " << c.request.method << " speed " << c.request.speed;
  }
}

TEST(Type38FamilyAim, TheAimsRefusals) {
  struct Case {
    const char* what;
    void (*change)(PursuingWorld&);
    afs::NativeBallisticAimError error;
  };
  const Case CASES[] = {
      {"no pursuit", [](PursuingWorld& w) { w.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       afs::AIM_UNAUTHENTIC},
      {"another generation", [](PursuingWorld& w) { w.store.lease_high_word += 1; }, afs::AIM_UNAUTHENTIC},
      {"another member's runtime",
       [](PursuingWorld& w) { w.actor().native_aim->profile = static_cast<aim::NativeBallisticProfileId>(12); },
       afs::AIM_RUNTIME_MISMATCH},
      {"the body's basis not yet published", [](PursuingWorld& w) { w.actor().physical_body_matrix = 1; },
       afs::AIM_SOURCE_BASIS_UNAVAILABLE},
  };
  for (const Case& c : CASES) {
    PursuingWorld w(38);
    c.change(w);
    world_fx::WorldFx fx;
    // A frame of 600000 µs would fire for this actor if it were in order, so the refusal cannot be
    // mistaken for a frame in which no shot was due.
    EXPECT_EQ(w.tick(fx, 600000), std::unexpected(c.error)) << c.what;
  }
  {
    PursuingWorld w(38);
    world_fx::WorldFx fx;
    EXPECT_EQ(aim::tick_type38_family_aim(false, w.store, fx, 99, 20000, w.metadata(38)),
              std::unexpected(afs::AIM_ENTITY_MISSING));
  }
  {
    // A type whose row is missing from the table stops before any aim work.
    PursuingWorld w(38);
    // Leaves indices 0 to 37, so the row for type 38 is the first one missing. The hook must
    // notice this itself, as it looks the record up before it calls the aim.
    w.store.type_metadata.resize(38);
    world_fx::WorldFx fx;
    EXPECT_EQ(Type38Profile::tick_aim(w.store, ID, 20000, false, fx).error(),
              native_ground_actor::NativeGroundActorBlock::metadata());
    EXPECT_EQ(w.aim_task().elapsed_ms, 0u);
  }
  {
    // A step handed a lease of another task refuses its first request.
    PursuingWorld w(38);
    world_fx::WorldFx fx;
    afs::AimAndFireStepInput input{};
    input.actor_id = ID;
    input.target_id = TARGET;
    // The slot is right but the task id belongs to no task here; a lease has to match in both.
    input.lease = {ActorTaskSlot::Tertiary, 999};
    input.parent_id = 1;
    input.child_id = 2;
    input.descriptor = w.actor().native_aim->descriptor;
    input.elapsed_us = 20000;
    EXPECT_EQ(afs::aim_and_fire_step(aim::type38_aim_row(0), aim::type38_aim_family(0), w.store, fx, input),
              std::unexpected(afs::AIM_LEASE_MISMATCH));
    // The lease is put right first, so the second refusal can come from nothing but the ids:
    // parent and child are now both 1 and have to differ.
    input.lease.task_id = *w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
    input.child_id = 1;
    EXPECT_EQ(afs::aim_and_fire_step(aim::type38_aim_row(0), aim::type38_aim_family(0), w.store, fx, input),
              std::unexpected(afs::AIM_MACHINE_START_REFUSED));
  }
}

TEST(Type38FamilyAim, ATaskWithAnAimSoundPlaysItAndStillAims) {
  // The aim sound draws once; at 20,000 µs and a period of 2,048 µs its
  // threshold (640,000) passes every draw, so it plays, networked.
  PursuingWorld w(38, -1024);
  w.aim_task().private_state.optional_sound_id_raw = 41;
  // The threshold is 20000 times 65536 divided by 2048, which is 640000, while a 16-bit draw
  // reaches 65535 at most.
  w.aim_task().private_state.sound_period_us_raw = 2048;
  world_fx::WorldFx fx;
  fx.random.state = 9;
  const auto ticked = w.tick(fx, 20000);
  ASSERT_TRUE(ticked) << ticked.error().reason;
  EXPECT_EQ(ticked->callback_identity, afs::AIM_KEEP_AIMING);
  EXPECT_EQ(sounds_of(fx, 41), 1u);
  EXPECT_NE(fx.random.state, 9u);
  EXPECT_EQ(w.actor().type38_allocation->cadence, -20000) << "the emitter ran after the sound";
}

TEST(Type38FamilyShots, TypeTwosShotsAreBornAsTractorBeams) {
  using Request = entity::native_type69_construction::NativeType69Request;
  // Builds the request type 2 fires: speed 1, method 25 and the actor as both source and owner.
  const auto beam_shot = [] {
    GenericEmitterAppendRequest r{};
    r.speed = 1;
    r.method = 25;
    r.source_id = r.owner_id = ID;
    r.direction = {0x7FFF'FFFF, 0, 0};
    return r;
  };
  struct Case {
    const char* what;
    // The length of this list is also the number of shots queued, one entry for the result of each
    // birth.
    std::vector<bool> births_succeed;
    std::string result;  // the count, or the error
    std::size_t pending;
  };
  // A failed birth does not stop the drain: the second shot is still born and counted as pending,
  // the queue is emptied, and the error is what the caller gets back.
  const Case CASES[] = {
      {"both born", {true, true}, "2", 2},
      {"the first birth fails, the second is still born", {false, true}, "Birth(Terrain)", 1},
      {"nothing queued", {}, "0", 0},
  };
  for (const Case& c : CASES) {
    ArmedWorld w(2);
    w.actor().state_flags.commit(1u << 31, 0);
    // Half a turn, which must come out as 0x8000 in a word where a full turn is 65536.
    w.actor().heading = 3.14159265f;
    // The attitude packs two angles, pitch in the low half and roll in the high half, so the
    // request has to show 1 and 2.
    w.actor().attitude = 0x0002'0001;
    for (std::size_t i = 0; i < c.births_succeed.size(); ++i) w.actor().native_aim->shots.push_back(beam_shot());
    std::vector<Request> asked;
    const aim::Type69Birth birth = [&](entity::EntityManager&,
                                       const Request& r) -> std::expected<Type69Owner, entity::Type69Error> {
      // Recorded before the result is looked up, so the size less one is the index of the present
      // call.
      asked.push_back(r);
      if (!c.births_succeed[asked.size() - 1]) return std::unexpected(entity::Type69Error::of(entity::Type69Error::Kind::Terrain));
      return Type69Owner{static_cast<std::uint32_t>(40 + asked.size())};
    };
    const auto drained = aim::drain_type2_shots(w.store, {}, ID, birth);
    EXPECT_EQ(drained ? std::to_string(*drained) : aim::debug_text(drained.error()), c.result) << c.what;
    EXPECT_TRUE(w.shots().empty()) << c.what;
    EXPECT_EQ(w.store.pending_type69_births.size(), c.pending) << c.what;
    ASSERT_EQ(asked.size(), c.births_succeed.size()) << c.what;
    for (const Request& r : asked) {
      EXPECT_EQ(r.shooter_id, ID);
      EXPECT_EQ(r.heading_word, 0x8000);
      EXPECT_EQ(r.pitch_word, 1);
      EXPECT_EQ(r.roll_word, 2);
      // The lower 32 bits of the packed position are its first two 16-bit words; the cast drops
      // the third.
      EXPECT_EQ(r.position_xy, static_cast<std::uint32_t>(w.actor().position_raw()));
    }
  }
  // Only type 2 fires births, and its queue stays while it is refused.
  ArmedWorld walker(38);
  const aim::Type69Birth never = [](entity::EntityManager&, const Request&)
      -> std::expected<Type69Owner, entity::Type69Error> { return Type69Owner{}; };
  // The walker's queue is empty, so it is the member itself that is refused and not a shot.
  EXPECT_EQ(aim::drain_type2_shots(walker.store, {}, ID, never).error().drain.code,
            aim::FamilyShotDrainCode::RuntimeContractMismatch);
  ArmedWorld unresolved(2);
  unresolved.actor().native_aim->shots.push_back(beam_shot());
  // Just the knowledge of bit 31 is withdrawn; the shot is already queued and must still be there
  // after the refusal, ready for a later drain.
  unresolved.actor().state_flags.known_mask &= ~(1u << 31);
  EXPECT_EQ(aim::drain_type2_shots(unresolved.store, {}, ID, never).error().drain.code,
            aim::FamilyShotDrainCode::ImpactSuppressionStateUnresolved);
  EXPECT_EQ(unresolved.shots().size(), 1u);
}

}  // namespace qel_game::native_type38::type38_family_test
