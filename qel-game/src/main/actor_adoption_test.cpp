/*
 * Runs adopt_level_actors against doubles and checks the text it prints to stderr, the result it
 * returns and the state it leaves behind. RecordingAdoption replaces the scheduler where only call
 * order, count lines and refusals matter; SchedulerLevelAdoption over a real scheduler and a
 * scripted set of fresh adoptions covers the owner list itself. The runs go through
 * adopt_capturing, which ties the printed text to the result. Count lines depend on the global
 * verbose flag, so a test that expects them holds a VerboseRun for the length of the call, and
 * refusals are checked with the flag off as well.
 */
#include "qel_game/main/actor_adoption.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "qel_core/verbose.hpp"
#include "testkit/doubles/level_install.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::actor_adoption_test {
namespace {

namespace sched = specialized_actor_task_production;
using enum sched::SpecializedActorTaskFamily;
using notifications_t = gameplay_notifications::GameplayNotifications;
using gameplay_notifications::AttractAttentionResourceTextRequest;
using testkit::ScriptedFreshAdoptions;

constexpr std::uint32_t FIRST_WORLD = 13;
const LoadingPurpose FRESH_START{LoadingPurpose::FreshStart{}};
const LoadingPurpose SLOT_PREVIEW{LoadingPurpose::PortableSlotPreview{}};

// Turns the global verbose flag on for one scope. The destructor writes false instead of putting
// an earlier value back, so two of these must not be nested: the inner one would silence the rest
// of the outer scope.
struct VerboseRun {
  explicit VerboseRun(bool on) { qel_core::VERBOSE = on; }
  ~VerboseRun() { qel_core::VERBOSE = false; }
};

// Records the operations it is asked for, answers with scripted counts or
// refusals (0 otherwise), and keeps a count of owners that a clear empties.
class RecordingAdoption final : public LevelAdoptionScheduler {
 public:
  AdoptionStep adopt(AdoptionOperation operation, entity::EntityManager&) override {
    // The name is recorded before the refusal is looked up, so a refused operation still appears
    // in calls, directly before the clear that follows it.
    calls.push_back(std::string(adoption_operation_name(operation)));
    // A scripted refusal wins over a scripted count, and owners stays as the earlier operations
    // left it.
    if (auto refusal = refusals.find(operation); refusal != refusals.end()) return std::unexpected(refusal->second);
    // Asking contains first keeps operator[] from inserting a zero entry for an operation that was
    // not scripted.
    const std::uint64_t n = counts.contains(operation) ? counts[operation] : 0;
    owners += n;
    return n;
  }
  void clear_after_manager_reset() override {
    // The clear goes into the same list as the operations, so one comparison shows both whether it
    // happened and where it came in the order.
    calls.push_back("clear_after_manager_reset");
    owners = 0;
  }

  std::map<AdoptionOperation, std::uint64_t> counts;
  std::map<AdoptionOperation, std::string> refusals;
  std::vector<std::string> calls;
  // The sum of the counts answered since the last clear. A 0 proves a clear only where an
  // operation with a nonzero count was answered first.
  std::uint64_t owners = 0;
};

// Returns everything written to stderr during the adoption, and hands the result out through the
// pointer when the caller wants it. GoogleTest allows one stderr capture at a time, so the capture
// has to be closed here before another call opens the next.
std::string adopt_capturing(LevelAdoptionScheduler& scheduler, entity::EntityManager& store,
                            notifications_t& notifications, std::uint32_t level, const LoadingPurpose& purpose,
                            std::expected<void, std::string>* result = nullptr) {
  testing::internal::CaptureStderr();
  auto r = adopt_level_actors(scheduler, store, notifications, level, purpose);
  if (result != nullptr) *result = std::move(r);
  return testing::internal::GetCapturedStderr();
}

// One operation with its expected text. The count is the index into lines, and an empty string
// means that nothing may be printed.
struct CountLineCase {
  AdoptionOperation operation;
  std::array<std::string_view, 3> lines;  // for counts 0, 1 and 2
};

// The wording is pinned as it is printed, and the plural does not follow one rule: most lines here
// change owner to owners at 2, the level-1 factory and type-26 lines keep owner for 2, and the
// meteor line says owners even for 1. A count of 0 prints nothing, and Type18 and Intro2Type9 are
// silent at 1 and 2 too.
const CountLineCase COUNT_LINES[] = {
    {AdoptionOperation::FreshLevel1Type9Selected,
     {"", "Ordinary Type-9: adopted 1 selected Run Away/Go-To-Job scheduler owner\n",
      "Ordinary Type-9: adopted 2 selected Run Away/Go-To-Job scheduler owners\n"}},
    {AdoptionOperation::FreshLevel1Type17FollowBeacons,
     {"", "Ordinary Type-17: adopted 1 Follow Beacons scheduler owner\n",
      "Ordinary Type-17: adopted 2 Follow Beacons scheduler owners\n"}},
    {AdoptionOperation::LevelOneFactoryArrival,
     {"", "Level-1 factory: adopted 1 explicit-arrival scheduler owner\n",
      "Level-1 factory: adopted 2 explicit-arrival scheduler owner\n"}},
    {AdoptionOperation::FreshLevel1Type47Scheduler,
     {"", "Ordinary Type-47: adopted 1 Guard/Wander scheduler owner\n",
      "Ordinary Type-47: adopted 2 Guard/Wander scheduler owners\n"}},
    {AdoptionOperation::Intro2Type13SearchAttack,
     {"", "Type-13: adopted 1 Search And Attack/Aimless owner\n",
      "Type-13: adopted 2 Search And Attack/Aimless owners\n"}},
    {AdoptionOperation::Intro2Type26,
     {"", "Intro2 type-26: adopted 1 native task owner\n", "Intro2 type-26: adopted 2 native task owner\n"}},
    {AdoptionOperation::Intro2Type47Guards,
     {"", "Shared Type-47: adopted 1 Guard/Wander owner\n", "Shared Type-47: adopted 2 Guard/Wander owners\n"}},
    {AdoptionOperation::Intro2Flyers,
     {"", "Intro2 flyers: adopted 1 live flyer mover owner\n", "Intro2 flyers: adopted 2 live flyer mover owners\n"}},
    {AdoptionOperation::Type18, {"", "", ""}},
    {AdoptionOperation::Intro2Type9, {"", "", ""}},
    {AdoptionOperation::Intro2Meteors,
     {"", "Intro2: adopted 1 Boulder/Trailing Fire owners\n", "Intro2: adopted 2 Boulder/Trailing Fire owners\n"}},
};

TEST(ActorAdoption, CountLinesFollowTheirPluralRules) {
  for (const auto& c : COUNT_LINES) {
    for (std::uint64_t n = 0; n < 3; ++n) {
      // A new scheduler for each of the 33 runs (11 operations, counts 0 to 2) leaves one
      // operation with a scripted count. The others answer 0, so the whole captured text can be
      // compared with a single line.
      RecordingAdoption scheduler;
      scheduler.counts[c.operation] = n;
      entity::EntityManager store;
      notifications_t notifications;
      const VerboseRun verbose(true);
      EXPECT_EQ(adopt_capturing(scheduler, store, notifications, FIRST_WORLD, FRESH_START), c.lines[n])
          << adoption_operation_name(c.operation) << " " << n;
    }
  }
}

TEST(ActorAdoption, EveryOperationRunsOnceInItsOrderAndQuietlyWithoutVerbose) {
  RecordingAdoption scheduler;
  // The cast relies on the enumerators running from 0 to 38 without gaps. Giving each operation a
  // count of 2 means that a count line printed without the verbose flag would show up in the
  // capture.
  for (std::size_t k = 0; k < ADOPTION_OPERATION_COUNT; ++k) scheduler.counts[static_cast<AdoptionOperation>(k)] = 2;
  entity::EntityManager store;
  notifications_t notifications;
  std::expected<void, std::string> result;
  // Neither the level nor the purpose is that of a fresh first world, yet the adoption succeeds:
  // with no receipts in the store there is nothing to refuse.
  EXPECT_EQ(adopt_capturing(scheduler, store, notifications, 40, SLOT_PREVIEW, &result), "");
  EXPECT_TRUE(result.has_value());
  const std::vector<std::string> expected = {"adopt_fresh_level1_type9_selected",
                                             "adopt_fresh_level1_type17_follow_beacons",
                                             "adopt_level_one_factory_arrival",
                                             "adopt_fresh_level1_type47_scheduler",
                                             "adopt_intro2_type13_search_attack",
                                             "adopt_intro2_type26",
                                             "adopt_intro2_type47_guards",
                                             "adopt_intro2_flyers",
                                             "adopt_intro2_type53",
                                             "adopt_type122",
                                             "adopt_type18",
                                             "adopt_type28",
                                             "adopt_type76_family",
                                             "adopt_type30",
                                             "adopt_rolling_boulders",
                                             "adopt_type40",
                                             "adopt_type56",
                                             "adopt_type43",
                                             "adopt_type38_family",
                                             "adopt_type12_family",
                                             "adopt_type31_family",
                                             "adopt_shared_fish",
                                             "adopt_cleansing_vehicle",
                                             "adopt_intro2_type16",
                                             "adopt_intro2_type58",
                                             "adopt_intro2_type94",
                                             "adopt_intro2_type66",
                                             "adopt_class0_actors",
                                             "adopt_portable_radars",
                                             "adopt_main_base",
                                             "adopt_intro2_type10",
                                             "adopt_intro2_type57",
                                             "adopt_intro2_gun_turret",
                                             "adopt_intro2_type17",
                                             "adopt_intro2_type8",
                                             "adopt_intro2_type9",
                                             "adopt_native_type123",
                                             "adopt_native_type86",
                                             "adopt_intro2_meteors"};
  // Equality of the whole list catches a skipped, repeated or swapped operation, and also shows
  // that a successful adoption does not call clear_after_manager_reset.
  EXPECT_EQ(scheduler.calls, expected);
}

// No VerboseRun is held here, so the captured message shows that a refusal is printed even with
// the flag off.
TEST(ActorAdoption, RefusalsPrintTheirMessageAlwaysAndStopTheSequence) {
  struct Case {
    AdoptionOperation operation;
    std::string message;
  };
  const Case cases[] = {
      {AdoptionOperation::FreshLevel1Type9Selected,
       "Level 13 initialization blocked while adopting selected Type-9 production: E1"},
      {AdoptionOperation::FreshLevel1Type47Scheduler,
       "Level 13 initialization blocked while adopting Type-47 production: E4"},
  };
  for (const auto& c : cases) {
    RecordingAdoption scheduler;
    // This matters for the Type-47 case: Type-17 runs before it and leaves 2 owners, so the final
    // 0 can only come from the clear. In the Type-9 case the first operation refuses and this
    // count is not reached.
    scheduler.counts[AdoptionOperation::FreshLevel1Type17FollowBeacons] = 2;
    scheduler.refusals[c.operation] = c.operation == AdoptionOperation::FreshLevel1Type9Selected ? "E1" : "E4";
    entity::EntityManager store;
    notifications_t notifications;
    std::expected<void, std::string> result;
    EXPECT_EQ(adopt_capturing(scheduler, store, notifications, FIRST_WORLD, FRESH_START, &result), c.message + "\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(scheduler.calls.back(), "clear_after_manager_reset");
    // With the clear last, the entry before it must be the refusing operation. For Type-47 the
    // list holds four operations and the clear, so index 3 is the refusal and nothing ran after
    // it.
    EXPECT_EQ(scheduler.calls[scheduler.calls.size() - 2], adoption_operation_name(c.operation));
    EXPECT_EQ(scheduler.owners, 0u);
  }
}

// The same refusal with real owners at stake: the scripted double has already put Type-17 and
// factory owners into the live scheduler when it refuses the Type-47 actor with id 73.
TEST(ActorAdoption, AType47RefusalLeavesTheLiveSchedulerEmpty) {
  sched::SpecializedActorTaskScheduler live;
  ScriptedFreshAdoptions fresh;
  SchedulerLevelAdoption scheduler(live, fresh);
  entity::EntityManager store = testkit::stub_store(5, {testkit::stub_entity(73, 47)});
  notifications_t notifications;
  std::expected<void, std::string> result;
  // With the flag on, the two count lines come out before the refusal, which shows that 3 owners
  // were reported before the scheduler was emptied.
  const VerboseRun verbose(true);
  EXPECT_EQ(adopt_capturing(scheduler, store, notifications, FIRST_WORLD, FRESH_START, &result),
            "Ordinary Type-17: adopted 2 Follow Beacons scheduler owners\n"
            "Level-1 factory: adopted 1 explicit-arrival scheduler owner\n"
            "Level 13 initialization blocked while adopting Type-47 production: GraphUnavailable { entity_id: 73 }\n");
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(live.owners.empty());
  // The last request is the refused one, so the pending operations after it, starting with
  // Intro2Type13SearchAttack, were not passed on.
  EXPECT_EQ(fresh.asked.back(), AdoptionOperation::FreshLevel1Type47Scheduler);
}

TEST(ActorAdoption, TheLiveSchedulerAppendsOwnersInTheOperationsOrder) {
  // One actor per family the scheduler adopts by itself, laid out in the
  // reverse of the adoption order, so that only the order of the operations
  // can put the owners in adoption order.
  std::vector<entity::Entity> entities;
  // The index is tested before it is decremented, so the unsigned counter visits size - 1 down to
  // 0 and stops without wrapping.
  for (std::size_t i = testkit::LOAD_ORDER_FAMILIES.size(); i-- > 0;) {
    const auto family = testkit::LOAD_ORDER_FAMILIES[i];
    // These two families are given a search-and-attack behavior class; the other actors carry
    // none.
    const bool ground_view = family == NativeType43 || family == Intro2Type94;
    // Class0Actor uses type 64 here, and the same number is registered for it in the stub table
    // below. The two must change together, or the actor would no longer match its family.
    const std::uint32_t type = family == Class0Actor ? 64 : testkit::family_entity_types(family).front();
    // The id encodes the place in LOAD_ORDER_FAMILIES: the family at index 0 gets id 100 and
    // stands last in the store, the one at index 1 gets 101 and stands just before it.
    entities.push_back(testkit::stub_entity(
        100 + static_cast<std::uint32_t>(i), type,
        ground_view ? std::optional(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET) : std::nullopt));
  }
  entity::EntityManager store = testkit::stub_store(21, std::move(entities));
  testkit::StubFamilies kit;
  kit.add_all(testkit::LOAD_ORDER_FAMILIES);
  kit.add(Class0Actor, {64});

  sched::SpecializedActorTaskScheduler live;
  ScriptedFreshAdoptions fresh;
  // Lets the double accept the Type-47 operations, so the run gets past the point where the
  // previous test stops.
  fresh.refuse_guards = false;
  // The stub table replaces the default shipped one. The adapter keeps references to the
  // scheduler, the double and the table, so all three are declared before it and outlive it.
  SchedulerLevelAdoption scheduler(live, fresh, kit.table);
  notifications_t notifications;
  std::expected<void, std::string> result;
  adopt_capturing(scheduler, store, notifications, FIRST_WORLD, FRESH_START, &result);
  ASSERT_TRUE(result.has_value()) << result.error();

  // Ids 70 to 72 are owners that the double appends, not actors from the store. They lead the list
  // because the Type-17 and factory operations come second and third; the store's actors then
  // follow as 100, 101 and so on.
  std::vector<std::pair<std::uint32_t, sched::SpecializedActorTaskFamily>> expected = {
      {70, Type17FollowBeacons}, {71, Type17FollowBeacons}, {72, LevelOneFactoryArrival}};
  for (std::size_t i = 0; i < testkit::LOAD_ORDER_FAMILIES.size(); ++i) {
    expected.emplace_back(100 + static_cast<std::uint32_t>(i), testkit::LOAD_ORDER_FAMILIES[i]);
  }
  std::vector<std::pair<std::uint32_t, sched::SpecializedActorTaskFamily>> owners;
  for (const auto& o : live.owners) owners.emplace_back(o.entity_id(), o.family());
  EXPECT_EQ(owners, expected);
  // PENDING_FRESH_ADOPTIONS is listed in enum order, so this equality checks that exactly those
  // ten operations reach the double, once each and in sequence.
  EXPECT_EQ(fresh.asked,
            std::vector<AdoptionOperation>(PENDING_FRESH_ADOPTIONS.begin(), PENDING_FRESH_ADOPTIONS.end()));
}

// The receipt word that a fresh first world accepts. Changing 240 to 241, as a later case does, is
// enough to have it refused.
const std::uint64_t CANONICAL_RECEIPT = AttractAttentionResourceTextRequest{16, 240}.word();

TEST(ActorAdoption, FreshWorldReceiptsAreDrainedAndTheSlotsEmptied) {
  RecordingAdoption scheduler;
  entity::EntityManager store;
  // The two receipts are identical on purpose: each one is counted, so duplicates are not merged
  // and the line says 2.
  store.attract_attention_receipts = {CANONICAL_RECEIPT, CANONICAL_RECEIPT};
  notifications_t notifications;
  // The primary slot starts out occupied, so finding it equal to a default slot afterwards proves
  // that it was emptied. The secondary slot starts empty, so its check shows only that draining
  // puts nothing there.
  notifications.primary.text = 99;
  notifications.primary.state = gameplay_notifications::SlotState::Shown;
  const VerboseRun verbose(true);
  std::expected<void, std::string> result;
  EXPECT_EQ(adopt_capturing(scheduler, store, notifications, FIRST_WORLD, FRESH_START, &result),
            "Ordinary Type-9 Attract Attention: drained 2 canonical resource-text receipts\n");
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(store.attract_attention_receipts.empty());
  EXPECT_EQ(notifications.primary, gameplay_notifications::NotificationSlot{});
  EXPECT_EQ(notifications.secondary, gameplay_notifications::NotificationSlot{});
}

TEST(ActorAdoption, ReceiptsOutsideAFreshCampaignLoadOrNotCanonicalFailTheLoad) {
  struct Case {
    std::uint32_t level;
    const LoadingPurpose* purpose;
    std::uint64_t receipt;
    std::string message;
  };
  const std::string escaped =
      " initialization blocked: Type-9 Attract Attention notification escaped its fresh "
      "first-world admission";
  // Each case departs in one respect from the combination the previous test accepts: the purpose,
  // the level or the receipt word. The third message is only a prefix, because the reason after
  // the colon is not pinned here.
  const Case cases[] = {
      {FIRST_WORLD, &SLOT_PREVIEW, CANONICAL_RECEIPT, "Level 13" + escaped},
      {50, &FRESH_START, CANONICAL_RECEIPT, "Level 50" + escaped},
      {FIRST_WORLD, &FRESH_START, AttractAttentionResourceTextRequest{16, 241}.word(),
       "Level 13 initialization blocked while draining Type-9 Attract Attention notifications: "},
  };
  for (const auto& c : cases) {
    RecordingAdoption scheduler;
    // Gives the clear something to take back: once Type18 has answered, owners stands at 3 and can
    // return to 0 only through clear_after_manager_reset.
    scheduler.counts[AdoptionOperation::Type18] = 3;
    entity::EntityManager store;
    store.attract_attention_receipts = {c.receipt};
    notifications_t notifications;
    std::expected<void, std::string> result;
    const std::string printed = adopt_capturing(scheduler, store, notifications, c.level, *c.purpose, &result);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.message)) << result.error();
    // The reason is printed once, with a newline and nothing else, although the verbose flag is
    // off.
    EXPECT_EQ(printed, result.error() + "\n");
    EXPECT_EQ(scheduler.calls.back(), "clear_after_manager_reset");
    EXPECT_EQ(scheduler.owners, 0u);
  }
}

}  // namespace
}  // namespace qel_game::actor_adoption_test
