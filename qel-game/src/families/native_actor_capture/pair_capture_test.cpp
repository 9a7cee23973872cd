#include "qel_game/families/native_actor_capture/pair_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/captor_kinds.hpp"

namespace qel_game::native_actor_capture::pair_capture_test {

namespace {

using Kind = CaptureChildMutation::Kind;

constexpr std::uint32_t CAPTOR = 3;
constexpr std::uint32_t PERSON = 4;
constexpr std::uint32_t CAPTOR_TYPE = 28;
constexpr std::uint32_t CARRIABLE = 0x1804;  // a person's capability word
constexpr std::uint32_t LIVING = 0x20000;   // any bit that makes a state word not blank
constexpr std::uint32_t NOTICE_BIT = 1u << 26;
constexpr std::uint32_t TICK = 77;

// A type-28 captor in its pursuit style with a free row, and a person it
// touches, under the kind doubles and a recording custody. The families
// table is empty: the captor's hand-back to its family is what stops last.
struct PairCaptureWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  testkit::RecordingCaptureCustody custody;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  specialized_actor_task_production::SpecializedActorTaskFamilyTable no_families;
  player_feedback::PlayerFeedbackRecord feedback;
  bool committed = false;

  PairCaptureWorld() {
    testkit::captor_kind_script() = {};
    store.lease_high_word = 5;
    store.type_metadata.resize(CAPTOR_TYPE + 1);
    testkit::ground_captor_type_row(store.type_metadata[CAPTOR_TYPE]);
    entity::Entity captor = testkit::ground_captor(CAPTOR, CAPTOR_TYPE, LIVING);
    captor.captor.acquisition_prefix = {0, 3840, 0x40};
    store.append_live_entity(std::move(captor));
    entity::Entity person;
    person.id = PERSON;
    person.entity_type = 9;
    person.capability_flags = CARRIABLE;
    person.position = {101.0f, 2.0f, 100.0f};
    person.state_flags = {LIVING, 0xFFFFFFFFu};
    store.append_live_entity(std::move(person));
    EXPECT_TRUE(testkit::pursuing_capture(this->captor()));
  }

  entity::Entity& captor() { return *store.find_entity(CAPTOR); }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  std::vector<std::uint32_t>& listed() { return (*captor().sub_j_runtime.known_value())->ids; }
  pair_capture::PairCaptureContext context() {
    return {.store = store,
            .scheduler = scheduler,
            .fx = &fx,
            .feedback = &feedback,
            .tick = TICK,
            .committed = committed,
            .families = no_families,
            .custody = &custody,
            .kinds = &testkit::captor_kind_doubles()};
  }
  std::expected<std::uint8_t, NativeCaptorPairBlock> capture() {
    auto c = context();
    return pair_capture::capture(c, CAPTOR, PERSON);
  }
};

std::string text(const std::expected<std::uint8_t, NativeCaptorPairBlock>& result) {
  if (result) return "kind " + std::to_string(*result);
  return result.error().debug();
}

// What a refusal must leave as it was: both bodies and the notice.
struct PairCaptureSnapshot {
  std::vector<std::uint32_t> listed;
  std::optional<entity::CaptureRow> row;
  std::optional<std::uint32_t> carrier;
  std::array<std::uint32_t, 3> destination;
  std::optional<std::uint32_t> style;
  player_feedback::PlayerFeedbackRecord feedback;
  friend bool operator==(const PairCaptureSnapshot&, const PairCaptureSnapshot&) = default;
};
PairCaptureSnapshot snapshot_of(PairCaptureWorld& w) {
  const auto* list = w.captor().sub_j_runtime.known_value();
  return {.listed = list != nullptr && *list ? (*list)->ids : std::vector<std::uint32_t>{},
          .row = w.captor().capture_row,
          .carrier = w.person().carrier_id,
          .destination = w.captor().captor.acquisition_prefix,
          .style = carry_tasks::carry_style(w.captor()),
          .feedback = w.feedback};
}

}  // namespace

// A captor that touches a person it may carry hangs it on its free row
// through the custody, resets its destination and, finding none within 16
// raw units, looks for a beacon; the player's captor raises the capture
// notice once. What stops it last is its hand-back to its family.
TEST(PairCapture, ACaptorTakesThePersonItTouchesAndLooksForABeacon) {
  PairCaptureWorld w;
  w.captor().state_flags = {LIVING | NOTICE_BIT, 0xFFFFFFFFu};
  EXPECT_EQ(text(w.capture()), "GroundTask(\"captor owner adoption\")");
  EXPECT_TRUE(w.committed);
  ASSERT_EQ(w.custody.kinds(), std::vector{Kind::Attach});
  EXPECT_EQ(w.custody.mutations[0].parent_id, CAPTOR);
  EXPECT_EQ(w.custody.mutations[0].child_id, PERSON);
  EXPECT_EQ(w.custody.mutations[0].context_word, TICK);
  EXPECT_EQ(w.listed(), std::vector{PERSON});
  ASSERT_TRUE(w.captor().capture_row);
  EXPECT_TRUE(w.captor().capture_row->holding);
  EXPECT_EQ(w.captor().captor.acquisition_prefix, (std::array<std::uint32_t, 3>{0, 16, 0x40}));
  EXPECT_EQ(carry_tasks::carry_style(w.captor()), carry_tasks::LOOK_FOR_BEACON_STYLE);
  EXPECT_EQ(w.feedback.one_shot_flags, pair_capture::CAPTURE_NOTICE_SHOWN);
  EXPECT_EQ(w.feedback.cues[1], (player_feedback::PlayerFeedbackCue{233, 0, TICK, 1}));

  // Shown once: a second captor's capture leaves the notice as it stands.
  PairCaptureWorld again;
  again.captor().state_flags = {LIVING | NOTICE_BIT, 0xFFFFFFFFu};
  again.feedback.one_shot_flags = pair_capture::CAPTURE_NOTICE_SHOWN;
  again.capture();
  EXPECT_EQ(again.feedback.cues[1], player_feedback::PlayerFeedbackCue{});
  // A captor that is not the player's raises nothing.
  PairCaptureWorld plain;
  plain.capture();
  EXPECT_EQ(plain.feedback, player_feedback::PlayerFeedbackRecord{});
  EXPECT_EQ(plain.custody.kinds(), std::vector{Kind::Attach});
}

// With its row taken, the captor kills the person it touches instead, and
// dispatches nothing.
TEST(PairCapture, ACaptorWithItsHandsFullKillsThePerson) {
  PairCaptureWorld w;
  w.listed() = {99};
  EXPECT_EQ(text(w.capture()), "kind 0");
  EXPECT_TRUE(w.committed);
  ASSERT_EQ(w.custody.kinds(), std::vector{Kind::StandardDeath});
  EXPECT_EQ(w.custody.mutations[0].child_id, PERSON);
  EXPECT_EQ(w.custody.mutations[0].context_word, TICK);
  EXPECT_EQ(w.listed(), std::vector<std::uint32_t>{99});
}

// Every touch that takes no one leaves the captor, the person and the notice
// as they were, and asks the custody nothing; a refusal of the custody's own
// is the capture's, uncommitted.
TEST(PairCapture, TouchesThatTakeNoOneLeaveBothAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(PairCaptureWorld&)> arrange;
    const char* expected;
    std::size_t custody_calls;
  };
  const Case CASES[] = {
      {"a body nobody carries", [](PairCaptureWorld& w) { w.person().capability_flags = 0x1; }, "kind 0", 0},
      {"a person whose dying bit is unknown",
       [](PairCaptureWorld& w) { w.person().state_flags = {LIVING, ~0x4000u}; }, "Runtime(\"pair state bits\")", 0},
      {"a dying person", [](PairCaptureWorld& w) { w.person().state_flags = {LIVING | 0x4000, 0xFFFFFFFFu}; },
       "kind 0", 0},
      {"a blank person", [](PairCaptureWorld& w) { w.person().state_flags = {0, 0xFFFFFFFFu}; }, "kind 0", 0},
      {"a type-127 owner", [](PairCaptureWorld& w) { w.captor().entity_type = 127; }, "kind 0", 0},
      {"a type-12 owner", [](PairCaptureWorld& w) { w.captor().entity_type = 12; },
       "UnsupportedBehavior(3, 0x4c8080)", 0},
      {"a captor without its row list", [](PairCaptureWorld& w) { w.captor().sub_j_runtime = {}; },
       "Runtime(\"capture capacity\")", 0},
      {"a person the custody will not take",
       [](PairCaptureWorld& w) { w.custody.refuses = Kind::Attach; w.custody.refusal = "capture peasant attach"; },
       "Capture(\"capture peasant attach\")", 1},
      {"a person gone from the world", [](PairCaptureWorld& w) { w.person().live = 0; },
       "Capture(\"capture child allocation\")", 0},
  };
  for (const Case& c : CASES) {
    PairCaptureWorld w;
    c.arrange(w);
    const PairCaptureSnapshot before = snapshot_of(w);
    EXPECT_EQ(text(w.capture()), c.expected) << c.what;
    EXPECT_EQ(w.custody.mutations.size(), c.custody_calls) << c.what;
    EXPECT_EQ(snapshot_of(w), before) << c.what;
    EXPECT_FALSE(w.committed) << c.what;
  }
}

// The end of a capture refuses a destination kept to an axis before it
// changes anything; otherwise the destination is reset even when the search
// then fails, and a destination found within range makes the captor pursue.
TEST(PairCapture, TheCaptureSelectionResetsTheDestinationAndChoosesTheStyle) {
  {
    PairCaptureWorld w;
    w.captor().captor.acquisition_prefix = {1, 3840, 0x40};
    const PairCaptureSnapshot before = snapshot_of(w);
    auto c = w.context();
    const auto finished = pair_capture::finish_capture_selection(c, CAPTOR);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().debug(), "Runtime(\"capture destination axis\")");
    EXPECT_EQ(snapshot_of(w), before);
  }
  {
    PairCaptureWorld w;
    w.person().state_flags = {LIVING, 0};  // a candidate the search cannot read
    w.store.note_capability_written(PERSON);  // a whole state word written tells the store
    w.captor().captor.acquisition_prefix = {0, 3840, CARRIABLE};
    auto c = w.context();
    const auto finished = pair_capture::finish_capture_selection(c, CAPTOR);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().debug(), "Runtime(\"capture destination query\")");
    EXPECT_EQ(w.captor().captor.acquisition_prefix, (std::array<std::uint32_t, 3>{0, 16, CARRIABLE}));
  }
  {
    PairCaptureWorld w;
    w.person().position = w.captor().position;  // within 16 raw units
    w.captor().captor.acquisition_prefix = {0, 3840, CARRIABLE};
    auto c = w.context();
    const auto finished = pair_capture::finish_capture_selection(c, CAPTOR);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().debug(), "GroundTask(\"captor owner adoption\")");
    EXPECT_EQ(carry_tasks::carry_style(w.captor()), carry_tasks::PURSUE_STYLE);
  }
}

// Delivery is a captor's alone; a captor touching a body that takes no
// deliveries changes nothing of its row.
TEST(PairCapture, OnlyACaptorDelivers) {
  PairCaptureWorld w;
  w.captor().entity_type = 12;
  auto c = w.context();
  const auto refused = pair_capture::deliver(c, CAPTOR, PERSON);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), "UnsupportedBehavior(3, 0x4c8080)");
  EXPECT_FALSE(w.committed);
  EXPECT_TRUE(w.custody.mutations.empty());
  EXPECT_TRUE(pair_capture::is_captor_type(17));
  EXPECT_TRUE(pair_capture::is_captor_type(128));
  EXPECT_FALSE(pair_capture::is_captor_type(9));
}

}  // namespace qel_game::native_actor_capture::pair_capture_test
