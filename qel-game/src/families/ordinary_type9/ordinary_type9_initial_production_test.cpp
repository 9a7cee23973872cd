/*
 * Checks how a new person's first root task is chosen, set up and published, along two routes. The
 * choice tests make a small world, aim the random generator at a wanted choice word and run the
 * whole construction, so the person's speed is drawn before the choice. The admission and
 * freshness tests make the entity by hand and call the composition directly, where the choice is
 * the first draw. The generator is state shared by these steps, so the number of draws is checked
 * along with the outcome: one draw more or less would shift what later code reads.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_production.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_initial_production::ordinary_type9_initial_production_test {

namespace {

using Branch = entity::FreshLevel1Type9InitialProductionBranch;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::PersonWorld;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
// Class bits rather than plain numbers, so one entity can carry several, as entity 2 in
// `world_with` does.
constexpr std::uint32_t BADDIE = 8, PLAYER = 1, BASE = 32;

// Which of the three kinds stand near the person (and one far away of each).
PersonWorld world_with(bool baddie, bool player, bool base) {
  // The two far entities carry all three kinds between them and stand in each world, so a scan
  // that ignored distance would find something even in the "nothing near" cases. Ids 1 to 5 stay
  // clear of PERSON. The largest coordinate is Z + 0x4000 = 0x7E40, which still fits a signed
  // 16-bit word.
  PersonWorld w;
  w.add_other(1, BADDIE, X + 0x2000, Z);
  w.add_other(2, PLAYER | BASE, X, Z + 0x4000);
  if (baddie) w.add_other(3, BADDIE, X + 0x0E00, Z - 0x0E00);
  if (player) w.add_other(4, PLAYER, X - 0x0100, Z + 0x0EFF);
  if (base) w.add_other(5, BASE, X + 0x0300, Z + 0x0300);
  return w;
}

// A generator whose second draw (the choice's, after the person's speed)
// gives `word`, with the low bits of that state free to set what follows.
qel_formats::world_random::WorldRandom choosing(std::uint16_t word, std::uint16_t low = 0) {
  // Steps the generator back twice from the state whose high half is `word`. The first `next()`
  // then serves the person's speed and the second lands on that state, so the setup's draws follow
  // from `word` and `low` together.
  return {testkit::world_random_state_before(
      testkit::world_random_state_before(std::uint32_t{word} << 16 | low))};
}

struct Built {
  std::expected<FreshLevel1Type9InitialProduction, ordinary_type9_construction::OrdinaryType9ConstructionError> result;
  int draws = 0;
};
// With `lent`, the person is built over a store holding the world's entities,
// lent to its construction.
Built build(const PersonWorld& w, qel_formats::world_random::WorldRandom random, bool lent = false) {
  // Kept before construction, which advances `random` through a reference; the draw count needs
  // the starting point.
  const std::uint32_t start = random.state;
  auto request = w.request(PERSON, 9, X, Z);
  entity::EntityManager store;
  for (const entity::Entity& e : w.live) store.append_live_entity(e);
  std::optional<preceding_store::StoreLoan> loan;
  if (lent) {
    // The loan is made after the store is filled, and the candidates are then taken from that same
    // store, because a lent store must be the one whose whole list the request names. Being
    // declared after `store`, the loan also ends before it.
    loan.emplace(store);
    request.live_entities = store.entities();
  }
  auto result = ordinary_type9_construction::construct_ordinary_type9(request, random);
  int draws = 0;
  // Counts draws by replaying a second generator from the start until it meets the final state.
  // The cap of 16 ends the loop if the states don't meet, so a result of 16 can mean "not found".
  for (qel_formats::world_random::WorldRandom r{start}; r.state != random.state && draws < 16; r.next()) ++draws;
  return {std::move(result), draws};
}

// An empty slot gives nullopt, so the tests can ask in the same way for a given family or for no
// task at all.
std::optional<F> family(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_tasks.state_in_slot(slot);
  return state != nullptr ? std::optional(state->family()) : std::nullopt;
}

}  // namespace

struct ChoiceCase {
  const char* what;
  bool baddie, player, base;
  std::uint16_t word;
  Branch branch;
  // Wander and Go To Job draw once in setup, hence 3; Run Away draws twice, hence 4.
  int draws;  // the person's speed, the choice, then the setup's
};
// The pick fits word * total >> 16. With only the base near the total is 201: 0xFEB9 is 65209, and
// 65209 * 201 = 13107009 lies just under 200 * 65536 = 13107200, so the pick is 199; 0xFEBA gives
// 13107210 and so 200, the first pick past the job's share. With nothing near, word 0 is the
// telling row, since a wrongly counted far baddie would turn it into Run Away.
constexpr ChoiceCase CHOICE_CASES[] = {
    {"nothing near, any word", false, false, false, 0xFFFF, Branch::Wander, 3},
    {"nothing near, word 0", false, false, false, 0, Branch::Wander, 3},
    {"all near, word 0xFFFF: pick 213", true, true, true, 0xFFFF, Branch::Wander, 3},
    {"all near, word 0: pick 0", true, true, true, 0, Branch::RunAway, 4},
    {"base only, pick 0", false, false, true, 0, Branch::GoToJob, 3},
    {"base only, pick 199", false, false, true, 0xFEB9, Branch::GoToJob, 3},
    {"base only, pick 200", false, false, true, 0xFEBA, Branch::Wander, 3},
};

TEST(FreshLevel1Type9InitialProduction, TheNearbyEvidenceWeighsTheChoice) {
  for (const ChoiceCase& c : CHOICE_CASES) {
    const PersonWorld w = world_with(c.baddie, c.player, c.base);
    const Built built = build(w, choosing(c.word));
    ASSERT_TRUE(built.result) << c.what << ": " << ordinary_type9_construction::debug_text(built.result.error());
    EXPECT_EQ(built.result->owner.branch, c.branch) << c.what;
    EXPECT_EQ(built.draws, c.draws) << c.what;
    EXPECT_EQ(built.result->selected.selector_random_word, c.word) << c.what;
    EXPECT_TRUE(authenticates_retained_entity(built.result->owner, built.result->entity)) << c.what;
  }
}

TEST(FreshLevel1Type9InitialProduction, OverALentStoreTheChoiceIsTheChoiceOverItsEntities) {
  // The store's lanes answer the nearby scans, and a Go To Job walk reads
  // only the candidates of its box: the same root, draws and walk.
  for (const ChoiceCase& c : CHOICE_CASES) {
    const PersonWorld w = world_with(c.baddie, c.player, c.base);
    const Built listed = build(w, choosing(c.word));
    // `choosing` gives both builds the same starting state, so a difference in the draws or the
    // evidence can only come from how the candidates are read.
    const Built lent = build(w, choosing(c.word), true);
    ASSERT_TRUE(listed.result && lent.result) << c.what;
    EXPECT_EQ(lent.result->owner.branch, c.branch) << c.what;
    EXPECT_EQ(lent.draws, listed.draws) << c.what;
    EXPECT_EQ(lent.result->selected, listed.result->selected) << c.what;
    EXPECT_EQ(lent.result->owner.go_to_job_target, listed.result->owner.go_to_job_target) << c.what;
    EXPECT_EQ(lent.result->constructors, listed.result->constructors) << c.what;
  }
}

TEST(FreshLevel1Type9InitialProduction, EachRootPublishesItsOwnGraph) {
  {
    const Built run = build(world_with(true, true, true), choosing(0));
    ASSERT_TRUE(run.result);
    const entity::Entity& e = run.result->entity;
    EXPECT_EQ(family(e, ActorTaskSlot::Primary), F::SharedRetarget);
    EXPECT_EQ(family(e, ActorTaskSlot::Secondary), F::TargetAcquisition);
    EXPECT_FALSE(family(e, ActorTaskSlot::Tertiary));
    EXPECT_EQ(e.type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished);
    EXPECT_EQ(e.actor_common_axis.known_value()->raw_word_at_0x04, 132);
  }
  {
    const Built job = build(world_with(false, false, true), choosing(0));
    ASSERT_TRUE(job.result);
    const entity::Entity& e = job.result->entity;
    EXPECT_EQ(family(e, ActorTaskSlot::Primary), F::GoToJob);
    // Entity 5 is the near base; entity 2 also carries the base bit but stands too far away.
    EXPECT_EQ(job.result->owner.go_to_job_target, 5u);
    // After the choice the state is 0, so the next one is 2531011 and the setup's word is 2531011
    // >> 16 = 38, which gives this speed.
    EXPECT_EQ(job.result->constructors.at(0).sub_a_target_speed_raw, 333);
  }
}

TEST(FreshLevel1Type9InitialProduction, AttractAttentionsParityDecidesItsCandidate) {
  for (const bool odd : {false, true}) {
    const PersonWorld w = world_with(false, true, false);
    // With only the player near the list weighs 3 against 1: word 0 attracts.
    std::uint16_t low = 0;
    // The parity word is the draw after the choice's.
    while ((((std::uint32_t{low} * 214013u + 2531011u) >> 16) & 1) != static_cast<std::uint32_t>(odd)) ++low;
    // `low` ends at 0 for even, as 2531011 >> 16 = 38, and at 1 for odd, as 2745024 >> 16 = 41. It
    // fills only the low half of the state, so the choice's word stays 0.
    const Built built = build(w, choosing(0, low));
    ASSERT_TRUE(built.result) << odd;
    const entity::Entity& e = built.result->entity;
    EXPECT_EQ(built.result->owner.branch, Branch::AttractAttention) << odd;
    // Speed, choice and parity make three draws, and each recorded constructor adds one: two when
    // even, three when odd.
    EXPECT_EQ(built.draws, odd ? 6 : 5) << odd;
    EXPECT_EQ(family(e, ActorTaskSlot::Secondary).has_value(), odd) << odd;
    EXPECT_EQ(family(e, ActorTaskSlot::Tertiary), F::AttractAttentionCue) << odd;
    EXPECT_EQ(family(e, ActorTaskSlot::Primary), F::SharedRetarget) << odd;
    // It stands still, its animation held, while the evidence keeps the drawn speeds.
    EXPECT_EQ(ordinary_type9_person::sub_a_words(e), (std::array<std::uint32_t, 4>{0, 1, 1, 100})) << odd;
    EXPECT_EQ(built.result->constructors.size(), odd ? 3u : 2u) << odd;
    for (const auto& c : built.result->constructors) EXPECT_GE(c.sub_a_target_speed_raw, 250) << odd;
    EXPECT_EQ(built.result->resource_texts, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{16, 240}}));
    EXPECT_EQ(e.actor_animation_runtime.known_value()->value().forced_stop, 1);
    EXPECT_TRUE(authenticates_retained_entity(built.result->owner, e)) << odd;
  }
}

// A person as the level's spawn list builds it, admitted without a receipt.
struct Admitted {
  entity::Entity entity;
  BirthProvenance provenance;
};
// Builds the person without the construction code, so a test can spoil a single property. `spawn`
// goes to the entity and `seed` to the provenance, which lets the two disagree.
Admitted admitted(const PersonWorld& w, std::uint64_t spawn, std::uint8_t seed) {
  entity::Entity e = w.blank(PERSON, spawn);
  const std::int16_t height = w.terrain.bilinear_height_raw(X, Z);
  // Packs X, height and Z into 16-bit lanes from the lowest up. The height goes through uint16_t
  // first, since a negative one would otherwise sign-extend and overwrite the Z lane.
  e.set_position_raw(std::uint64_t{X} | std::uint64_t{static_cast<std::uint16_t>(height)} << 16 |
                     std::uint64_t{Z} << 32);
  e.state_flags = {0x6068801, 0xFFFFFFFF};
  e.active_model = 558;
  e.actor_common_axis =
      entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({3840, 132});
  entity::OrdinaryType9PendingInitialSelection birth;
  // The anchor repeats the position's three words, and the same `birth` goes to both the entity
  // and its provenance; selection has error kinds for a position off the anchor and for an
  // admission that doesn't match.
  birth.anchor_raw = {X, static_cast<std::uint16_t>(height), Z};
  e.type9_birth_custody = birth;
  return {std::move(e), BirthProvenance{std::nullopt, {seed, birth}}};
}

struct AdmissionCase {
  const char* what;
  std::uint64_t spawn;
  std::uint8_t seed;
  // Empty when the person is admitted.
  std::optional<SelectionErrorKind> refusal;
};
constexpr AdmissionCase ADMISSION_CASES[] = {
    {"index 9, seed 41", 9, 41, std::nullopt},
    {"index 22, seed 53", 22, 53, std::nullopt},
    {"index 9, seed 42", 9, 42, SelectionErrorKind::AdmissionDoesNotMatchSpawn},
    {"index 11", 11, 41, SelectionErrorKind::UnsupportedAuthoredSpawnIndex},
};

TEST(FreshLevel1Type9InitialProduction, TheSpawnListAdmitsOnlyItsSixPeople) {
  for (const AdmissionCase& c : ADMISSION_CASES) {
    const PersonWorld w;
    Admitted a = admitted(w, c.spawn, c.seed);
    qel_formats::world_random::WorldRandom random{77};
    // With no candidates Wander is the only choice left, so the result doesn't depend on the seed
    // 77.
    auto composed = compose_fresh_level1_type9_initial_production(a.entity, a.provenance, w.metadata, {}, random);
    ASSERT_EQ(composed.has_value(), !c.refusal) << c.what;
    if (!composed) {
      ASSERT_TRUE(composed.error().selection) << c.what;
      EXPECT_EQ(composed.error().selection->kind, *c.refusal) << c.what;
      EXPECT_EQ(random.state, 77u) << c.what << ": refused before the draw";
      if (*c.refusal == SelectionErrorKind::AdmissionDoesNotMatchSpawn) {
        EXPECT_EQ(composed.error().selection->expected, 41u);
        EXPECT_EQ(composed.error().selection->actual, 42u);
      }
    } else {
      EXPECT_EQ(composed->owner.branch, Branch::Wander) << c.what;
    }
  }
}

TEST(FreshLevel1Type9InitialProduction, AFailedPreflightIsAContextErrorAfterTheChoice) {
  const PersonWorld w;
  Admitted a = admitted(w, 9, 41);
  a.entity.heading = 1.0f;  // a spawn-list person stands unturned
  qel_formats::world_random::WorldRandom random{77};
  auto composed = compose_fresh_level1_type9_initial_production(a.entity, a.provenance, w.metadata, {}, random);
  ASSERT_FALSE(composed);
  EXPECT_EQ(composed.error().kind, CompositionErrorKind::Context);
  EXPECT_EQ(composed.error().preflight->kind,
            ordinary_type9_selected_initializer::PreflightErrorKind::UnexpectedAuthoredRotation);
  // A second generator stepped once shows that exactly one word was used: the failure comes after
  // the choice but before a setup draw.
  qel_formats::world_random::WorldRandom one{77};
  one.next();
  EXPECT_EQ(random.state, one.state) << "the choice's word is drawn";
}

TEST(FreshLevel1Type9InitialProduction, APublishedPersonIsNoLongerFresh) {
  const PersonWorld w;
  Admitted a = admitted(w, 9, 41);
  qel_formats::world_random::WorldRandom random{77};
  auto composed = compose_fresh_level1_type9_initial_production(a.entity, a.provenance, w.metadata, {}, random);
  ASSERT_TRUE(composed);
  // A second publication is refused by the preflight.
  ordinary_type9_initial_selection::OrdinaryType9InitialSelection again;
  again.provenance = a.provenance;
  again.selected.authored_spawn_index = 9;
  again.selected.selection = composed->selected.selection;
  // Taken from the person as published, so the snapshot agrees with the entity handed to the
  // preflight and the refusal rests on the components it already holds.
  again.owner_snapshot = intro2_type9::candidate(composed->entity);
  auto second = ordinary_type9_selected_initializer::preflight_fresh_level1_type9_selected_initializer(
      composed->entity, again, w.metadata);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind,
            ordinary_type9_selected_initializer::PreflightErrorKind::SelectedComponentCustodyAlreadyPresent);

  // The retained owner stops describing the person once its graph changes.
  entity::Entity moved = composed->entity;
  EXPECT_TRUE(authenticates_retained_entity(composed->owner, moved));
  moved.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<F::AttractAttentionCue>());
  EXPECT_FALSE(authenticates_retained_entity(composed->owner, moved));
}

}  // namespace qel_game::ordinary_type9_initial_production::ordinary_type9_initial_production_test
