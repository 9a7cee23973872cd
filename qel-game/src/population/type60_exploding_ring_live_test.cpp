/*
 * Builds rings in a small in-play world and compares the entity, its task, its ring-list record
 * and the receipt with values worked out by hand. The construction is taken through its three
 * outcomes: a ring that stands, a refusal that must leave the world as it was, and a fatal stop on
 * a broken behaviour row. The remaining tests put the shipped metadata check to altered type
 * records and show that forked world effects own their ring records. Tests share no world, so ids,
 * counters and generator steps can be predicted exactly.
 */
#include "qel_game/population/type60_exploding_ring_live.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/in_play_world.hpp"

namespace qel_game::entity::type60_exploding_ring_live::type60_exploding_ring_live_test {
namespace {

using P = Type60ConstructionProvenance;
constexpr std::uint32_t RING = 60;

// The type table is indexed by type number, so 61 records is the smallest table that reaches type
// 60; a count of 60 ends at type 59.
testkit::InPlayWorld ring_world(std::size_t type_count = 61) {
  return testkit::InPlayWorld(type_count, {{RING, testkit::exploding_ring_type()}},
                              testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
}

// The world's state that a refused ring must leave alone.
struct Snapshot {
  std::uint32_t random = 0;
  std::uint32_t next_id = 0;
  std::uint16_t counter = 0;
  std::size_t entities = 0;
  std::size_t rings = 0;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
// Copies plain values out of the world, so a snapshot taken before a call stays comparable after
// it.
Snapshot snapshot(const testkit::InPlayWorld& w) {
  return {w.world_fx.random.state, w.manager.next_entity_id, w.manager.allocation_counter, w.manager.entities().size(),
          w.world_fx.exploding_rings.size()};
}

// Call it after a construction that succeeded: EXPECT records a failure but carries on, so the
// list must hold a ring record for the dereference. The reference points into the world's list and
// lasts no longer than that entry.
const Type60ExplodingRingRecord& only_record(const testkit::InPlayWorld& w) {
  EXPECT_EQ(w.world_fx.exploding_rings.size(), 1u);
  const Type60ExplodingRingRecord* record = ring_record(w.world_fx.exploding_rings.front());
  EXPECT_NE(record, nullptr);
  return *record;
}

// The entity reads x and z as signed, the record reads the same 16 bits as unsigned, so the two
// differ by 256 units in the upper half of the range. The height is signed in both.
TEST(ExplodingRing, PlacesTheEntityAndItsRecordOnOnePointOfTheWrappingWorld) {
  struct Case {
    P provenance;
    RawPosition at;
    std::array<float, 3> entity;
    std::array<float, 3> record;
    std::uint16_t model;
  };
  // Worked for the first row: 0xC800 is 51200, and 51200 / 256 gives 200 for the record; as a
  // signed word it is -14336, which gives -56 for the entity. In the last row 0xFFFF is -1 for the
  // entity, hence -1/256, and 65535/256 for the record.
  const Case cases[] = {
      {P::HardWaterSevere, {0xC800, 0x0280, 0x1000}, {-56.0f, 2.5f, 16.0f}, {200.0f, 2.5f, 16.0f}, 130},
      {P::HardWaterModerate, {0x0100, -512, 0x8000}, {1.0f, -2.0f, -128.0f}, {1.0f, -2.0f, 128.0f}, 132},
      {P::Class49ExplosionTail,
       {0x7FFF, 0, 0xFFFF},
       {127.99609f, 0.0f, -0.00390625f},
       {127.99609f, 0.0f, 255.99609f},
       243},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_name(c.provenance));
    // A fresh world for each case keeps the ring alone in the list, as only_record expects.
    testkit::InPlayWorld w = ring_world();
    const auto receipt = construct_type60_exploding_ring_with_allocator(
        w.manager, pack_ring_position(c.at, c.provenance), &w.level(), w.world_fx);
    ASSERT_TRUE(receipt);
    const Entity& ring = w.manager.entities().back();
    EXPECT_EQ(ring.entity_type, RING);
    // Exact comparison is sound here: a 16-bit value over 256 fits a float without rounding, and
    // the shortened literal 127.99609f rounds to the same float as 32767 / 256.
    EXPECT_EQ(ring.position, c.entity);
    EXPECT_EQ(ring.velocity, (std::array<float, 3>{}));
    EXPECT_EQ(ring.model_slots, (std::array<std::optional<std::uint16_t>, 4>{c.model, c.model, c.model, c.model}));
    EXPECT_EQ(ring.active_model, c.model);
    EXPECT_EQ(ring.type60_provenance, static_cast<std::uint8_t>(c.provenance));
    const Type60ExplodingRingRecord& record = only_record(w);
    EXPECT_EQ((std::array<float, 3>{record.x, record.y, record.z}), c.record);
    EXPECT_EQ(record.model, c.model);
    EXPECT_EQ(record.entity_id, ring.id);
    EXPECT_EQ(record.frame_word, 0xFFFF);
    EXPECT_EQ(receipt->provenance, c.provenance);
  }
}

TEST(ExplodingRing, IsBornWholeWithItsTaskAndReceipt) {
  testkit::InPlayWorld w = ring_world();
  w.manager.next_entity_id = 40;
  w.manager.allocation_counter = 0xFFFF;
  w.world_fx.random.state = 0x1234;
  // The copy is taken before the construction and stepped by hand, so it predicts both the state
  // the generator must end in and the word the receipt must report.
  qel_formats::world_random::WorldRandom expected = w.world_fx.random;
  const std::uint32_t drawn = expected.next();

  const auto receipt = construct_type60_exploding_ring_with_allocator(
      w.manager, pack_ring_position({0x4000, 0x100, 0x4000}, P::HardWaterModerate), &w.level(), w.world_fx);
  ASSERT_TRUE(receipt);
  const Entity& ring = w.manager.entities().back();
  EXPECT_EQ(ring.id, 40u);
  EXPECT_EQ(w.manager.next_entity_id, 41u);
  EXPECT_EQ(w.world_fx.random, expected) << "one step of the generator";
  // 3 × 1024 + 0xFFFF kept to 16 bits, and the counter wraps.
  EXPECT_EQ(ring.allocation_handle, std::uint16_t{3 * 1024 - 1});
  // The counter stood at 0xFFFF, the last value of 16 bits, so moving on by one brings it to 0.
  // The handle above was made from the value before that step.
  EXPECT_EQ(w.manager.allocation_counter, 0);

  const auto* task = ring.actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
  ASSERT_NE(task, nullptr);
  const auto* state = task->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::ExplodingRing>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(*state, (Type60ExplodingRingTaskState{1, 0xFFFF}));
  // Two levels are checked: the pointer is null while the context is unknown, and a known context
  // can still be empty.
  EXPECT_TRUE(ring.behavior_context.known_value() != nullptr && *ring.behavior_context.known_value());

  // The lease packs the epoch above the id: epoch 7 in the upper 32 bits and entity 40 in the
  // lower, with the bare id repeated beside it.
  const ActorLease lease{std::uint64_t{7} << 32 | 40, 40};
  // Comparing the whole receipt ties its parts together: both leases name the same allocation, the
  // task id is the one in the entity's primary slot, and the selector word is the upper half of
  // the predicted draw.
  EXPECT_EQ(*receipt,
            (Type60ExplodingRingReceipt{
                .frame_word = 0xFFFF,
                .lease = {lease, *ring.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary)},
                .allocation = lease,
                .rng = {Type60ConstructorRngDisposition::Kind::SelectorWord, static_cast<std::uint16_t>(drawn >> 16)},
                .provenance = P::HardWaterModerate,
            }));
  // The compared prefix is exactly 48 characters long and ends after the first field; 65535 is the
  // frame word 0xFFFF in decimal.
  EXPECT_EQ(debug_text(*receipt).substr(0, 48), "Type60ExplodingRingReceipt { frame_word: 65535, ");
}

TEST(ExplodingRing, TwoRingsOfOneFrameTakeConsecutiveIdsAndOneDrawEach) {
  testkit::InPlayWorld w = ring_world();
  w.manager.native_allocation = false;
  qel_formats::world_random::WorldRandom expected = w.world_fx.random;
  // Stands for one step per ring. If either construction drew twice or not at all, the generator
  // states compared below would differ.
  expected.next2();
  // Both rings pass a null level record, which the construction accepts with this type record.
  const auto first = construct_type60_exploding_ring_with_allocator(
      w.manager, pack_ring_position({0x100, 0, 0x100}, P::Class49ExplosionTail), nullptr, w.world_fx);
  const auto second = construct_type60_exploding_ring_with_allocator(
      w.manager, pack_ring_position({0x200, 0, 0x200}, P::HardWaterSevere), nullptr, w.world_fx);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->allocation.entity_id, first->allocation.entity_id + 1);
  EXPECT_EQ(w.world_fx.random, expected);
  EXPECT_FALSE(w.manager.entities().back().allocation_handle) << "no native allocation, no handle";
  ASSERT_EQ(w.world_fx.exploding_rings.size(), 2u);
  // The list keeps the order of construction, so index 1 is the second ring; ring_id reads its
  // entity id through the base record.
  EXPECT_EQ(w.world_fx.exploding_rings[1].ring_id(), second->allocation.entity_id);
}

// Id 0 is not handed out: the ring takes 1, and the counter then moves on from 1 to 2 rather than
// from 0 to 1.
TEST(ExplodingRing, ANextIdOfZeroCountsAsOne) {
  testkit::InPlayWorld w = ring_world();
  w.manager.next_entity_id = 0;
  const auto receipt = construct_type60_exploding_ring_with_allocator(
      w.manager, pack_ring_position({}, P::Class49ExplosionTail), nullptr, w.world_fx);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->allocation.entity_id, 1u);
  EXPECT_EQ(w.manager.next_entity_id, 2u);
}

TEST(ExplodingRing, ARefusedRingLeavesTheWorldAlone) {
  struct Case {
    const char* what;
    std::size_t type_count;
    // Empty leaves the double's answer unset, for the rows that are refused on other grounds.
    std::optional<bool> exact;
    bool id_taken;
    // A raw number rather than the enum, because the last row needs 3, one past HardWaterSevere.
    std::uint16_t provenance;
  };
  const Case cases[] = {
      {"a table of 60 records", 60, std::nullopt, false, 0},
      {"a record that is not the ring's", 61, false, false, 1},
      {"the next id already in the store", 61, std::nullopt, true, 2},
      {"a provenance beyond severe", 61, std::nullopt, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::InPlayWorld w = ring_world(c.type_count);
    w.world_fx.random.state = 99;
    FamilyServicesDouble families;
    families.ring_metadata_exact = c.exact;
    // Puts an actor under the very id the ring would take. This comes before the snapshot, so the
    // extra entity is part of the expected state.
    if (c.id_taken) w.add_actor(w.manager.next_entity_id, 9);
    const Snapshot before = snapshot(w);
    // Packed by hand, since pack_ring_position takes the enum: the provenance lands in bits 48 to
    // 63, just above the three 16-bit lanes.
    const std::uint64_t packed = RawPosition{0x100, 0, 0x100}.packed() | std::uint64_t{c.provenance} << 48;
    EXPECT_FALSE(construct_type60_exploding_ring_with_allocator(w.manager, packed, nullptr, w.world_fx, families));
    EXPECT_EQ(snapshot(w), before);
  }
}

TEST(ExplodingRing, ShippedCheckWantsTheFirstReleasesRingRecord) {
  ShippedFamilyServices shipped;
  // Returns the metadata by value, so the result outlives the world it was built in.
  const auto metadata_of = [](testkit::CollisionSpec spec) {
    testkit::InPlayWorld w(61, {{RING, std::move(spec)}}, testkit::terrain_grid(testkit::flat_terrain(0, 0)));
    return w.manager.type_metadata[RING];
  };
  EXPECT_TRUE(shipped.exact_type60_ring_metadata(metadata_of(testkit::exploding_ring_type())));
  struct Case {
    const char* what;
    void (*change)(testkit::CollisionSpec&);
  };
  // Each change spoils one property of an otherwise accepted record, so a refusal can be put down
  // to that property alone.
  const Case cases[] = {
      {"another model", [](testkit::CollisionSpec& r) { r.u16_at(14, 130); }},
      {"another class", [](testkit::CollisionSpec& r) { r.trailer = {{1, 1, 47}}; }},
      {"a second choice", [](testkit::CollisionSpec& r) { r.trailer.push_back({1, 1, 48}); }},
      {"mass 2", [](testkit::CollisionSpec& r) { r.u16_at(4, 2); }},
      {"another capability word", [](testkit::CollisionSpec& r) { r.u32_at(8, 64 | 1); }},
  };
  for (const Case& c : cases) {
    testkit::CollisionSpec record = testkit::exploding_ring_type();
    c.change(record);
    EXPECT_FALSE(shipped.exact_type60_ring_metadata(metadata_of(record))) << c.what;
  }
}

// A ring record its family accepted, whose behaviour row cannot be a ring's.
TEST(ExplodingRing, ABrokenRowOfAnAcceptedRecordIsAFatalStop) {
  using Row = std::vector<entity_behavior::BehaviorChoice>;
  struct Case {
    std::optional<Row> row;  // none: the record has no initializer
    const char* message;
  };
  // The rows cover the failures in turn: no initializer, too many choices, a known rule other than
  // Always, unknown rules, unknown classes, and rows from which nothing can be selected. In a
  // choice the first number is the weight rule, the second the weight and the third the class, so
  // {1, 0, 48} is well formed but has no weight to win with.
  const Case cases[] = {
      {std::nullopt, "exact Type-60 metadata retains its initializer"},
      {Row(9, {1, 1, 48}), "exact Type-60 behavior row is valid: TooManyChoices { count: 9 }"},
      {Row{{2, 1, 48}}, "internal error: entered unreachable code: exact Type-60 metadata has one Always choice"},
      {Row{{0, 1, 48}}, "exact Type-60 behavior row is valid: UnknownWeightRule { raw: 0 }"},
      {Row{{14, 1, 48}}, "exact Type-60 behavior row is valid: UnknownWeightRule { raw: 14 }"},
      {Row{{1, 1, 300}}, "exact Type-60 behavior row is valid: UnknownBehaviorClass { raw: 300 }"},
      {Row{{1, 1, 3}}, "exact Type-60 behavior row is valid: UnknownBehaviorClass { raw: 3 }"},
      {Row{}, "the singleton positive Type-60 choice is selected"},
      {Row{{1, 0, 48}}, "the singleton positive Type-60 choice is selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Set on the store's record itself: a weight rule of 0 ends a row in the
    // level's file, so no written record carries one.
    testkit::InPlayWorld w = ring_world();
    auto& initializer = w.manager.type_metadata[RING].initializer;
    if (c.row) {
      initializer->behavior_choices = *c.row;
    } else {
      initializer.reset();
    }
    FamilyServicesDouble families;
    // The double vouches for the record, which takes the construction past the refusal that would
    // return none and on to the row itself.
    families.ring_metadata_exact = true;
    EXPECT_THAT([&] { construct_type60_exploding_ring_with_allocator(w.manager, 0, nullptr, w.world_fx, families); },
                testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq(c.message)));
  }
}

TEST(ExplodingRing, AForkOfTheWorldEffectsCopiesTheRingRecord) {
  testkit::InPlayWorld w = ring_world();
  ASSERT_TRUE(construct_type60_exploding_ring_with_allocator(
      w.manager, pack_ring_position({0x100, 0, 0x100}, P::HardWaterSevere), nullptr, w.world_fx));
  world_fx::WorldFx fork = w.world_fx.fork_for_main_base_abort_transaction();
  // The cast to a reference throws if the fork held a record of another kind, so the write cannot
  // go to a wrong type. Had the fork shared its record with the source, the 5 would show up in the
  // original world below.
  dynamic_cast<Type60ExplodingRingRecord&>(fork.exploding_rings.front().record()).frame_word = 5;
  EXPECT_EQ(only_record(w).frame_word, 0xFFFF);
  EXPECT_EQ(ring_record(fork.exploding_rings.front())->frame_word, 5);
}

}  // namespace
}  // namespace qel_game::entity::type60_exploding_ring_live::type60_exploding_ring_live_test
