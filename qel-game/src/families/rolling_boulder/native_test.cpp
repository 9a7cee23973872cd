// The boulder's identity and metadata checks, its two publications, its
// styles and the switch between them, and the owner's adoption.
#include "qel_game/families/rolling_boulder/native.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "qel_game/population/instance_body.hpp"
#include "testkit/rolling_boulder_world.hpp"

namespace qel_game::rolling_boulder::native_test {
namespace {

using actor_task_owner::ActorTaskSlot;
using testkit::RollingBoulderWorld;

// The two loops ask different things: the first that a kind's own record passes and the other
// kind's fails (`flagged ^ 1` turns 0 into 1 and 1 into 0), the second that one changed value is
// enough to fail a kind-0 record.
TEST(RollingBoulderMetadata, TheRetailRecordOfEitherKindPassesAndAnyChangedValueFails) {
  for (const std::uint8_t flagged : {0, 1}) {
    EXPECT_TRUE(authenticate_metadata(flagged, testkit::rolling_boulder_metadata(flagged))) << int{flagged};
    // The other kind's record is not this kind's.
    EXPECT_FALSE(authenticate_metadata(flagged, testkit::rolling_boulder_metadata(flagged ^ 1))) << int{flagged};
  }
  // The change is made to the raw type record, before it is turned into metadata, so the numbers
  // in the cases are byte offsets in that record.
  struct Case {
    const char* name;
    std::function<void(testkit::CollisionSpec&)> change;
  };
  // Several values are near misses or belong to the other kind: mass 101 against 100, health 4999
  // against 5000, model 647 and death class 18 from the flagged boulder. A check by range, or one
  // that accepts either kind's value, would let them through.
  const Case cases[] = {
      {"mass", [](auto& e) { e.u16_at(4, 101); }},
      {"type flags", [](auto& e) { e.u32_at(8, 0x2008); }},
      {"a model slot", [](auto& e) { e.u16_at(18, 647); }},
      {"health", [](auto& e) { e.u32_at(20, 4999); }},
      {"a mover word", [](auto& e) { e.u32_at(24 + 4 * 11, 129); }},
      {"a small word", [](auto& e) { e.u16_at(0x90, 1); }},
      {"a descriptor word", [](auto& e) { e.u16_at(0x9c, 1); }},
      {"the first descriptor pair", [](auto& e) { e.u32_at(0x74, 1); }},
      {"the death class", [](auto& e) { e.u32_at(0xa8, 18); }},
      {"the environment word", [](auto& e) { e.u32_at(0xc0, 0x4061); }},
      {"the environment word's companion", [](auto& e) { e.u32_at(0xa4, 2); }},
      {"a second behaviour row", [](auto& e) { e.trailer.push_back({1, 1, 20}); }},
      {"another behaviour", [](auto& e) { e.trailer = {{1, 1, 68}}; }},
      {"a mover component", [](auto& e) { e.component('B', testkit::ByteWriter().i32(1).i32(1).bytes()); }},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps the changes from adding up, so a refusal can be traced to
    // the one value named.
    testkit::CollisionSpec record = testkit::rolling_boulder_type(0);
    c.change(record);
    EXPECT_EQ(authenticate_metadata(0, testkit::authored_metadata_of(record)), std::unexpected(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Metadata)))
        << c.name;
  }
}

// Two checks are compared here. The entity check sees the body alone; the store's check also
// compares the native handle, and adoption depends on the stricter one.
TEST(RollingBoulderAllocation, TheRecordTheTypeTheModelsAndTheHandleMustAllAgree) {
  RollingBoulderWorld w;
  EXPECT_TRUE(rolling_boulder_allocation_authenticates(w.boulder()));
  EXPECT_TRUE(rolling_boulder_manager_allocation_authenticates(w.manager, w.id()));
  EXPECT_FALSE(rolling_boulder_manager_allocation_authenticates(w.manager, w.id() + 1));

  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> change;
    bool by_entity;  // the entity check fails too (not only the store's)
  };
  // The last case flips bit 32 of the handle, the lowest bit of the store's half. The entity id in
  // the low half still agrees, so the entity check passes and the store's check alone refuses.
  const Case cases[] = {
      {"a type-3 body flagged as 27", [](auto& e) { e.rolling_boulder->flagged = 1; }, true},
      {"a model slot of the other kind", [](auto& e) { e.model_slots[2] = FLAGGED_BOULDER_MODEL; }, true},
      {"an empty model slot", [](auto& e) { e.model_slots[3].reset(); }, true},
      {"a dead entity", [](auto& e) { e.live = 0; }, true},
      {"the record of another id", [](auto& e) { e.rolling_boulder->entity_id += 1; }, true},
      {"no record", [](auto& e) { e.rolling_boulder.reset(); }, true},
      {"a handle of another epoch", [](auto& e) { e.rolling_boulder->native_handle ^= std::uint64_t{1} << 32; }, false},
  };
  for (const Case& c : cases) {
    RollingBoulderWorld changed;
    c.change(changed.boulder());
    // `by_entity` says that the entity check must fail, so the expected result is its negation:
    // false for the first six cases, true for the foreign handle.
    EXPECT_EQ(rolling_boulder_allocation_authenticates(changed.boulder()), !c.by_entity) << c.name;
    EXPECT_FALSE(rolling_boulder_manager_allocation_authenticates(changed.manager, changed.id())) << c.name;
    // Adoption must name `Allocation` even where a later check might also have failed, so a caller
    // can tell a wrong body from a wrong task graph.
    EXPECT_EQ(adopt(changed.manager, changed.id()), std::unexpected(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Allocation)))
        << c.name;
  }
}

TEST(RollingBoulderStyle, SwitchingToRestAndWakingAgainTurnsContextBitsAndTaskOver) {
  RollingBoulderWorld w;
  entity::Entity& e = w.boulder();
  ASSERT_EQ(current_style(e), RollingBoulderStyle::Rolling);
  // The owner is a snapshot of style and primary task at this moment. It is kept across the switch
  // below to show that it goes stale.
  const RollingBoulderOwner rolling = *adopt(w.manager, w.id());
  EXPECT_TRUE(completed_mutation_boundary(rolling, w.manager));

  // Waking a rolling boulder changes nothing.
  const entity::Entity before = e;
  // The result is an expected bool, so comparing it with false demands success as well as the
  // value; an error would not compare equal.
  EXPECT_EQ(wake_resting_boulder(e), false);
  EXPECT_EQ(e, before);

  ASSERT_TRUE(switch_style(e, RollingBoulderStyle::Resting));
  EXPECT_EQ(current_style(e), RollingBoulderStyle::Resting);
  // `ROLLING` is two bits, 0x10000 and 0x40000. Resting must clear both, and the check after
  // waking compares with the whole mask, because a test for nonzero would accept one bit alone.
  EXPECT_EQ(e.state_flags.value & boulder_bit::ROLLING, 0u);
  ASSERT_NE(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
  EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Primary)->family(), ActorTaskRuntimeFamily::BoulderResting);
  const RollingBoulderOwner resting = *adopt(w.manager, w.id());
  // A switch publishes a new Primary task instead of reusing the old one. The changed task is one
  // way an owner adopted earlier differs from a fresh adoption.
  EXPECT_NE(resting.primary_task, rolling.primary_task);
  EXPECT_EQ(resting.style, RollingBoulderStyle::Resting);
  // The old owner no longer stands at the boulder's boundary.
  EXPECT_FALSE(completed_mutation_boundary(rolling, w.manager));

  EXPECT_EQ(wake_resting_boulder(e), true);
  EXPECT_EQ(current_style(e), RollingBoulderStyle::Rolling);
  EXPECT_EQ(e.state_flags.value & boulder_bit::ROLLING, boulder_bit::ROLLING);
  const auto* task = e.actor_task_state(ActorTaskSlot::Primary);
  ASSERT_NE(task, nullptr);
  const auto* state = task->get_if<ActorTaskRuntimeFamily::BoulderRolling>();
  ASSERT_NE(state, nullptr);
  const entity::RawPosition at = entity::raw_position(e);
  // The woken task starts in flight from where the boulder is now, so its state is compared with
  // one built from the present raw position, with y narrowed to the 16 bits the task keeps.
  EXPECT_EQ(*state, BoulderRollingTaskState::flight({at.x, static_cast<std::uint16_t>(at.y), at.z}));

  // Apart from the flag set next, this owner is a fresh adoption of the boulder, so the refusal
  // below can come from nothing but being parked.
  RollingBoulderOwner parked = *adopt(w.manager, w.id());
  parked.parked = true;
  EXPECT_FALSE(completed_mutation_boundary(parked, w.manager));
}

// A switch touches the context, the state bits and the tasks. If it wrote one of them before a
// later check failed, the boulder would be left half in each style.
TEST(RollingBoulderStyle, ASwitchRefusedByItsChecksChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> change;
    RollingBoulderBlock block;
  };
  // The mask 0x7FFFFFFF lacks bit 31 alone: a single unknown state bit is enough to refuse the
  // switch.
  const Case cases[] = {
      {"a state mask not all known", [](auto& e) { e.state_flags.known_mask = 0x7FFFFFFF; },
       RollingBoulderBlock::runtime("style install state")},
      {"no behaviour context", [](auto& e) { e.behavior_context = {}; }, RollingBoulderBlock::of(RollingBoulderBlock::Kind::Graph)},
  };
  for (const Case& c : cases) {
    RollingBoulderWorld w;
    c.change(w.boulder());
    // The copy is taken after the case's own change, so any difference found below was written by
    // the refused switch.
    const entity::Entity before = w.boulder();
    EXPECT_EQ(switch_style(w.boulder(), RollingBoulderStyle::Resting), std::unexpected(c.block)) << c.name;
    EXPECT_EQ(w.boulder(), before) << c.name;
  }
  // A context of another behaviour names no boulder style.
  RollingBoulderWorld w;
  // This context is known and well formed but comes from program 68, not the boulder's 20. It
  // shows that `Graph` covers a foreign behaviour as well as a missing one, and that waking passes
  // the same error on.
  w.boulder().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::audited_behavior_program(68)));
  EXPECT_EQ(current_style(w.boulder()), std::unexpected(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Graph)));
  EXPECT_EQ(wake_resting_boulder(w.boulder()), std::unexpected(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Graph)));
}

TEST(RollingBoulderAdoption, ALiveSecondaryOrAnyTertiaryTaskIsNotABoulderGraph) {
  for (const ActorTaskSlot slot : {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    RollingBoulderWorld w;
    // The task put in the slot is of a family boulders do run, and the Primary task stays as it
    // was. The slot is what makes the graph wrong, not the kind of task.
    w.boulder().actor_tasks.replace_prepared_with_retirement(
        slot, ActorTaskRuntime::make<ActorTaskRuntimeFamily::BoulderResting>(BoulderRestingTaskState{}));
    EXPECT_EQ(adopt(w.manager, w.id()), std::unexpected(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Graph)));
  }
}

// A boulder of either kind as the authored construction prepares it from its
// spawn record, on land at height step 4 (128 raw units).
struct AuthoredBoulder {
  // Declaration order matters: `flagged` comes first because the initializer of `metadata` reads
  // it. The publication refers to these members, so the fixture must outlive it.
  std::uint8_t flagged = 0;
  entity::EntityTypeRuntimeMetadata metadata = testkit::rolling_boulder_metadata(flagged);
  qel_formats::terrain::TerrainGrid terrain = entity::test_world::land_with_bay();
  qel_formats::levels::EntitySpawn record;
  entity::Entity body;
  qel_formats::world_random::WorldRandom random{};

  explicit AuthoredBoulder(std::uint8_t kind = 0, std::optional<testkit::LevelDescWriter::Spawn> spawn = std::nullopt)
      : flagged(kind) {
    metadata = testkit::rolling_boulder_metadata(flagged);
    if (!spawn) spawn = entity::test_world::spawn(boulder_type(flagged), 4, 0x8040, 0, 0x8080).pose(0x4000, 0, 0);
    record = entity::test_world::level_of({*spawn}).entities[0];
    const auto f = qel_formats::levels::spawn_fields(record);
    // The body gets id 5, which the publication repeats as its entity id and in the low half of
    // its handle; the three have to agree.
    entity::spawn_instance_body(body, 5, std::nullopt, &metadata, &terrain, f.entity_type, {f.x, f.y, f.z},
                                f.initializer_word, metadata.model_slots);
    // Heading and attitude are derived from the record's pose words, since publication refuses a
    // body turned away from its record. The attitude packs the second word low and the third high:
    // 0x0010 and 0x0020 would give 0x00200010.
    body.heading = hover::radians_from_heading_word(f.pose[0]);
    body.attitude = std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16;
  }
  // One word serves as both extent and lift, so passing 0 takes away both. The handle
  // 0x7'0000'0005 is store word 7 above entity id 5.
  AuthoredRollingBoulder publication(std::uint16_t header_word = 192, std::uint32_t surface = 0x400000) {
    return {.native_handle = 0x7'0000'0005,
            .entity_id = 5,
            .entity = body,
            .metadata = metadata,
            .spawn = record,
            .terrain = terrain,
            .surface_bits = surface,
            .extent = header_word,
            .lift = header_word};
  }
};

TEST(RollingBoulderPublication, AnAuthoredBoulderStandsOnTheGroundByItsHeaderWordRollingWithItsRecord) {
  for (const std::uint8_t flagged : {0, 1}) {
    AuthoredBoulder w(flagged);
    const std::uint32_t draws_before = w.random.state;
    const auto receipt = publish_authored_rolling_boulder(w.publication(), w.random);
    ASSERT_TRUE(receipt) << debug_text(receipt.error());
    EXPECT_NE(w.random.state, draws_before);  // the one draw over the behaviour table
    // Height is ground plus lift: 128 + 192 = 320. x and z are the record's own, and the same
    // triple must appear in the receipt and in the native record.
    const std::array<std::uint16_t, 3> at{0x8040, 128 + 192, 0x8080};
    EXPECT_EQ(*receipt, (RollingBoulderReceipt{0x7'0000'0005, 5, at, flagged}));
    const entity::Entity& e = w.body;
    EXPECT_EQ(entity::raw_position(e).y, 128 + 192);
    ASSERT_TRUE(e.rolling_boulder);
    EXPECT_EQ(*e.rolling_boulder, (RollingBoulderNative{RollingBoulderNative::State::Published, 0x7'0000'0005, 5, at,
                                                        flagged}));
    EXPECT_EQ(current_style(e), RollingBoulderStyle::Rolling);
    // Of the two surface bits in 0x600000 the publication was given 0x400000, so that one must be
    // set and 0x200000 clear.
    EXPECT_EQ(e.state_flags.value & 0x600000u, 0x400000u);  // the surface bits it was set down with
    EXPECT_NE(e.state_flags.known_mask & 0x600000u, 0u);
    const auto* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->family(), ActorTaskRuntimeFamily::BoulderRolling);
    EXPECT_TRUE(e.body_basis.has_value());
  }
}

TEST(RollingBoulderPublication, EachRefusalLeavesTheBodyAsItWas) {
  using Kind = RollingBoulderBlock::Kind;
  struct Case {
    const char* name;
    std::function<void(AuthoredBoulder&)> change;
    std::uint16_t header_word;
    std::uint32_t surface;
    RollingBoulderBlock expected;
  };
  // Some refusals need another spawn record, and the body has to be built from it too, so this
  // change replaces the whole fixture. The spawn is captured by value because the case runs after
  // the table is built.
  const auto record = [](testkit::LevelDescWriter::Spawn s) {
    return [s](AuthoredBoulder& w) { w = AuthoredBoulder(0, s); };
  };
  const auto plain = entity::test_world::spawn(BOULDER_TYPE, 4, 0x8040, 0, 0x8080);
  // Similar cases reach different checks. With the metadata alone switched to type 27 the body
  // disagrees with it, giving `Metadata`; with body and metadata both at 27 the spawn record is
  // the odd one out, giving `Identity`. Installed tasks or a native record, either one alone,
  // count as published. Surface 0x400001 fails for bit 0, which lies outside 0x600000.
  const Case cases[] = {
      {"another type", [](auto& w) { w.body.entity_type = 4; }, 192, 0, RollingBoulderBlock::of(Kind::Identity)},
      {"the other kind's record", [](auto& w) { w.metadata = testkit::rolling_boulder_metadata(1); }, 192, 0,
       RollingBoulderBlock::of(Kind::Metadata)},
      {"a record of another type", [](auto& w) { w.body.entity_type = FLAGGED_BOULDER_TYPE; w.metadata = testkit::rolling_boulder_metadata(1); },
       192, 0, RollingBoulderBlock::of(Kind::Identity)},
      {"a turned body", [](auto& w) { w.body.heading += 0.5f; }, 192, 0, RollingBoulderBlock::of(Kind::Identity)},
      {"a model authored over it", record(testkit::LevelDescWriter::Spawn(plain).models({7, 7, 7, 7})), 192, 0, RollingBoulderBlock::of(Kind::Identity)},
      {"a body published before", [](auto& w) { install_style_tasks(w.body, RollingBoulderStyle::Resting); }, 192, 0,
       RollingBoulderBlock::of(Kind::AlreadyPublished)},
      {"a native record", [](auto& w) { w.body.rolling_boulder = RollingBoulderNative{}; }, 192, 0,
       RollingBoulderBlock::of(Kind::AlreadyPublished)},
      {"surface bits besides the water's", [](auto&) {}, 192, 0x400001, RollingBoulderBlock::runtime("constructor surface")},
      {"no header word", [](auto&) {}, 0, 0, RollingBoulderBlock::of(Kind::Model)},
  };
  for (const Case& c : cases) {
    AuthoredBoulder w;
    c.change(w);
    const entity::Entity before = w.body;
    // A refusal must also leave the random state alone: a draw spent on a failed birth would shift
    // the results of whatever draws next.
    const std::uint32_t random_before = w.random.state;
    EXPECT_EQ(publish_authored_rolling_boulder(w.publication(c.header_word, c.surface), w.random), std::unexpected(c.expected))
        << c.name;
    EXPECT_EQ(w.body, before) << c.name;
    EXPECT_EQ(w.random.state, random_before) << c.name;
  }
}

TEST(RollingBoulderPublication, ASplitChildRollsWhereItWasPlacedAndNeedsAFullyKnownState) {
  RollingBoulderWorld w;
  entity::Entity child;
  child.id = 9;
  child.live = 1;
  child.entity_type = BOULDER_TYPE;
  child.model_slots.fill(BOULDER_MODEL);
  // The mask 0xFFFFFFFE leaves bit 0 unknown, which by itself refuses the birth.
  child.state_flags = {0x2000, 0xFFFFFFFEu};
  const std::array<std::uint16_t, 3> at{0x1234, 0x0300, 0x4321};
  const entity::EntityTypeRuntimeMetadata metadata = testkit::rolling_boulder_metadata(0);
  EXPECT_EQ(publish_split_rolling_boulder(child, metadata, 0, 0x7'0000'0009, 9, at, w.random),
            std::unexpected(RollingBoulderBlock::runtime("birth state")));
  EXPECT_FALSE(child.rolling_boulder);
  // The state is still not fully known here, yet the answer is `Identity`: a kind that disagrees
  // with the body's type is reported ahead of the incomplete state.
  EXPECT_EQ(publish_split_rolling_boulder(child, metadata, 1, 0x7'0000'0009, 9, at, w.random),
            std::unexpected(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Identity)));

  // Nothing but the mask changes between the refused birth and this one, so the refusal above left
  // the child fit to be published.
  child.state_flags.known_mask = 0xFFFFFFFFu;
  const auto receipt = publish_split_rolling_boulder(child, metadata, 0, 0x7'0000'0009, 9, at, w.random);
  ASSERT_TRUE(receipt) << debug_text(receipt.error());
  EXPECT_EQ(*receipt, (RollingBoulderReceipt{0x7'0000'0009, 9, at, 0}));
  // 0x2000 with the two rolling bits gives 0x52000: the birth adds to the state the child came
  // with and keeps the rest.
  EXPECT_EQ(child.state_flags.value, 0x2000u | boulder_bit::ROLLING);
  EXPECT_EQ(entity::raw_position(child).x, 0x1234);
  EXPECT_EQ(current_style(child), RollingBoulderStyle::Rolling);
  EXPECT_EQ(publish_split_rolling_boulder(child, metadata, 0, 0x7'0000'0009, 9, at, w.random),
            std::unexpected(RollingBoulderBlock::of(RollingBoulderBlock::Kind::AlreadyPublished)));
}

}  // namespace
}  // namespace qel_game::rolling_boulder::native_test
