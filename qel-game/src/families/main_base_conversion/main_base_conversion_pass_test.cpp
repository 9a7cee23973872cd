// The Main Base's conversion pass over a built first world: the people that
// touch the base become workers in store order, the hints show once, and
// what keeps a person from its conversion stops only that person.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "qel_game/families/intro2_type8/worker_runtime.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_live.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_runtime.hpp"
#include "testkit/main_base_conversion_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::main_base_conversion_pass_test {
namespace {

namespace mbc = main_base_conversion_live;
namespace mcr = main_base_conversion_runtime;
using testkit::ConversionWorld;
using testkit::MAIN_BASE_X;
using Unresolved = mbc::MainBaseConversionUnresolved;
using HostKind = main_base_person_contact::FirstWorldMainBaseConversionUnresolved::Kind;
using ReplacementKind = mcr::MainBaseReplacementError::Kind;

constexpr std::uint32_t WORKER = 8;
constexpr std::uint16_t TOUCHING_EAST = MAIN_BASE_X + 0x100;
constexpr std::uint16_t TOUCHING_WEST = MAIN_BASE_X - 0x100;
constexpr std::uint16_t FAR_AWAY = MAIN_BASE_X + 0x3000;

// The spawned workers of a pass, by the person each replaced.
std::vector<std::pair<std::uint32_t, std::uint32_t>> spawned(const std::vector<mbc::MainBaseConversionVisit>& visits) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const mbc::MainBaseConversionVisit& v : visits) {
    for (const mbc::MainBaseConversionActionOutcome& o : v.action_outcomes) {
      if (o.kind == mbc::MainBaseConversionActionOutcome::Kind::ReplacementSpawned) {
        out.emplace_back(v.entity_id, o.replacement_entity_id);
      }
    }
  }
  return out;
}

TEST(MainBaseConversionPass, TwoTouchingPeopleBecomeWorkersInStoreOrderAndEachHintShowsOnce) {
  ConversionWorld w({TOUCHING_EAST, FAR_AWAY, TOUCHING_WEST});
  ASSERT_NE(w.base, 0u);
  ASSERT_EQ(w.people.size(), 3u);
  const std::uint32_t first_new = w.store.next_entity_id;

  const auto pass = w.run(1, 100);
  ASSERT_TRUE(pass) << mbc::debug_text(pass.error());
  ASSERT_TRUE(*pass);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{w.people[0], first_new}, {w.people[2], first_new + 1}};
  EXPECT_EQ(spawned((*pass)->visits), expected);
  for (const mbc::MainBaseConversionVisit& v : (*pass)->visits) {
    if (v.entity_id != w.people[0] && v.entity_id != w.people[2]) continue;
    EXPECT_EQ(mbc::debug_text(v.action_outcomes),
              fmt::format("[Applied, Applied, ReplacementSpawned {{ replacement_entity_id: {} }}]",
                          v.entity_id == w.people[0] ? first_new : first_new + 1));
    EXPECT_TRUE(v.suffix_outcome) << v.entity_id;
  }
  EXPECT_EQ(w.store.main_base_conversion_queue, (std::vector<std::uint32_t>{w.people[0], w.people[2]}));
  EXPECT_FALSE(w.pending(w.people[1])) << "the person away from the base stays";
  EXPECT_EQ(w.workers(), (std::vector<std::uint32_t>{first_new, first_new + 1}));
  for (const std::uint32_t id : w.workers()) {
    const entity::Entity& worker = *w.store.find_entity(id);
    EXPECT_EQ(worker.owner_link, (entity::OwnerLink{entity::OwnerLink::LINKED, w.base})) << id;
    // A worker, as the family's own operations and the abort know one: its
    // type-8 runtime kept under its own lease.
    ASSERT_TRUE(worker.intro2_type8_runtime) << id;
    EXPECT_EQ(worker.intro2_type8_runtime->allocation.entity_id, id);
    EXPECT_EQ(worker.intro2_type8_runtime->allocation.frame_token, w.store.actor_lease(id));
  }
  std::vector<std::uint32_t> beams;
  for (std::size_t i = 0; i < w.fx.events.size(); ++i) {
    if (const auto* b = std::get_if<world_fx::ParticleBurst>(&w.fx.events[i]); b != nullptr && !b->records.empty()) {
      beams.push_back(b->records.front().owner_payload);
    }
  }
  EXPECT_EQ(beams, w.workers()) << "one beam at each new worker";

  // The delivery hint was loaded once: the second conversion found its flag set.
  EXPECT_EQ(w.notifications.flags & mbc::DELIVERY_HINT_SHOWN, mbc::DELIVERY_HINT_SHOWN);
  EXPECT_EQ(w.notifications.secondary.text, mbc::DELIVERY_HINT);
  EXPECT_EQ(w.notifications.secondary.start_tick, 100);

  // Later frames: the converted people are pending and skipped; a cleared
  // slot is not loaded again.
  w.notifications.secondary = {};
  const auto again = w.run(1, 101);
  ASSERT_TRUE(again) << mbc::debug_text(again.error());
  EXPECT_TRUE(spawned((*again)->visits).empty());
  EXPECT_EQ(w.notifications.secondary, gameplay_notifications::NotificationSlot{});
  EXPECT_EQ(w.workers().size(), 2u);
}

// The game hands each frame's pass back to the next, which keeps only its
// storage: the next pass lists its own visits alone, the same as a pass
// built afresh.
TEST(MainBaseConversionPass, APassHandedBackLendsItsRoomAndNoneOfItsVisits) {
  ConversionWorld w({TOUCHING_EAST, FAR_AWAY});
  auto first = w.run(1, 100);
  ASSERT_TRUE(first && *first);
  mbc::MainBaseConversionPass spare = std::move(**first);
  ASSERT_EQ(spawned(spare.visits).size(), 1u);

  mbc::MainBaseConversionInputs inputs = w.inputs(1, 101);
  inputs.spare = &spare;
  const auto lent = mbc::resolve_first_world_main_base_conversions(inputs, w.host);
  ASSERT_TRUE(lent && *lent);
  const auto fresh = w.run(1, 102);
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_TRUE(spawned((*lent)->visits).empty());
  EXPECT_EQ((*lent)->visits, (*fresh)->visits);
  EXPECT_EQ((*lent)->visits.size(), w.store.entities().size());
}

TEST(MainBaseConversionPass, WithoutAMainBaseThereIsNoPassAndNothingChanges) {
  ConversionWorld w({TOUCHING_EAST}, false);
  ASSERT_EQ(w.base, 0u);
  const std::size_t before = w.store.entities().size();
  const auto pass = w.run();
  ASSERT_TRUE(pass);
  EXPECT_FALSE(*pass);
  EXPECT_EQ(w.store.entities().size(), before);
  EXPECT_TRUE(w.store.main_base_conversion_queue.empty());
  EXPECT_EQ(w.notifications.flags, 0u);

  ConversionWorld empty({}, false);
  const auto none = empty.run();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(MainBaseConversionPass, WithoutAConversionClassEachTouchingPersonStaysAndTheFirstIsReported) {
  ConversionWorld w({TOUCHING_EAST, TOUCHING_WEST});
  const std::size_t before = w.store.entities().size();
  const auto pass = w.run(std::nullopt);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().unresolved.kind, Unresolved::Kind::Callback);
  EXPECT_EQ(pass.error().unresolved.candidate_id, w.people[0]);
  EXPECT_TRUE(pass.error().completed.empty());
  EXPECT_EQ(w.store.entities().size(), before);
  EXPECT_TRUE(w.store.main_base_conversion_queue.empty());
  EXPECT_EQ(w.notifications.flags, 0u) << "no hint for a refused conversion";

  // A class whose type no conversion makes stops the preflight instead.
  const auto unknown = w.run(9);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().unresolved.phase, mbc::MainBaseConversionPhase::ReplacementPreflight);
  EXPECT_EQ(unknown.error().unresolved.source.kind, HostKind::Replacement);
  EXPECT_EQ(w.store.entities().size(), before);
}

TEST(MainBaseConversionPass, AWorkerRecordNoWorkerKeepsItsRuntimeWithIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* what;
    entity::EntityTypeRuntimeMetadata worker;
  };
  entity::EntityTypeRuntimeMetadata other_health = testkit::metadata_from_entry(testkit::canonical_worker_type());
  other_health.initial_health = 1499;
  const Case cases[] = {
      {"the first world's record without the worker's interval words", testkit::metadata_from_entry(testkit::level_one_worker_type())},
      {"a worker's record of another health", other_health},
  };
  for (const Case& c : cases) {
    ConversionWorld w({TOUCHING_EAST, TOUCHING_WEST});
    w.store.type_metadata[WORKER] = c.worker;
    const std::size_t before = w.store.entities().size();
    const std::uint32_t next_id = w.store.next_entity_id;
    const auto random = w.fx.random;
    const auto pass = w.run();
    ASSERT_FALSE(pass) << c.what;
    EXPECT_EQ(pass.error().unresolved.kind, Unresolved::Kind::Host) << c.what;
    EXPECT_EQ(pass.error().unresolved.candidate_id, w.people[0]) << c.what;
    EXPECT_EQ(pass.error().unresolved.phase, mbc::MainBaseConversionPhase::ReplacementPreflight) << c.what;
    EXPECT_EQ(pass.error().unresolved.source.kind, HostKind::Replacement) << c.what;
    EXPECT_EQ(pass.error().unresolved.source.source, "ScientistConstructor(NativeWorkerPublication)")
        << c.what;
    EXPECT_EQ(w.store.entities().size(), before) << c.what;
    EXPECT_EQ(w.store.next_entity_id, next_id) << c.what;
    EXPECT_TRUE(w.workers().empty()) << c.what;
    EXPECT_FALSE(w.pending(w.people[0])) << c.what;
    EXPECT_EQ(w.fx.random.state, random.state) << c.what;
    EXPECT_EQ(w.notifications.flags, 0u) << c.what;
  }
}

TEST(MainBaseConversionPass, AFailedPersonStopsOnlyItsOwnConversion) {
  // The first touching person's default bit 31 is clear: its state is
  // unavailable to the callback, and the person after it is still converted.
  ConversionWorld w({TOUCHING_EAST, TOUCHING_WEST});
  entity::Entity& first = *w.store.find_entity(w.people[0]);
  first.state_flags.known_mask &= ~0x80000000u;
  first.state_flags.value &= first.state_flags.known_mask;
  const std::uint32_t first_new = w.store.next_entity_id;

  const auto pass = w.run();
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().unresolved.kind, Unresolved::Kind::Host);
  EXPECT_EQ(pass.error().unresolved.candidate_id, w.people[0]);
  EXPECT_EQ(pass.error().unresolved.phase, mbc::MainBaseConversionPhase::ExactPairContact);
  EXPECT_EQ(pass.error().unresolved.source.kind, HostKind::CallbackStateUnavailable);
  EXPECT_EQ(pass.error().unresolved.source.entity_id, w.people[0]);
  EXPECT_EQ(spawned(pass.error().completed), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{w.people[1], first_new}}));
  EXPECT_FALSE(w.pending(w.people[0]));
  EXPECT_TRUE(w.pending(w.people[1]));
  // The line the frame prints names the failure and the conversion done around it.
  const std::string text = mbc::debug_text(pass.error());
  EXPECT_TRUE(text.starts_with(fmt::format(
      "MainBaseConversionFailure {{ unresolved: Host {{ candidate_id: {}, phase: ExactPairContact, source: "
      "CallbackStateUnavailable {{ entity_id: {} }} }}, completed: [MainBaseConversionVisit {{ entity_id: {}, "
      "action_outcomes: [Applied, Applied, ReplacementSpawned {{ replacement_entity_id: {} }}], suffix_outcome: Some(",
      w.people[0], w.people[0], w.people[1], first_new)))
      << text;

  // A person whose dying bits are unknown cannot have its contact classified.
  ConversionWorld unknown({TOUCHING_EAST});
  entity::Entity& person = *unknown.store.find_entity(unknown.people[0]);
  person.state_flags.known_mask &= ~entity::state_bit::DEAD;
  person.state_flags.value &= person.state_flags.known_mask;
  const auto unclassified = unknown.run();
  ASSERT_FALSE(unclassified);
  EXPECT_EQ(unclassified.error().unresolved.source.kind, HostKind::ActivePair);
  EXPECT_EQ(unclassified.error().unresolved.phase, mbc::MainBaseConversionPhase::ExactPairContact);

  // A remotely owned person is skipped, not refused.
  ConversionWorld remote({TOUCHING_EAST});
  entity::Entity& owned = *remote.store.find_entity(remote.people[0]);
  owned.state_flags.commit(0x80000000u, 0x80000000u);
  const auto skipped = remote.run();
  ASSERT_TRUE(skipped) << mbc::debug_text(skipped.error());
  EXPECT_TRUE(spawned((*skipped)->visits).empty());
}

TEST(MainBaseConversionPass, TheResourceEventHintShowsOncePerLevelHoweverManyReceiptsArrive) {
  ConversionWorld w({});
  w.store.native_constructor_receipts = {{16, 240}, {16, 240}};
  mbc::drain_constructor_receipts(w.store, w.notifications, 120);
  EXPECT_TRUE(w.store.native_constructor_receipts.empty());
  EXPECT_EQ(w.notifications.secondary,
            (gameplay_notifications::NotificationSlot{mbc::RESOURCE_EVENT_HINT, 0, 120,
                                                      gameplay_notifications::SlotState::ShownWithCursor}));
  w.notifications.secondary = {};
  w.store.native_constructor_receipts = {{16, 240}};
  mbc::drain_constructor_receipts(w.store, w.notifications, 130);
  EXPECT_EQ(w.notifications.secondary, gameplay_notifications::NotificationSlot{}) << "shown once per level";
  EXPECT_TRUE(w.store.native_constructor_receipts.empty());
}

// The replacement's preparation for the first person of a one-person world
// whose worker type carries `rows`.
std::expected<mcr::PreparedFirstWorldMainBaseReplacement, mcr::MainBaseReplacementError> prepared_with(
    const std::vector<entity_behavior::BehaviorChoice>& rows) {
  ConversionWorld w({TOUCHING_EAST});
  w.store.type_metadata[WORKER].initializer->behavior_choices = rows;
  const entity::RawPosition at = entity::raw_position(*w.store.find_entity(w.people[0]));
  return mcr::prepare_first_world_main_base_replacement(w.store, &w.terrain, {w.people[0], at, WORKER, w.base}, 100);
}

TEST(MainBaseReplacement, TheWorkersRowsAreCheckedBeforeAnythingIsBuilt) {
  using entity_behavior::BehaviorChoice;
  const BehaviorChoice go_to_job{13, 100, 54}, wander{1, 1, 6}, attract{1, 5, 45};
  const std::vector<BehaviorChoice> eight(8, wander);
  std::vector<BehaviorChoice> nine = eight;
  nine.push_back(go_to_job);

  // A worker's own rows are accepted.
  const auto accepted = prepared_with({go_to_job, wander});
  ASSERT_TRUE(accepted) << mcr::debug_text(accepted.error());
  EXPECT_EQ(accepted->rows.size(), 2u);
  // Other rows make the record one no worker keeps its runtime with: rows
  // that pass every check of their own are refused for that, last.
  constexpr const char* NOT_A_WORKERS_RECORD = "ScientistConstructor(NativeWorkerPublication)";
  const auto eight_rows = prepared_with(eight);
  ASSERT_FALSE(eight_rows);
  EXPECT_EQ(mcr::debug_text(eight_rows.error()), NOT_A_WORKERS_RECORD);

  struct Refused {
    const char* what;
    std::vector<BehaviorChoice> rows;
    const char* error;
  };
  const Refused cases[] = {
      {"nine rows", nine, "BehaviorSelection(Selection(TooManyChoices { count: 9 }))"},
      {"a negative weight", {wander, {1, -1, 54}}, "NegativeEffectiveWeight { choice_index: 1, weight: -1 }"},
      {"a rule of neither kind", {wander, {2, 1, 6}}, "BehaviorSelection(UnsupportedWeightRule { raw: 2 })"},
      {"no rows weigh anything", {{1, 0, 6}}, "NoBehaviorSelected"},
      // A program a worker cannot start with is refused here, before the
      // person is removed, not found out while the worker is built.
      {"a program other than wandering or going to a job", {wander, attract},
       "ScientistConstructor(UnsupportedScientistBehaviorClass { behavior_class_id: 45 })"},
  };
  for (const Refused& c : cases) {
    const auto refused = prepared_with(c.rows);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(mcr::debug_text(refused.error()), c.error) << c.what;
  }
  // The same program weighing nothing can never be chosen and passes the
  // rows' checks.
  const auto weightless = prepared_with({wander, {1, 0, 45}});
  ASSERT_FALSE(weightless);
  EXPECT_EQ(mcr::debug_text(weightless.error()), NOT_A_WORKERS_RECORD);
}

// A materialiser delivering a person beside the base is pushed off the base
// by their contact, as anything else that touches it; one that stands away
// from the base is left where it is.
TEST(MainBaseMaterialiserContacts, AMaterialiserOnTheBaseIsPushedOffAndOneAwayStays) {
  namespace t93 = entity::type93_materialiser;
  ConversionWorld w({});
  w.store.type_metadata.resize(t93::MATERIALISER_TYPE + 1);
  w.store.type_metadata[t93::MATERIALISER_TYPE] = entity::test_world::authored_types(
      t93::MATERIALISER_TYPE + 1, {{t93::MATERIALISER_TYPE, testkit::type93_materialiser_type()}})[t93::MATERIALISER_TYPE];
  constexpr std::uint16_t PERSON_MODEL = 558;
  std::vector<std::uint32_t> built;
  for (const std::uint16_t x : {TOUCHING_EAST, FAR_AWAY}) {
    const std::uint16_t y = static_cast<std::uint16_t>(w.terrain.bilinear_height_raw(x, testkit::MAIN_BASE_Z));
    const std::uint64_t point = x | std::uint64_t{y} << 16 | std::uint64_t{testkit::MAIN_BASE_Z} << 32;
    const std::optional<t93::MaterialiserRecord> made = t93::construct_type93_materialiser(w.store, point, w.terrain, w.fx.random);
    ASSERT_TRUE(made) << x;
    // Showing the person it delivers, as its cargo link leaves it.
    entity::Entity& m = *w.store.find_entity(made->entity_id);
    m.model_slots[0] = m.model_slots[2] = m.active_model = PERSON_MODEL;
    w.store.materialiser_links.push_back({.materialiser_id = made->entity_id, .allocation = made->allocation});
    built.push_back(made->entity_id);
  }
  const std::array<float, 3> near_before = w.store.find_entity(built[0])->position;
  const std::array<float, 3> far_before = w.store.find_entity(built[1])->position;

  const auto moved = mbc::resolve_main_base_materialiser_contacts(w.store, w.cache, 100);
  ASSERT_TRUE(moved) << moved.error().materialiser_id << " " << mbc::debug_text(moved.error().block);
  EXPECT_EQ(*moved, (std::vector<std::uint32_t>{built[0]}));
  EXPECT_NE(w.store.find_entity(built[0])->position, near_before);
  EXPECT_EQ(w.store.find_entity(built[1])->position, far_before);
}

}  // namespace
}  // namespace qel_game::main_base_conversion_pass_test
