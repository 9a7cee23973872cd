/*
 * Tests the planning of a person's next root and the nearby scans it rests on. The first half
 * builds a request that passes the planner's checks, changes one thing at a time, and looks at the
 * chosen root, the refusal code and the number of draws. Generator states are picked so that a
 * wanted 16-bit word comes out, which pins the weighted choice to exact boundaries. The second
 * half puts the same entities in a store and requires the in-place scans, with and without search
 * words and through a grid, to equal the scan over a plain list.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/common/search_grid.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_root_reselection::ordinary_type9_root_reselection_test {

namespace {

using Code = OrdinaryType9RootReselectionErrorCode;
using entity_collision_state::RetailOptional;
using testkit::PersonWorld;

constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

// A class without a program gives a context that is known to be absent, which the planner refuses
// differently from one that is unknown.
RetailOptional<entity_behavior::BehaviorContextRuntime> context_of(std::uint32_t class_id) {
  const auto* program = entity_behavior::behavior_program(class_id);
  if (program == nullptr) return RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  return RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
}

// The context of an exploding person: the class-14 program in its first style.
RetailOptional<entity_behavior::BehaviorContextRuntime> exploding_context() {
  const auto* program = entity_behavior::audited_behavior_program(14);
  return RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      entity_behavior::BehaviorContextRuntime::named_audited(
          *program, program->initial_style_table_index_raw,
          entity_collision_state::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known(
              entity_behavior::BehaviorChoiceListSource::type_default()),
          entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt),
          entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0), program->initial_style));
}

// The defaults pass the planner's checks: type 9, model 558, a class 6 context and a fully known
// state. In the state word 0x6078801 the dying bit 0x4000 is clear, so a plan is weighted unless a
// test sets it.
struct Planner {
  PersonWorld w;
  Candidate person{.marker = 0,
                   .type_flag_word = 0x1804,
                   .relation_state = 0,
                   .relation_value = 0,
                   .id = 40,
                   .entity_type = 9,
                   .state_word = 0x6078801,
                   .state_mask = 0xFFFFFFFF,
                   .position_xy = X,
                   .position_z = Z};
  RetailOptional<entity_behavior::BehaviorContextRuntime> context = context_of(6);
  std::optional<std::uint16_t> model = 558;
  std::vector<Candidate> candidates;
  qel_formats::world_random::WorldRandom random{3};
  std::uint64_t draws = 0;

  void near(std::uint32_t id, std::uint32_t flags, std::uint32_t state_mask = 0xFFFFFFFF) {
    // The entity has type 1 and state word 1 and stands 0x100 (256) units along x, well inside the
    // box, so `flags` decides which scan can find it and `state_mask` whether it can be judged.
    candidates.push_back({0, flags, 0, 0, id, 1, 1, state_mask, std::uint32_t{X} + 0x100u, Z});
  }
  auto plan() {
    // The generator and the count go in by reference, so after a call they show what it drew, and
    // a second call goes on from there.
    return plan_ordinary_type9_root_reselection({person, context, w.metadata, candidates, model}, {random, draws});
  }
};

const OrdinaryType9RootSelection::Weighted& weighted(const OrdinaryType9RootReselectionPlan& plan) {
  // `std::get` throws if the plan took the alternate, so a wrong path fails the test instead of
  // being read as weighted.
  return std::get<OrdinaryType9RootSelection::Weighted>(plan.selection.choice);
}

}  // namespace

TEST(OrdinaryType9RootReselection, NothingNearAlwaysWandersOnOneDraw) {
  // The bottom, middle and top of the 16-bit range: with nothing near, the word must not matter.
  for (const std::uint16_t word : {0, 0x8000, 0xFFFF}) {
    Planner p;
    p.random.state = testkit::random_state_for_word(word);
    auto plan = p.plan();
    ASSERT_TRUE(plan) << word;
    EXPECT_EQ(weighted(*plan).initializer_identity, OrdinaryType9InitializerKind::Wander) << word;
    EXPECT_EQ(weighted(*plan).random_word, word);
    EXPECT_EQ(p.draws, 1u);
    // With no base near, the evidence still holds this fixed value and not 0, so whether something
    // was found has to be read from `present`.
    EXPECT_EQ(weighted(*plan).evaluator_evidence.base_nearby.selected_candidate, 0x4BE8B8u);
  }
}

TEST(OrdinaryType9RootReselection, ABaseNearGoesToWorkTwoHundredTimesInTwoHundredAndOne) {
  // The share of the job ends where word * 201 / 65536 reaches 200. For 0xFEB9 (65209) the product
  // is 13107009, just under 200 * 65536 = 13107200, and the job is chosen. For 0xFEBA (65210) it
  // is 13107210, and the person wanders.
  for (const auto& [word, root] : {std::pair{std::uint16_t{0}, OrdinaryType9InitializerKind::GoToJob},
                                  {std::uint16_t{0xFEB9}, OrdinaryType9InitializerKind::GoToJob},
                                  {std::uint16_t{0xFEBA}, OrdinaryType9InitializerKind::Wander}}) {
    Planner p;
    p.near(7, 32);
    p.random.state = testkit::random_state_for_word(word);
    auto plan = p.plan();
    ASSERT_TRUE(plan) << word;
    EXPECT_EQ(weighted(*plan).initializer_identity, root) << word;
    EXPECT_EQ(weighted(*plan).evaluator_evidence.base_nearby,
              (ordinary_type9_initial_selection::FreshLevel1Type9NearbyEvidence{true, 7}));
    // The plain planner copies the list, so the one entity queried is in the plan.
    EXPECT_EQ(plan->candidates.size(), 1u);
  }
}

TEST(OrdinaryType9RootReselection, APlanThatTakesItsListOverIsTheSamePlan) {
  // Weighted (the list kept) and alternate (no list) plans, with a base near.
  for (const std::uint32_t dying : {0u, 0x4000u}) {
    // The planners start out equal, so a difference in plan, draws or generator comes from the
    // function called and not from its input.
    Planner copied, taken;
    copied.person.state_word |= dying;
    taken.person.state_word |= dying;
    copied.near(7, 32);
    taken.near(7, 32);
    const auto expected = copied.plan();
    // The request views `taken.candidates` and the same vector is passed to be taken over, which
    // is the pairing this overload needs. The dying case takes no list.
    const auto plan = plan_ordinary_type9_root_reselection(
        {taken.person, taken.context, taken.w.metadata, taken.candidates, taken.model}, {taken.random, taken.draws},
        std::move(taken.candidates));
    ASSERT_TRUE(expected) << dying;
    ASSERT_TRUE(plan) << dying;
    EXPECT_EQ(plan->selection, expected->selection) << dying;
    // For the dying person both lists are empty, as an alternate plan keeps none.
    EXPECT_EQ(plan->candidates, expected->candidates) << dying;
    EXPECT_EQ(plan->replacement, expected->replacement) << dying;
    EXPECT_EQ(taken.draws, copied.draws) << dying;
    EXPECT_EQ(taken.random.state, copied.random.state) << dying;
    // Planned without the list, the plan holds none until it is attached.
    Planner left;
    left.person.state_word |= dying;
    left.near(7, 32);
    auto bare = plan_ordinary_type9_root_reselection_without_list(
        {left.person, left.context, left.w.metadata, left.candidates, left.model}, {left.random, left.draws});
    ASSERT_TRUE(bare) << dying;
    EXPECT_TRUE(bare->candidates.empty()) << dying;
    EXPECT_EQ(bare->selection, expected->selection) << dying;
    EXPECT_EQ(left.random.state, copied.random.state) << dying;
    // `left.candidates` is still whole here because planning without the list does not consume it.
    // For the dying person attaching does nothing, and the two lists stay equal because both are
    // empty.
    attach_queried_candidates(*bare, left.candidates);
    EXPECT_EQ(bare->candidates, expected->candidates) << dying;
  }
}

TEST(OrdinaryType9RootReselection, ADyingPersonTakesTheExplodingProgramWithoutADraw) {
  Planner p;
  p.person.state_word |= 0x4000;
  // A base is near, so an alternate plan here shows that dying is decided before the surroundings
  // count.
  p.near(7, 32);
  auto plan = p.plan();
  ASSERT_TRUE(plan);
  const auto* alternate = std::get_if<OrdinaryType9RootSelection::Alternate>(&plan->selection.choice);
  ASSERT_NE(alternate, nullptr);
  EXPECT_EQ(alternate->program->class_id, 14);
  EXPECT_EQ(p.draws, 0u);
  // The state is still the seed 3, which catches a draw that went uncounted as well as a counted
  // one.
  EXPECT_EQ(p.random.state, 3u);
  EXPECT_TRUE(plan->candidates.empty());
}

// `change` spoils one thing in a good `Planner`. `drew` says whether the refusal comes after the
// draw; the rows below all stop before it.
struct ErrorCase {
  const char* what;
  void (*change)(Planner&);
  Code code;
  bool drew;
};
const ErrorCase ERROR_CASES[] = {
    {"not a person", [](Planner& p) { p.person.entity_type = 8; }, Code::UnsupportedOwnerEntityType, false},
    {"another model", [](Planner& p) { p.model = 559; }, Code::UnsupportedActiveModel, false},
    {"metadata not the level-one record", [](Planner& p) { p.w.metadata.mass = 11; }, Code::MetadataNotExact, false},
    {"context unresolved", [](Planner& p) { p.context = {}; }, Code::CurrentContextUnresolved, false},
    {"context absent",
     [](Planner& p) { p.context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt); },
     Code::CurrentContextAbsent, false},
    {"an exploding person's context", [](Planner& p) { p.context = exploding_context(); },
     Code::CurrentContextNotType9WeightedProgram, false},
    {"the dying bit unknown", [](Planner& p) { p.person.state_mask &= ~0x4000u; }, Code::RootStateBitUnresolved,
     false},
    {"the second query fails", [](Planner& p) {
       // Entity 7 has the baddie flag 8 and comes first, so the first scan ends on it before it
       // reaches entity 8. The player scan finds no flag 1 on entity 7, goes on to entity 8, and
       // fails because the mask 0x0FFF leaves 0x1000 and 0x4000 unknown.
       p.near(7, 8);
       p.near(8, 0, 0x0FFF);  // a state whose dying bits are not known
     }, Code::NearbySelection, false},
};

TEST(OrdinaryType9RootReselection, RefusalsLeaveTheGeneratorAlone) {
  for (const ErrorCase& c : ERROR_CASES) {
    Planner p;
    c.change(p);
    auto plan = p.plan();
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().code, c.code) << c.what;
    EXPECT_EQ(p.draws, c.drew ? 1u : 0u) << c.what;
    // This code is the one in the table that carries a nested cause, so the scan that failed and
    // the entity it failed on are checked as well.
    if (c.code == Code::NearbySelection) {
      EXPECT_EQ(plan.error().nearby->rule, ordinary_type9_initial_selection::FreshLevel1Type9NearbyRule::PlayerNearby);
      EXPECT_EQ(plan.error().nearby->error.id, 8u);
    }
  }
}

// The people's rows with every weight 0 (rows no person's type holds: the
// plan refuses them as not exact before it draws) still take the pick's one
// draw and choose nothing; the same rows as the type holds them choose on
// that one draw.
TEST(OrdinaryType9RootReselection, RowsWhereNothingWeighsDrawOnceAndChooseNothing) {
  Planner p;
  auto evidence = ordinary_type9_initial_selection::evaluate_all_nearby(p.person, p.candidates);
  ASSERT_TRUE(evidence);
  const auto context = ordinary_type9_initial_selection::rule_context(*evidence, "the people's rules");
  // A copy, so that zeroing the weights below leaves the person's metadata alone. Calling the draw
  // directly passes by the planner's check of that metadata.
  std::vector<entity_behavior::BehaviorChoice> rows = p.w.metadata.initializer->behavior_choices;
  ASSERT_FALSE(rows.empty());
  const auto chosen = draw_weighted_root_choice(rows, context, {p.random, p.draws});
  ASSERT_TRUE(chosen);
  // Nothing is near, so the choice falls on wandering, class 6.
  EXPECT_EQ(chosen->selection->program->class_id, 6u);
  EXPECT_EQ(p.draws, 1u);
  for (auto& row : rows) row.weight = 0;
  // Taken after the first draw, so that the second call can be measured by itself.
  const std::uint32_t before = p.random.state;
  const auto none = draw_weighted_root_choice(rows, context, {p.random, p.draws});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (OrdinaryType9RootReselectionError{Code::WeightedSelectionReturnedNone, 0, std::nullopt, std::nullopt}));
  // The count rises although nothing was chosen: the refusal comes after the draw.
  EXPECT_EQ(p.draws, 2u);
  // Replaying one step from the saved state shows that the generator moved exactly as far as the
  // count says.
  qel_formats::world_random::WorldRandom once{before};
  once.next();
  EXPECT_EQ(p.random.state, once.state) << "one draw";
}

struct NearbyCase {
  const char* what;
  std::uint16_t x;
  bool found;
};
// The box reaches less than 3840 units (0x0F00) along an axis. In the last row the querier is at
// 0xFF00 and the other at 0x0100, which is 0x0200 (512) units apart across the 16-bit edge and
// 0xFE00 without wrapping.
constexpr NearbyCase NEARBY_CASES[] = {
    {"3839 units away", X + 3839, true},
    {"exactly 3840 away is outside", X + 3840, false},
    {"across the wrap", 0x0100, true},  // the querier at 0xFF00 below
};

TEST(OrdinaryType9RootReselection, TheNearbyBoxIsStrictAndWraps) {
  for (const NearbyCase& c : NEARBY_CASES) {
    // The wrap row is recognised by its x of 0x0100; the other rows put the querier at X.
    Candidate querier{0, 0x1804, 0, 0, 40, 9, 1, 0xFFFFFFFF, c.x == 0x0100 ? 0xFF00u : X, Z};
    const Candidate other{0, 8, 0, 0, 7, 1, 1, 0xFFFFFFFF, c.x, Z};
    const Candidate self = querier;
    const std::vector<Candidate> list{self, other};
    auto found = ordinary_type9_initial_selection::evaluate_nearby(querier, list, 8);
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->present, c.found) << c.what;
    // Relation state 1 with the value 7 names the other entity, so it is skipped even in the rows
    // where it is near enough to be found.
    querier.relation_state = 1;
    querier.relation_value = 7;
    EXPECT_FALSE(ordinary_type9_initial_selection::evaluate_nearby(querier, list, 8)->present)
        << c.what << ": the recent relation is passed over";
  }
}

}  // namespace qel_game::ordinary_type9_root_reselection::ordinary_type9_root_reselection_test

namespace qel_game::ordinary_type9_root_reselection::ordinary_type9_root_reselection_test {

namespace {

namespace sel = ordinary_type9_initial_selection;

// A person (id 40) in a store of bystanders and others, read both ways: as
// the list of every entity's candidate record (the person's own replaced by
// the one it holds) and in place, with and without the store's capability
// search words.
struct NearbyStore {
  PersonWorld w;
  entity::EntityManager store;
  Candidate own;

  void build(std::size_t bystanders_first) {
    // Bystanders are put before and after the entities under test, so the scans have to cross from
    // one part of the store to another.
    testkit::fill_with_bystanders(store, bystanders_first, 5000);
    // The entities are moved out of `w.live`, so a `NearbyStore` is built once and `w.live` is not
    // to be read afterwards.
    for (entity::Entity& e : w.live) store.append_live_entity(std::move(e));
    testkit::fill_with_bystanders(store, store.entities().size() + 150, 6000);
    // Taken from the store once it is filled. A test that wants to alter the person's record must
    // do so after `build`, which would otherwise overwrite it.
    own = intro2_type9::candidate(*store.find_entity(40));
  }
  std::vector<Candidate> list() const {
    std::vector<Candidate> out;
    for (const entity::Entity& e : store.entities()) {
      // Compared by address and not by id, since a case may hold a second entity with id 40. That
      // one keeps its own record.
      out.push_back(&e == store.find_entity(40) ? own : intro2_type9::candidate(e));
    }
    return out;
  }
  sel::StoreNearbyView view(bool indexed) const {
    sel::StoreNearbyView v{store.entities(), store.find_entity(40), own};
    // The search words, block unions and raw positions are given together or not at all. Both
    // forms must lead to the same evidence, so the words may speed the scan up but not change its
    // answer.
    if (indexed) {
      v.words = store.capability_search_words();
      v.unions = store.capability_search_block_unions();
      v.raw_positions = store.raw_positions();
    }
    return v;
  }
};

}  // namespace

TEST(OrdinaryType9RootReselection, TheStoreReadInPlaceGivesWhatItsListGives) {
  using Evidence = std::expected<sel::FreshLevel1Type9EvaluatorEvidence, sel::NearbySelectionFailure>;
  // The flags tell the scans apart: 8 is sought as a baddie, 1 as the player and 32 as a base.
  // Entity 40 is the person itself, and a case must add it because `build` looks it up.
  const struct Case {
    const char* name;
    std::function<void(NearbyStore&)> make;
    std::size_t bystanders_first;
    std::optional<std::uint32_t> baddie, player, base;  // the ids found; none: the scans fail
    bool related = false;  // the person's record names entity 1 as its recent relation
  } cases[] = {
      {"a baddie near, the player and a base far", [](NearbyStore& s) {
         // Against the limit of 0x0F00, the baddie at 0x0400 is inside while the player at 0x3000
         // and the base at 0x2000 are outside.
         s.w.add_other(40, 0x1804, X, Z);
         s.w.add_other(1, 8, X + 0x0400, Z);
         s.w.add_other(2, 1, X + 0x3000, Z);
         s.w.add_other(3, 32, X, Z + 0x2000);
       }, 10, 1, std::nullopt, std::nullopt},
      {"each kind near, past whole blocks of bystanders", [](NearbyStore& s) {
         // Some offsets are negative, so a scan that looked to one side would miss the player and
         // the base. The 200 bystanders in front put the entities well into the store.
         s.w.add_other(40, 0, X, Z);
         s.w.add_other(3, 32, X - 0x0100, Z);
         s.w.add_other(2, 1, X, Z - 0x0100);
         s.w.add_other(1, 8, X + 0x0100, Z + 0x0100);
       }, 200, 1, 2, 3},
      {"a state not wholly known fails every open scan", [](NearbyStore& s) {
         s.w.add_other(40, 0, X, Z);
         s.w.add_other(1, 8, X + 0x0100, Z);
         // Entity 7 has none of the sought flags and is 0x7000 units away, yet its half-known
         // state must fail the evaluation. A search that skips it by flag or distance without
         // looking at the state would give a different answer from the list.
         s.w.add_other(7, 0, X + 0x7000, Z).state_flags = {0x1, 0x0FFF};
       }, 70, std::nullopt, std::nullopt, std::nullopt},
      {"the dying, the dead and the person's own id are passed over", [](NearbyStore& s) {
         // Both entities with id 40 carry the baddie flag and stand on the spot, so the id alone
         // keeps them out. Entities 1 (0x4000 set) and 2 (0x1000 set) are nearer than entity 3 but
         // do not count.
         s.w.add_other(40, 8, X, Z);
         s.w.add_other(40, 8, X, Z);  // a second entity of the person's id
         s.w.add_other(1, 8, X + 0x0100, Z).state_flags = {0x4001, 0xFFFFFFFF};
         s.w.add_other(2, 8, X + 0x0100, Z).state_flags = {0x1001, 0xFFFFFFFF};
         s.w.add_other(3, 8, X + 0x0200, Z);
       }, 64, 3, std::nullopt, std::nullopt},
      {"the person's recent relation is passed over", [](NearbyStore& s) {
         // Entity 1 would be found if it were not the related one, so the answer has to be entity
         // 4.
         s.w.add_other(40, 0, X, Z);
         s.w.add_other(1, 8, X + 0x0100, Z);
         s.w.add_other(4, 8, X + 0x0300, Z);
       }, 3, 4, std::nullopt, std::nullopt, true},
      {"after the baddie is found, one both a baddie and the player serves the player's scan", [](NearbyStore& s) {
         s.w.add_other(40, 0, X, Z);
         s.w.add_other(1, 8, X + 0x0100, Z);
         s.w.add_other(4, 8, X + 0x0200, Z);
         // The flags 9 are 8 and 1 together. A scan that dropped all baddies once one was found
         // would lose the player here.
         s.w.add_other(5, 9, X + 0x0300, Z);
         s.w.add_other(3, 32, X, Z + 0x0100);
       }, 60, 1, 5, 3},
      {"baddies past the one found, near and far across blocks, leave a base's scan to find it", [](NearbyStore& s) {
         s.w.add_other(40, 0, X, Z);
         s.w.add_other(1, 8, X + 0x0100, Z);
         // The 130 extra baddies alternate between 0x0200, inside the box, and 0x4000, outside it.
         // None of them has flag 32, so the base scan has to pass them all to reach entity 3.
         for (std::uint32_t i = 0; i < 130; ++i) {
           s.w.add_other(100 + i, 8, static_cast<std::uint16_t>(X + (i % 2 == 0 ? 0x0200 : 0x4000)), Z);
         }
         s.w.add_other(3, 32, X, Z - 0x0100);
         s.w.add_other(2, 1, X + 0x5000, Z);
       }, 30, 1, std::nullopt, 3},
      {"actors whose words swap out of the store's sight are found near and passed over far", [](NearbyStore& s) {
         s.w.add_other(40, 0, X, Z);
         // `add_other` returns the stored entity, so the allocation is added in place before
         // `build` moves it. Entities 6 and 7 are 0x6000 units off and must be passed over; 1 and
         // 2 have the same kinds of allocation but are near and must be found.
         s.w.add_other(6, 8, X + 0x6000, Z).type38_allocation.emplace();
         s.w.add_other(7, 1, X + 0x6000, Z + 0x100).gun_turret_allocation.emplace();
         s.w.add_other(2, 1, X + 0x0100, Z).gun_turret_allocation.emplace();
         s.w.add_other(1, 8, X, Z + 0x0200).type38_allocation.emplace();
       }, 90, 1, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NearbyStore s;
    c.make(s);
    s.build(c.bystanders_first);
    // Set after `build`, which fills `own` afresh. The change is made in the querier's record and
    // not in the store.
    if (c.related) {
      s.own.relation_state = 1;
      s.own.relation_value = 1;
    }
    // The list scan is the reference for the comparisons below. Since the whole `expected` is
    // compared, a failure must match in its error too.
    const Evidence listed = sel::evaluate_all_nearby(s.own, s.list());
    EXPECT_EQ(sel::evaluate_all_nearby_in_store(s.own, s.view(true)), listed);
    EXPECT_EQ(sel::evaluate_all_nearby_in_store(s.own, s.view(false)), listed);
    {
      // Through a pass's grid of the store, the person's record read from the
      // store; and again once the entity of id 1 has moved far off.
      search_grid::SearchGrid grid;
      // The pass is given the grid, which is therefore declared first so that it outlives the
      // pass.
      const search_grid::SearchPass pass(grid, s.store);
      sel::StoreNearbyView through = s.view(true);
      // The related case must still match although the store's entity knows nothing of the
      // relation, because that is read from the querier passed as the first argument.
      through.own = nullptr;
      EXPECT_EQ(sel::evaluate_all_nearby_in_store(s.own, through), listed);
      if (entity::Entity* first = s.store.find_entity(1)) {
        // The low 32 bits hold x and the high 32 bits z. Adding 0x8000 puts the entity half the
        // 16-bit range away, as far as wrapping allows. The pass was made before the move, so an
        // answer from the old place would differ from the freshly built list.
        first->set_position_raw(std::uint64_t{static_cast<std::uint16_t>(X + 0x8000)} | std::uint64_t{Z} << 32);
        EXPECT_EQ(sel::evaluate_all_nearby_in_store(s.own, through), sel::evaluate_all_nearby(s.own, s.list()));
      }
    }
    // A case that names no id at all stands for a failed evaluation, not for one that finds
    // nothing. Such a case has no evidence to read, hence the `continue`.
    if (!c.baddie && !c.player && !c.base) {
      ASSERT_FALSE(listed);
      EXPECT_EQ(listed.error().error.id, 7u);
      continue;
    }
    ASSERT_TRUE(listed);
    // Presence is checked apart from the id, because a scan without a find still leaves a value in
    // `selected_candidate`. The ids are then compared just where the case names one.
    EXPECT_EQ(listed->baddie_nearby.present, c.baddie.has_value());
    EXPECT_EQ(listed->player_nearby.present, c.player.has_value());
    EXPECT_EQ(listed->base_nearby.present, c.base.has_value());
    if (c.baddie) {
      EXPECT_EQ(listed->baddie_nearby.selected_candidate, *c.baddie);
    }
    if (c.player) {
      EXPECT_EQ(listed->player_nearby.selected_candidate, *c.player);
    }
    if (c.base) {
      EXPECT_EQ(listed->base_nearby.selected_candidate, *c.base);
    }
  }
}

}  // namespace qel_game::ordinary_type9_root_reselection::ordinary_type9_root_reselection_test
