/*
 * Runs reselect on a built person with a single neighbour whose capability flags steer the
 * weighted choice, then reads either what a root application was handed or what state the person
 * ended in. A recording double refuses each request, which exposes the predecessor kind and
 * candidate count without changing the person, while the last test runs the shipped applications
 * instead. The generator is seeded from a chosen word, so runs repeat exactly, and comparing its
 * state before and after shows whether a draw took place.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_impact/reselection.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_impact::reselection::reselection_test {
namespace {

using Kind = entity::OrdinaryType9SelectedRuntimeKind;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t NEIGHBOUR = 41;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t DYING = 0x4000;

// Records what each root application was handed and refuses it, so that the
// test sees the request without a root being applied.
class RecordingApplications final : public HitRootApplications {
 public:
  // Leaves the store and the effects untouched, so a change a test sees there comes from reselect
  // itself. The Predecessor refusal makes reselect answer with a labelled block, which the tests
  // read through blocked_label.
  RootApplicationAnswer apply(HitRoot root, entity::EntityManager&, world_fx::WorldFx&,
                              const RootApplicationRequest& request) override {
    calls.push_back({root, request.predecessor_kind, request.person_id, request.candidates.size()});
    RootApplicationAnswer answer;
    answer.publication = std::unexpected(RootApplicationFailure{RootApplicationFailure::Kind::Predecessor});
    return answer;
  }
  // Holds plain copies of the request's values, with the candidate span reduced to its length, so
  // a record stays readable after the request and what it borrows are gone.
  struct Call {
    HitRoot root;
    std::optional<std::uint8_t> predecessor_kind;
    std::uint32_t person_id;
    std::size_t candidates;
  };
  std::vector<Call> calls;
};

// A person with one neighbour whose flags make the choice: 8 a baddie, 1 the
// player, 32 a base.
struct ReselectWorld {
  // The body may use `store` and `fx` because their default member initializers have run by then;
  // the person is therefore already in the store when its position is read.
  explicit ReselectWorld(std::uint32_t neighbour_flags, std::uint16_t word) {
    entity::Entity other;
    other.id = NEIGHBOUR;
    other.entity_type = 1;
    other.capability_flags = neighbour_flags;
    other.state_flags = {1, 0xFFFFFFFF};
    other.position = store.find_entity(PERSON)->position;
    other.position.set(0, other.position[0] + 1.0f);
    store.append_live_entity(std::move(other));
    fx.random.state = testkit::random_state_for_word(word);
  }
  // Looked up afresh on each call, so no reference to the person is held across a reselect that
  // may change the store.
  entity::Entity& person() { return *store.find_entity(PERSON); }
  HitReselectionOutcome reselect_person() {
    return reselect(store, PERSON, store.type_metadata[9], fx, nullptr, 0x33, applications);
  }
  entity::EntityManager store = testkit::built_person_store(PERSON, X, Z);
  world_fx::WorldFx fx;
  RecordingApplications applications;
};

// Null has two meanings here: the outcome is no block at all, or it is a block whose reason is a
// selection error and not a label. An ASSERT_NE on the result rules out both.
const std::string_view* blocked_label(const HitReselectionOutcome& outcome) {
  const auto* blocked = std::get_if<ReselectionBlocked>(&outcome);
  return blocked != nullptr ? std::get_if<std::string_view>(&blocked->reason) : nullptr;
}

// The root families' predecessor kinds, by the root the choice named: the
// Attract Attention application reads the root families another way round.
TEST(Type9HitReselection, EachRootIsHandedThePredecessorKindOfTheRootFamilyItFollows) {
  // The position in each list is the root family, 0 to 5. Family 2 gives kind 4 to Run Away and Go
  // To Job but kind 2 to Attract Attention, and family 5 gives 2 and 4 the other way round.
  const std::map<HitRoot, std::vector<std::uint8_t>> expected{
      {HitRoot::RunAway, {1, 1, 4, 4, 3, 2}},
      {HitRoot::GoToJob, {1, 1, 4, 4, 3, 2}},
      {HitRoot::AttractAttention, {1, 1, 2, 2, 3, 4}},
  };
  std::map<HitRoot, std::vector<std::uint8_t>> seen;
  for (const std::uint32_t flags : {8u, 1u, 32u}) {
    for (std::uint8_t family = 0; family < 6; ++family) {
      // A new world for each family, seeded with the same word, keeps earlier iterations from
      // influencing the choice.
      ReselectWorld w(flags, 0);
      w.person().type9_selected_runtime_kind = static_cast<Kind>(family);
      const HitReselectionOutcome outcome = w.reselect_person();
      ASSERT_EQ(w.applications.calls.size(), 1u) << flags << " " << int{family};
      const auto& call = w.applications.calls.front();
      if (call.root == HitRoot::Wander) {
        EXPECT_EQ(call.predecessor_kind, std::nullopt);
        continue;
      }
      ASSERT_TRUE(call.predecessor_kind) << flags << " " << int{family};
      seen[call.root].push_back(*call.predecessor_kind);
      EXPECT_EQ(call.person_id, PERSON);
      // The application saw every entity of the store, the person among them.
      EXPECT_EQ(call.candidates, 2u);
      // Its refusal comes back under the root's own label.
      ASSERT_NE(blocked_label(outcome), nullptr);
      const std::string_view label = *blocked_label(outcome);
      EXPECT_TRUE(label == "Run Away predecessor" || label == "Go To Job predecessor" ||
                  label == "Attract Attention predecessor")
          << label;
    }
  }
  // Entries were appended in family order, so the lists compare position by position. A root
  // reached under two flag values for all six families would hold twelve entries and fail.
  for (const auto& [root, kinds] : seen) EXPECT_EQ(kinds, expected.at(root)) << static_cast<int>(root);
  // Guards against an empty pass: if each choice had been a Wander, `seen` would be empty and the
  // loop above would have compared nothing.
  EXPECT_TRUE(seen.contains(HitRoot::AttractAttention));
  EXPECT_TRUE(seen.contains(HitRoot::RunAway) || seen.contains(HitRoot::GoToJob));
}

TEST(Type9HitReselection, ANonNativeRootFamilyCanOnlyWander) {
  for (const std::uint32_t flags : {8u, 1u, 32u}) {
    for (const Kind kind : {Kind::Carried, Kind::InitializerFailureFallbackPublished}) {
      ReselectWorld w(flags, 0);
      w.person().type9_selected_runtime_kind = kind;
      const HitReselectionOutcome outcome = w.reselect_person();
      // Two outcomes are allowed. A Wander reaches the double, since it takes no predecessor;
      // another root must be blocked before an application is called, because kinds 6 and 7 have
      // no predecessor kind.
      if (!w.applications.calls.empty()) {
        // Only a Wander is applied without a predecessor.
        EXPECT_EQ(w.applications.calls.front().root, HitRoot::Wander) << flags;
        continue;
      }
      ASSERT_NE(blocked_label(outcome), nullptr) << flags;
      EXPECT_EQ(*blocked_label(outcome), "non-native predecessor family") << flags;
    }
  }
}

TEST(Type9HitReselection, ADyingPersonIsNeverReselected) {
  for (const std::uint32_t flags : {8u, 1u, 32u}) {
    ReselectWorld w(flags, 0);
    w.person().state_flags.value |= DYING;
    // An unchanged generator shows that the refusal comes before the weighted draw, so a dying
    // person does not shift later random results.
    const auto random = w.fx.random.state;
    const HitReselectionOutcome outcome = w.reselect_person();
    ASSERT_NE(blocked_label(outcome), nullptr) << flags;
    EXPECT_EQ(*blocked_label(outcome), DYING_WITHOUT_CLASS14) << flags;
    EXPECT_TRUE(w.applications.calls.empty()) << flags;
    EXPECT_EQ(w.fx.random.state, random) << flags;
  }
}

TEST(Type9HitReselection, APersonMissingWhatTheChoiceReadsIsBlockedByName) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer; each one removes a single thing
    // the choice reads, so the label can be tied to that absence.
    void (*spoil)(entity::Entity&);
    std::string_view label;
  };
  const Case cases[] = {
      {"no selected components", [](entity::Entity& e) { e.type9_pending_initial_selection.reset(); },
       "selected components"},
      {"no active model", [](entity::Entity& e) { e.active_model.reset(); }, "active model"},
  };
  for (const Case& c : cases) {
    ReselectWorld w(8, 0);
    c.spoil(w.person());
    const HitReselectionOutcome outcome = w.reselect_person();
    ASSERT_NE(blocked_label(outcome), nullptr) << c.name;
    EXPECT_EQ(*blocked_label(outcome), c.label) << c.name;
    EXPECT_TRUE(w.applications.calls.empty()) << c.name;
  }
}

// The game's own applications put the chosen root on the person: its
// selected kind, its Primary task's family and the publication name the
// root the choice made, and the choice draws from the world's generator.
TEST(Type9HitReselection, TheShippedApplicationsPutTheChosenRootOnThePerson) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  // Run Away lists two kinds and two Primary families because the person may still be acquiring a
  // target or already be fleeing. The lists are checked separately, so this test does not check
  // that the kind and the family belong together.
  struct Expected {
    OrdinaryType9Root published;
    std::vector<Kind> kinds;
    std::vector<F> primaries;
  };
  const std::map<HitRoot, Expected> by_root{
      {HitRoot::Wander, {OrdinaryType9Root::Wander, {Kind::WanderNearPublished}, {F::OrdinaryType9Wander}}},
      {HitRoot::RunAway,
       {OrdinaryType9Root::RunAway, {Kind::RunAwayAcquiringPublished, Kind::RunAwayFleeingPublished}, {F::SharedRetarget, F::RunAway}}},
      {HitRoot::GoToJob, {OrdinaryType9Root::GoToJob, {Kind::GoToJobPublished}, {F::GoToJob}}},
      {HitRoot::AttractAttention,
       {OrdinaryType9Root::AttractAttention, {Kind::AttractAttentionPublished}, {F::SharedRetarget}}},
  };
  std::map<HitRoot, int> applied;
  for (const std::uint32_t flags : {8u, 1u, 32u}) {
    // Four words spread over the 16-bit range give the weighted choice different draws under the
    // same neighbour flags.
    for (const std::uint16_t word : {0x0000, 0x5555, 0xAAAA, 0xFFFF}) {
      ReselectWorld w(flags, word);
      const auto before = w.fx.random.state;
      const HitReselectionOutcome outcome =
          reselect(w.store, PERSON, w.store.type_metadata[9], w.fx, nullptr, 0x33, shipped_hit_root_applications());
      const auto* chosen = std::get_if<HitReselection>(&outcome);
      ASSERT_NE(chosen, nullptr) << flags << " " << word << " "
                                 << (blocked_label(outcome) ? *blocked_label(outcome) : "selection");
      EXPECT_NE(w.fx.random.state, before);
      const Expected& expected = by_root.at(chosen->root);
      const auto* root = std::get_if<OrdinaryType9RootPublication>(&chosen->publication);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->root, expected.published);
      ASSERT_TRUE(w.person().type9_selected_runtime_kind);
      EXPECT_NE(std::ranges::find(expected.kinds, *w.person().type9_selected_runtime_kind), expected.kinds.end())
          << static_cast<int>(*w.person().type9_selected_runtime_kind);
      const auto* primary = w.person().actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
      ASSERT_NE(primary, nullptr);
      EXPECT_NE(std::ranges::find(expected.primaries, primary->family()), expected.primaries.end())
          << static_cast<int>(chosen->root);
      // The people's own check vouches for the publication on the person.
      EXPECT_TRUE(specialized_actor_task_production::shipped_family_table().type9().from_publication(
          w.person(), chosen->publication))
          << static_cast<int>(chosen->root);
      ++applied[chosen->root];
    }
  }
  // Twelve runs that all ended in the same root would pass the checks above, so at least two
  // different roots are required.
  EXPECT_GE(applied.size(), 2u);
}

}  // namespace
}  // namespace qel_game::ordinary_type9_impact::reselection::reselection_test
