#include "qel_game/population/intro2_publications.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace qel_game::entity::intro2_publications_test
