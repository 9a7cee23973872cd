#include "qel_game/population/intro2_publications.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::entity::intro2_publications_test {
namespace {

using actor_task_owner::ActorTaskSlot;

constexpr std::uint16_t AT_X = 0x8C00, AT_Z = 0x7E00;
constexpr RawPosition AT{AT_X, 0x40, AT_Z};
// Inside and outside the people's nearby box (3840 raw units each way).
constexpr std::uint16_t NEAR_X = AT_X + 0x0E00, FAR_X = AT_X + 0x1000;

// The three counts are the baddie, player and base scans, each 1 when the
// box around the person's own place holds one of that kind; the person
// itself and anything outside the box are never counted.
TEST(Intro2PeopleEvidence, EachScanCountsItsKindInsideTheBox) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint16_t x;
    std::array<std::uint32_t, 3> counts;
  };
  const Case cases[] = {
      {"a baddie nearby", 8, NEAR_X, {1, 0, 0}},
      {"the player nearby", 1, NEAR_X, {0, 1, 0}},
      {"a base nearby", 32, NEAR_X, {0, 0, 1}},
      {"a baddie just out of reach", 8, FAR_X, {0, 0, 0}},
      {"a baddie that is also a base", 8 | 32, AT_X, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    testkit::PersonWorld w;
    w.add_other(1, c.flags, c.x, AT_Z);
    Entity person = w.blank(2, 2);
    // The person's own record is the birth place, not where the body stands.
    person.set_position_raw(0);
    person.capability_flags = 8 | 1 | 32;
    ShippedIntro2Publications families;
    const auto evidence = families.evaluate_intro2_type9_evidence(w.live, person, AT);
    ASSERT_TRUE(evidence) << c.what << ": " << evidence.error();
    EXPECT_EQ(evidence->counts, c.counts) << c.what;
  }
}

TEST(Intro2PeopleEvidence, AnUnreadableNeighbourStopsTheScan) {
  testkit::PersonWorld w;
  w.add_other(7, 8, NEAR_X, AT_Z).state_flags = {0, 0};
  ShippedIntro2Publications families;
  const auto evidence = families.evaluate_intro2_type9_evidence(w.live, w.blank(2, 2), AT);
  ASSERT_FALSE(evidence);
  EXPECT_EQ(evidence.error(), "nearby scan stopped at 7");
}

// A chosen Wander or Run Away root puts its task in the person's Primary
// slot and draws; a Go To Job root is refused at its plan before anything
// changes.
TEST(Intro2PeopleRoot, WanderAndRunAwayStartTheirTaskAndGoToJobIsRefused) {
  struct Case {
    Intro2Type9Root root;
    bool starts;
  };
  for (const Case c : {Case{Intro2Type9Root::Wander, true}, Case{Intro2Type9Root::RunAway, true},
                       Case{Intro2Type9Root::GoToJob, false}}) {
    testkit::PersonWorld w;
    Entity person = w.blank(2, 2);
    person.set_position_raw(AT.packed());
    const Intro2Type9Birth birth{person, w.metadata, {}, {}, 2, 2, AT, c.root};
    qel_formats::world_random::WorldRandom random{11};
    ShippedIntro2Publications families;
    const auto rooted = families.publish_intro2_type9_root(birth, random);
    const auto root = static_cast<int>(c.root);
    EXPECT_EQ(rooted.has_value(), c.starts) << "root " << root;
    EXPECT_EQ(person.actor_tasks.task_in_slot(ActorTaskSlot::Primary).has_value(), c.starts) << "root " << root;
    EXPECT_EQ(random.state != 11, c.starts) << "root " << root;
    if (!c.starts) {
      ASSERT_FALSE(rooted);
      EXPECT_EQ(rooted.error().stage, Type9PublicationStage::GoToJobPlan);
    }
  }
}

// A started root leaves the person with its selected components: its birth
// place as the anchor and its first-query steering, under the kind of root
// it runs; a scheduler block and an animation at rest; and a person's common
// axis. Only then can the ordinary people's machinery take it over and run
// its frames.
TEST(Intro2PeopleRoot, AStartedRootLeavesThePersonReadyToBeHandedOn) {
  namespace current = ordinary_type9_current_task;
  using Kind = OrdinaryType9SelectedRuntimeKind;
  struct Case {
    Intro2Type9Root root;
    std::uint32_t behaviour_class;
    Kind kind;
  };
  for (const Case c : {Case{Intro2Type9Root::Wander, entity_behavior::behavior_class::WANDER_NEAR_LOCATION,
                            Kind::WanderNearPublished},
                       Case{Intro2Type9Root::RunAway, entity_behavior::behavior_class::RUN_AWAY,
                            Kind::RunAwayAcquiringPublished}}) {
    const auto root = static_cast<int>(c.root);
    testkit::PersonWorld w;
    Entity person = w.blank(2, 2);
    person.set_position_raw(AT.packed());
    const auto* program = entity_behavior::behavior_program(c.behaviour_class);
    ASSERT_NE(program, nullptr) << "root " << root;
    person.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
    Intro2Type9BirthRecord record;
    record.spawn_index = 2;
    record.ordinal = 2;
    record.position = AT;
    record.entity_id = person.id;
    person.intro2_type9_birth = record;
    ASSERT_FALSE(current::from_completed_native_visit(person, current::OrdinaryType9PlainCompletion{}));

    const Intro2Type9Birth birth{person, w.metadata, {}, {}, 2, 2, AT, c.root};
    qel_formats::world_random::WorldRandom random{11};
    ShippedIntro2Publications families;
    ASSERT_TRUE(families.publish_intro2_type9_root(birth, random)) << "root " << root;

    ASSERT_TRUE(person.type9_pending_initial_selection) << "root " << root;
    EXPECT_EQ(person.type9_selected_runtime_kind, c.kind) << "root " << root;
    EXPECT_FALSE(person.type9_birth_custody) << "root " << root;
    const OrdinaryType9PendingInitialSelection& selected = *person.type9_pending_initial_selection;
    EXPECT_EQ(selected.anchor_state, 0) << "root " << root;
    EXPECT_EQ(selected.anchor_packed(), AT.packed()) << "root " << root;
    const auto steering = ordinary_type9_wander_production::sub_d_owner_of(selected);
    EXPECT_EQ(steering.cache.stagger_counter, 2) << "root " << root;
    EXPECT_TRUE(steering.cache.origin.first_query_reset()) << "root " << root;

    const auto authority = current::from_completed_native_visit(person, current::OrdinaryType9PlainCompletion{});
    ASSERT_TRUE(authority) << "root " << root;
    EXPECT_EQ(authority->kind, c.kind) << "root " << root;
    EXPECT_EQ(authority->anchor_raw, AT.packed()) << "root " << root;
    EXPECT_TRUE(ordinary_type9_person::has_fresh_person_animation(person)) << "root " << root;
    const auto* axis = person.actor_common_axis.known_value();
    ASSERT_NE(axis, nullptr) << "root " << root;
    EXPECT_EQ(axis->strict_axis_limit_raw, ordinary_type9_person::PERSON_AXIS_LIMIT) << "root " << root;
    // Its frames are timed from a scheduler block at rest.
    const auto known_zero = [](const auto& word) { return word.known_value() != nullptr && *word.known_value() == 0; };
    EXPECT_TRUE(known_zero(person.scheduler_clock) && known_zero(person.scheduler_step_timer) &&
                known_zero(person.scheduler_secondary_timer) && person.scheduler_mode.tag == 0)
        << "root " << root;
  }
}

}  // namespace
}  // namespace qel_game::entity::intro2_publications_test
