/*
 * Checks the entity record and the helpers around it, mostly by running tables of literal inputs
 * against expected results. The first tests cover the conversion between world coordinates and raw
 * lanes, task queries, moves and identity stamps. The later ones cover the attachment and chain
 * runtimes derived from constructor metadata, the type 47 anchor and the state word after a
 * release. Many expectations keep three answers apart: unresolved, known but absent, and known
 * with content. The tests build their own entities and share constant tables and small builders.
 */
#include "qel_game/actors/entity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/entity_relation_release.hpp"
#include "testkit/fake_terrain.hpp"

namespace qel_game::entity::entity_test {
namespace {

using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::EntityInitializerSpec;
using entity_collision_state::SubCLiftDescriptor;
using entity_collision_state::SubJAttachmentDescriptor;
using sub_h_external_frame::SubHExternalFrameDescriptor;
using sub_h_external_frame::SubHRuntimeState;
using sub_j_attachment::SubJAttachmentRuntime;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The cast drops whatever lies above the lane, so shift 0 reads x and shift 16 reads y without a
// mask.
std::uint16_t lane(std::uint64_t raw, unsigned shift) { return static_cast<std::uint16_t>(raw >> shift); }

TEST(Entity, BlankRecordIsReadyToBeFilled) {
  const Entity e = Entity::unresolved_port_entity(77, 5, 61, 62);
  EXPECT_EQ(e.id, 77u);
  EXPECT_EQ(e.body_class, 5u);
  EXPECT_EQ(e.constructor_type, 61u);
  EXPECT_EQ(e.entity_type, 62u);
  EXPECT_EQ(e.live, 1);
  // The pair is value, then known mask: bits 13 and 14 start out known and clear. hive_extent in
  // hive_birth.cpp needs both known, and reads this state as model slot 0.
  EXPECT_EQ(e.state_flags, (RetailStateWord{0, 0x6000}));
  EXPECT_TRUE(e.behavior_context.is_unresolved());
  EXPECT_TRUE(e.sub_h_runtime.is_unresolved());
  EXPECT_TRUE(e.sub_j_runtime.is_unresolved());
  EXPECT_TRUE(e.scheduler_clock.is_unresolved());
  EXPECT_EQ(e.scheduler_mode, (SchedulerMode{1, 0}));
  EXPECT_EQ(e.actor_tasks.next_identity(), 1u);
  EXPECT_FALSE(e.carrier_id || e.network_body || e.active_model || e.body_basis);
}

// A coordinate in world units and its raw value before the lanes are cut.
struct PackCase {
  float world;
  // The raw value is the full 32-bit result, before a 16-bit lane cuts it; the tests do the
  // cutting themselves.
  std::int32_t raw;
};
// Raw is world times 256, rounded, then held to the int32 range. 255.999 gives 65535.74 and so
// rounds up to 65536, while 8388608 gives 2^31, one more than an int32 holds, and stops at kMax.
// NaN has no nearest value and packs as 0.
const PackCase kPackCases[] = {
    {0.0f, 0},
    {1.0f, 256},
    {0.5f / 256, 1},  // halves round away from zero, in both directions
    {-0.5f / 256, -1},
    {2.5f / 256, 3},
    {-2.5f / 256, -3},
    {0.49f / 256, 0},
    {255.999f, 65536},  // x wraps to the origin column: its low 16 bits are 0
    {-1.5f, -384},
    {300.0f, 76800},
    {8388607.5f, 2147483520},  // the largest float that still fits
    {8388608.0f, kMax},
    {1e10f, kMax},
    {-1e10f, kMin},
    {std::numeric_limits<float>::infinity(), kMax},
    {std::numeric_limits<float>::quiet_NaN(), 0},
};

TEST(Entity, PackingRoundsHalfAwayFromZeroAndSaturates) {
  for (const auto& [world, raw] : kPackCases) {
    Entity e;
    e.position = {world, world, world};
    e.velocity = {world, world, world};
    // Position and velocity share one layout: x in bits 0 to 15, y in bits 16 to 31, z from bit 32
    // up.
    for (std::uint64_t packed : {e.position_raw(), e.velocity_raw()}) {
      EXPECT_EQ(lane(packed, 0), static_cast<std::uint16_t>(raw)) << world;
      EXPECT_EQ(lane(packed, 16), static_cast<std::uint16_t>(raw)) << world;
      // For -1.5 the raw value is -384, so z reads 0xFFFFFE80 here while x and y read 0xFE80.
      EXPECT_EQ(packed >> 32, static_cast<std::uint32_t>(raw)) << world;  // z keeps all 32 bits
    }
  }
}

// The raw velocity keeps each lane's low 16 bits, signed, and each lane its
// own: neighbouring cases of the table go into x, y and z.
TEST(Entity, RawVelocityKeepsEachLaneOwnLow16Bits) {
  constexpr std::size_t n = std::size(kPackCases);
  for (std::size_t i = 0; i < n; ++i) {
    const PackCase& x = kPackCases[i];
    // The modulo pairs the last rows with the first ones, so each case passes through x, y and z
    // once. Different neighbours would expose a lane that leaks into the next or is swapped with
    // it.
    const PackCase& y = kPackCases[(i + 1) % n];
    const PackCase& z = kPackCases[(i + 2) % n];
    Entity e;
    e.velocity = {x.world, y.world, z.world};
    // The cut wraps and does not saturate a second time: 76800 is 0x12C00 and leaves 0x2C00, or
    // 11264, and a coordinate already held at kMax leaves -1.
    const auto low = [](std::int32_t raw) { return qel_formats::fixed_math::wrap_cast<std::int16_t>(raw); };
    EXPECT_EQ(raw_velocity(e), (hover::RawVelocity{low(x.raw), low(y.raw), low(z.raw)}))
        << x.world << ' ' << y.world << ' ' << z.world;
  }
}

// One 16-bit word in every lane, and what each lane reads back.
struct UnpackCase {
  std::uint16_t word;
  float horizontal;  // x and z, wrapped into [0, 256)
  float vertical;    // y and velocity lanes, signed
};
const UnpackCase kUnpackCases[] = {
    {0x0000, 0.0f, 0.0f},
    {0x0100, 1.0f, 1.0f},
    {0x8000, 128.0f, -128.0f},
    {0xFFFF, 255.99609375f, -0.00390625f},
    {0x7FFF, 127.99609375f, 127.99609375f},
};

TEST(Entity, UnpackingWrapsHorizontalLanesAndIgnoresTheTopBits) {
  for (const auto& [word, horizontal, vertical] : kUnpackCases) {
    // 0xABCD fills the bits above the 16 that z is read from. If unpacking took z as 32 bits, the
    // expected horizontal value would not come out.
    const std::uint64_t raw =
        std::uint64_t{0xABCD} << 48 | std::uint64_t{word} << 32 | std::uint64_t{word} << 16 | word;
    Entity e;
    e.set_motion_raw(raw, raw);
    EXPECT_EQ(e.position[0], horizontal) << word;
    EXPECT_EQ(e.position[1], vertical) << word;
    EXPECT_EQ(e.position[2], horizontal) << word;
    EXPECT_EQ(e.velocity, (std::array{vertical, vertical, vertical})) << word;
    // Packing gives the same lanes back.
    EXPECT_EQ(e.position_raw() & 0xFFFF'FFFF'FFFFull, raw & 0xFFFF'FFFF'FFFFull) << word;
  }
}

TEST(Entity, TaskQueriesSeeOnlyTasksWithAState) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  Entity e;
  // An empty slot answers with null, so callers must test the pointer before they ask for a
  // family.
  EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
  EXPECT_FALSE(e.actor_tasks_nonempty_for_initial_publication());

  // The returned identity is needed below, since a visit is begun and finished by identity and not
  // by slot alone.
  const auto id = e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::HiveRadial>(HiveRadialTaskState{7}));
  ASSERT_NE(e.actor_task_state(ActorTaskSlot::Secondary), nullptr);
  EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Secondary)->family(), ActorTaskRuntimeFamily::HiveRadial);
  EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
  EXPECT_TRUE(e.actor_tasks_nonempty_for_initial_publication());

  // Retired inside its own callback: the wrapper waits for the finish, but no
  // query sees the task any more.
  EXPECT_TRUE(e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, id, [&](ActorTaskRuntime&) {
    // Clearing the slot during its own visit cannot drop the wrapper at once, because the visit is
    // still open; it only retires the task.
    e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  }));
  EXPECT_EQ(e.actor_tasks.wrappers().size(), 1u);
  EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Secondary), nullptr);
  EXPECT_FALSE(e.actor_tasks_nonempty_for_initial_publication());
  // The finish returns false for the retired task, and it is this call that removes the wrapper,
  // as the next check shows.
  EXPECT_FALSE(e.actor_tasks.finish_exact_visit(id));
  EXPECT_TRUE(e.actor_tasks.wrappers().empty());
}

// An entity holding records on the heap: a hive's emitter with its trails
// and birth rows, a task, a queued sound.
Entity entity_with_heap_records(std::uint32_t id) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  // The id is worked into the trails, birth rows, task and sound, so entities built with different
  // ids differ in their heap records too, and a mix-up between two of them shows in a plain
  // comparison.
  Entity e;
  e.id = id;
  e.entity_type = 67;
  entity_emitters::AuthoredRadialEmitterController emitter;
  emitter.trails = {0x0102'0304'0000'0000ull + id, 7, 9};
  emitter.birth_runtime.emplace();
  emitter.birth_runtime->rows.push_back({.living_children = {id + 1, id + 2}, .birth_kind = 3});
  e.radial_emitter = std::move(emitter);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::HiveRadial>(HiveRadialTaskState{id}));
  e.sound_requests.push_back({.sequence = id, .sound_id = 11, .position_raw = 0x1234});
  return e;
}

TEST(Entity, MovesWholeAndTheStoreMovesItsEntitiesWhenItGrows) {
  // This copy is the yardstick for the comparisons below, as source and moved are both given away
  // on the path.
  const Entity original = entity_with_heap_records(5);
  Entity source = original;
  // Taken before the move, since source's emitter must not be relied on afterwards.
  const std::uint64_t* trails = source.radial_emitter->trails.data();
  Entity moved(std::move(source));
  EXPECT_EQ(moved, original);
  // Moved, not copied: the trails are the same storage.
  EXPECT_EQ(moved.radial_emitter->trails.data(), trails);
  // The target already holds records of its own, so the assignment has to replace them and not
  // merely fill a blank entity.
  Entity assigned = entity_with_heap_records(9);
  assigned = std::move(moved);
  EXPECT_EQ(assigned, original);
  EXPECT_EQ(assigned.radial_emitter->trails.data(), trails);

  // The store's entities keep their records, in their own storage, as it grows.
  EntityManager store;
  store.append_live_entity(entity_with_heap_records(1));
  // Remembered while the store holds one entity. The address of the entity itself may change as
  // the store grows, but the heap block its trails vector owns must not.
  const std::uint64_t* first_trails = store.find_entity(1)->radial_emitter->trails.data();
  for (std::uint32_t id = 2; id <= 40; ++id) store.append_live_entity(entity_with_heap_records(id));
  for (std::uint32_t id = 1; id <= 40; ++id) {
    // The assertion ends the test on a missing entity, before the next line dereferences the
    // pointer.
    ASSERT_NE(store.find_entity(id), nullptr) << id;
    EXPECT_EQ(*store.find_entity(id), entity_with_heap_records(id)) << id;
  }
  // A copy made while growing would have allocated new trails with equal contents, which the
  // comparison above could not tell from a move.
  EXPECT_EQ(store.find_entity(1)->radial_emitter->trails.data(), first_trails);
}

TEST(Entity, EveryWriteOfAnIdentityWordDrawsANewIdentityStampAndReadsDoNot) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*write)(Entity&);
  };
  // The stamp answers to the write, not to a change of value: writing 26 over 26 must draw a new
  // one too. Compound operators and single-slot writes are listed on their own, since each is a
  // separate way into the word.
  const Case WRITES[] = {
      {"the id", [](Entity& e) { e.id = 8; }},
      {"the type", [](Entity& e) { e.entity_type = 27; }},
      {"the type, to the value it had", [](Entity& e) { e.entity_type = 26; }},
      {"the live flag", [](Entity& e) { e.live = 0; }},
      {"the class word", [](Entity& e) { e.capability_flags = 9; }},
      {"a bit of the class word", [](Entity& e) { e.capability_flags |= 0x100u; }},
      {"bits cleared from the class word", [](Entity& e) { e.capability_flags &= ~0x8u; }},
      {"bits flipped in the class word", [](Entity& e) { e.capability_flags ^= 0x1u; }},
      {"one model slot", [](Entity& e) { e.model_slots.write_at(2, std::optional<std::uint16_t>{}); }},
      {"all model slots", [](Entity& e) { e.model_slots = std::array<std::optional<std::uint16_t>, 4>{}; }},
      {"the type of another entity's", [](Entity& e) {
         Entity other;
         other.entity_type = 40;
         // Assigning from another entity's word must count as a write to this one, although the
         // source is the same wrapped kind of field and not a plain number.
         e.entity_type = other.entity_type;
       }},
      {"the entity assigned over", [](Entity& e) { e = Entity{}; }},
  };
  // Each case starts from a fresh actor, so no write builds on the one before. Class word 8 has
  // bit 3 set, which gives the clearing case a bit to clear.
  const auto actor = [] {
    Entity e;
    e.id = 7;
    e.entity_type = 26;
    e.capability_flags = 8;
    e.model_slots = {1040, 1040, 1040, 1040};
    return e;
  };
  for (const Case& c : WRITES) {
    Entity e = actor();
    // Read after the actor is complete, because filling its identity words has already drawn
    // stamps.
    const std::uint64_t before = e.identity_stamp.value();
    c.write(e);
    EXPECT_NE(e.identity_stamp.value(), before) << c.what;
  }

  // Reads, and writes of other words, leave it.
  Entity e = actor();
  const std::uint64_t before = e.identity_stamp.value();
  const std::uint32_t type = e.entity_type;
  // Reads the slots by index, size and iterator, so that a read path which hands out writable
  // access and draws a stamp would be noticed.
  const bool slots_read = e.model_slots[0] == 1040 && e.model_slots.size() == 4 &&
                          std::all_of(e.model_slots.begin(), e.model_slots.end(),
                                      [](const std::optional<std::uint16_t>& s) { return s == 1040; });
  EXPECT_TRUE(type == 26 && slots_read && e.live == 1 && (e.capability_flags & 8u) != 0 && e.id == 7);
  // Heading and spawn index are not identity words, so the stamp must still equal the one taken
  // before the reads.
  e.heading = 1.5f;
  e.authored_spawn_index = 4;
  EXPECT_EQ(e.identity_stamp.value(), before);
  EXPECT_EQ(actor(), actor());  // the stamp is no part of the entity's value

  // A copy or a moved entity is another record: its stamp is new.
  const Entity copy = e;
  // The move comes after the copy because it gives e away; the old stamp survives in before.
  Entity moved(std::move(e));
  EXPECT_NE(copy.identity_stamp.value(), before);
  EXPECT_NE(moved.identity_stamp.value(), before);
  EXPECT_NE(moved.identity_stamp.value(), copy.identity_stamp.value());
  // The identity words do travel with a copy; the stamp alone is replaced.
  EXPECT_EQ(copy.entity_type, 26u);
}

TEST(SubJAttachment, AppendKeepsCapacityAndUniqueness) {
  SubJAttachmentRuntime runtime{{}, 8, 8, 0};
  // The ninth append finds the list full and is dropped: it neither grows the list nor pushes out
  // an older id.
  for (std::uint32_t id = 1; id <= 9; ++id) runtime.append(id);
  EXPECT_EQ(runtime.ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(runtime.contains(9));

  SubJAttachmentRuntime hold{{}, 2, 2, 0};
  // One id goes in twice while there is still room for two, so it is the duplicate check and not
  // the capacity that refuses the second.
  hold.append(5);
  hold.append(5);
  EXPECT_EQ(hold.ids, (std::vector<std::uint32_t>{5}));
}

TEST(SubJAttachment, RuntimeFromTheConstructorDescriptor) {
  using Descriptor = RetailOptional<SubJAttachmentDescriptor>;
  const auto slots = [](std::size_t n) {
    SubJAttachmentDescriptor d;
    d.attachment_slots.resize(n);
    return Descriptor::known(d);
  };
  // Unresolved stays unresolved, and known absence stays known absence; neither may turn into an
  // empty runtime.
  EXPECT_TRUE(sub_j_attachment_runtime_from_constructor(Descriptor::unresolved()).is_unresolved());
  EXPECT_EQ(sub_j_attachment_runtime_from_constructor(Descriptor::known(std::nullopt)),
            RetailOptional<SubJAttachmentRuntime>::known(std::nullopt));
  // Nine slots are more than the runtime accepts, and the answer is unresolved, not a list cut
  // down to eight.
  EXPECT_TRUE(sub_j_attachment_runtime_from_constructor(slots(9)).is_unresolved());
  // Zero slots is still a present descriptor, so it yields a runtime with capacity 0 and not an
  // absent one.
  for (std::size_t n : {0u, 3u, 8u}) {
    const auto runtime = sub_j_attachment_runtime_from_constructor(slots(n));
    ASSERT_TRUE(runtime.is_known() && *runtime.known_value()) << n;
    // The first star reaches the optional inside the known value, the second its content; the
    // assertion above has checked both.
    const SubJAttachmentRuntime& r = **runtime.known_value();
    EXPECT_TRUE(r.ids.empty());
    // At least n, because a vector may reserve more than it was asked for; the exact limit is kept
    // in the capacity field.
    EXPECT_GE(r.ids.capacity(), n);
    EXPECT_EQ(r.authored_slots, n);
    EXPECT_EQ(r.capacity, n);
    EXPECT_EQ(r.reserved_word, 0u);
  }
}

// The metadata parts the Sub-H runtime is derived from.
struct SubHSource {
  const char* name;
  bool topology_known;
  bool sub_h;
  bool sub_c;
  int descriptor;  // -1 unresolved, 0 absent, else the record count
  int lift;        // -1 unresolved, 0 absent, 1 present with surface mode 0, 2 present with surface mode 1
  int expect;      // -1 unresolved, 0 absent, 1 present with the spare flag clear, 2 with it set
};
// Topology and descriptors must agree. A component the topology names needs its record, and a lift
// without the C component is a contradiction: both give unresolved. Two chains with a lift in
// surface mode 1 set the spare flag; mode 0 or no lift leaves it clear.
const SubHSource kSubHSources[] = {
    {"blank metadata", false, false, false, 0, 0, -1},
    {"no chains", true, false, false, 0, 0, 0},
    {"no H, unreadable descriptor", true, false, false, -1, 0, -1},
    {"chains on a hovering body", true, true, true, 2, 2, 2},
    {"chains, lift in surface mode 0", true, true, true, 2, 1, 1},
    {"chains without a lift", true, true, false, 3, 0, 1},
    {"C present but unreadable", true, true, true, 2, 0, -1},
    {"lift without a C component", true, true, false, 2, 1, -1},
    {"lift unresolved", true, true, false, 2, -1, -1},
    {"H present but unreadable", true, true, false, -1, 0, -1},
    {"H present, descriptor absent", true, true, false, 0, 0, -1},
    {"seventeen chains", true, true, false, 17, 0, -1},
};

TEST(SubHRuntime, FromTheConstructorMetadata) {
  for (const SubHSource& c : kSubHSources) {
    EntityTypeRuntimeMetadata m;
    if (c.topology_known) {
      CommonMoverComponentTopology t;
      t.sub_h = c.sub_h;
      t.sub_c = c.sub_c;
      m.topology = RetailRuntimeValue<CommonMoverComponentTopology>::known(t);
    }
    // A code of -1 leaves the field as default construction made it, which stands for unresolved.
    // Code 0 stores a known but empty optional.
    if (c.descriptor >= 0) {
      std::optional<SubHExternalFrameDescriptor> d;
      if (c.descriptor > 0) d.emplace().records.resize(static_cast<std::size_t>(c.descriptor));
      m.sub_h_descriptor = RetailOptional<SubHExternalFrameDescriptor>::known(d);
    }
    if (c.lift >= 0) {
      std::optional<SubCLiftDescriptor> lift;
      // Code 0 already means absent, so the surface mode is shifted by one: code 1 stores mode 0
      // and code 2 stores mode 1.
      if (c.lift > 0) lift.emplace().surface_mode_raw = static_cast<std::int8_t>(c.lift - 1);
      m.lift = RetailOptional<SubCLiftDescriptor>::known(lift);
    }
    const auto runtime = sub_h_external_frame_runtime_from_constructor(m);
    if (c.expect < 0) {
      EXPECT_TRUE(runtime.is_unresolved()) << c.name;
      continue;
    }
    ASSERT_TRUE(runtime.is_known()) << c.name;
    const auto& state = *runtime.known_value();
    if (c.expect == 0) {
      EXPECT_FALSE(state) << c.name;
      continue;
    }
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->nodes.size(), static_cast<std::size_t>(c.descriptor)) << c.name;
    // Index 0 is in range: the rows that expect a runtime have two or three records, and each
    // record gets one node in its starting state.
    EXPECT_EQ(state->nodes[0], sub_h_external_frame::SubHChainNode{}) << c.name;
    EXPECT_TRUE(state->enabled) << c.name;
    EXPECT_EQ(state->cursor, 0u) << c.name;
    EXPECT_EQ(state->spare_flag, c.expect == 2) << c.name;
  }
}

TEST(Type47Anchor, TakesItsHeightFromTheTerrainOnlyWhenAsked) {
  testkit::FakeTerrain terrain;
  // The height is the sum of the high bytes, so the anchor at 0x1000, 0x2000 stands on 0x10 + 0x20
  // = 0x30. It is never negative, which sets it apart from the authored height of -7.
  terrain.height = [](std::uint16_t x, std::uint16_t z) { return static_cast<std::int16_t>((x >> 8) + (z >> 8)); };
  const std::uint64_t authored = RawPosition{0x1000, -7, 0x2000}.packed();
  // An empty policy leaves out the initializer. A lift of -1 stays unresolved, 0 is known to be
  // absent, and a positive number is the base clearance in raw units.
  const auto metadata = [](std::optional<std::uint32_t> policy, int lift) {
    EntityTypeRuntimeMetadata m;
    if (policy) m.initializer.emplace().state_policy = *policy;
    if (lift >= 0) {
      std::optional<SubCLiftDescriptor> l;
      if (lift > 0) l.emplace().base_clearance_raw = static_cast<std::int16_t>(lift);
      m.lift = RetailOptional<SubCLiftDescriptor>::known(l);
    }
    return m;
  };
  EXPECT_FALSE(type47_d4a0_immutable_anchor_raw(metadata(std::nullopt, 0), authored, &terrain));
  // Without policy bit 0x20 the authored position is returned as it is, and an unresolved lift
  // does not matter.
  EXPECT_EQ(type47_d4a0_immutable_anchor_raw(metadata(0, -1), authored, &terrain), (RawPosition{0x1000, -7, 0x2000}));
  // Asked for the terrain but given none, the anchor falls back on the authored height.
  EXPECT_EQ(type47_d4a0_immutable_anchor_raw(metadata(0x20, 0), authored, nullptr), (RawPosition{0x1000, -7, 0x2000}));
  // Adding bit 0x40 to the policy gives no anchor, even with terrain and lift both at hand.
  EXPECT_FALSE(type47_d4a0_immutable_anchor_raw(metadata(0x60, 150), authored, &terrain));
  // Once the terrain is used the clearance counts, so an unresolved lift gives no anchor, while an
  // absent one in the next check adds 0.
  EXPECT_FALSE(type47_d4a0_immutable_anchor_raw(metadata(0x20, -1), authored, &terrain));
  EXPECT_EQ(type47_d4a0_immutable_anchor_raw(metadata(0x20, 0), authored, &terrain),
            (RawPosition{0x1000, 0x30, 0x2000}));
  // The clearance is added to the ground height: 48 + 150 = 198.
  EXPECT_EQ(type47_d4a0_immutable_anchor_raw(metadata(0x20, 150), authored, &terrain),
            (RawPosition{0x1000, 0x30 + 150, 0x2000}));
}

// value, known mask, release policy → value, known mask.
struct ReleaseCase {
  std::uint32_t value, known_mask, policy;
  RetailStateWord after;
};
const ReleaseCase kReleaseCases[] = {
    {0, 0, 0, {0x800, 0x20001800}},
    {0x20001000, 0x20001000, 0, {0x800, 0x20001800}},  // the relation bits clear, 0x800 sets
    {0, 0, 0x100, {0, 0x20001800}},                    // policy bit 8 clears 0x800 again
    {0, 0, 0x28000, {0x8080800, 0x28081800}},          // bits 15 and 17 set 0x80000 and 0x8000000
    {0x78000, 0x78000, 0x1281, {0x800, 0x20079800}},   // bits 0, 7, 9, 12 clear their state bits
    {0x1, 0, 0, {0x800, 0x20001800}},                  // an unknown bit does not survive
    {0x1, 0x1, 0, {0x801, 0x20001801}},
};

TEST(RelationRelease, StateWordAfterARelease) {
  // Value and mask are compared together, so a bit with the right value but the wrong known state
  // fails as well.
  for (const auto& [value, mask, policy, after] : kReleaseCases) {
    EXPECT_EQ(entity_relation_release::relation_release_state_word_after(value, mask, policy), after)
        << std::hex << value << " " << mask << " " << policy;
  }
}

}  // namespace
}  // namespace qel_game::entity::entity_test
