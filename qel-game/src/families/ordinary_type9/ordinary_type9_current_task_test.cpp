/*
 * Tests how the authority over a person's running tasks is granted, checked again and brought up
 * to date. Builders make people whose neighbours and random state decide the behaviour they are
 * born with; the tests then publish that behaviour, or report a completed visit, and look at the
 * answer. Several tests change one fact on a copy of something already accepted and expect a
 * refusal. A refusal comes back as a value, while a person whose own records contradict a vouched
 * publication ends in a FatalStop, and the tests keep the two outcomes apart.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/scheduler/task_states/run_away_task_state.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_current_task::ordinary_type9_current_task_test {

namespace {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using RK = entity::OrdinaryType9SelectedRuntimeKind;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using testkit::PersonWorld;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

// Vouches for whatever it is shown, so a refusal in a test that uses it can come only from the
// checks from_publication makes itself.
class AcceptAll final : public OrdinaryType9PublicationChecks {
 public:
  bool authenticates_publication(const OrdinaryType9CurrentTaskPublication&, const entity::Entity&) const override {
    return true;
  }
};

// A person born with a baddie beside it and word 0: it runs away (acquiring).
entity::Entity runner() {
  PersonWorld w;
  w.add_other(3, 8, X + 0x100, Z);
  qel_formats::world_random::WorldRandom random{
      testkit::world_random_state_before(testkit::world_random_state_before(0))};
  auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
  // A changed birth rule would otherwise let the tests run on the wrong kind of person. The helper
  // throws because googletest's ASSERT macros need a function returning void, and this one returns
  // the entity.
  if (!built || built->owner.branch != entity::FreshLevel1Type9InitialProductionBranch::RunAway) {
    throw std::runtime_error("the runner was not born running");
  }
  return std::move(built->entity);
}

// The person once its acquisition has found whom to flee: Run Away in Primary.
void flee(entity::Entity& e, std::uint32_t from) {
  // Only the task slots change here. The selected runtime kind and the behaviour context stay as
  // they were while acquiring, so a test that wants a consistent fleeing person must set both
  // itself.
  RunAwayTaskState run;
  run.private_state.tracked_entity_handle = from;
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<F::RunAway>(std::move(run)));
}

// A person born with only the player near it and word 0: it attracts the
// player's attention, with a candidate task when the parity word is odd.
entity::Entity attracting(bool odd) {
  PersonWorld w;
  w.add_other(4, 1, X - 0x0100, Z + 0x0EFF);
  // Looks for the smallest state whose next draw has the wanted parity. State 0 gives 2531011 >>
  // 16 = 38, which is even, so odd == false stops at once; state 1 gives 2745024 >> 16 = 41, which
  // is odd. As low fits sixteen bits, the word above it stays 0 whichever value is taken, and the
  // birth still sees word 0.
  std::uint16_t low = 0;
  while ((((std::uint32_t{low} * 214013u + 2531011u) >> 16) & 1) != static_cast<std::uint32_t>(odd)) ++low;
  qel_formats::world_random::WorldRandom random{
      testkit::world_random_state_before(testkit::world_random_state_before(std::uint32_t{low}))};
  auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
  if (!built || built->owner.branch != entity::FreshLevel1Type9InitialProductionBranch::AttractAttention) {
    throw std::runtime_error("the person was not born attracting attention");
  }
  return std::move(built->entity);
}

// The initial owners the person's slots hold.
OrdinaryType9AttractInitialOwners owners_of(const entity::Entity& e) {
  // Primary and Tertiary are dereferenced unchecked, so the person must hold a task in both.
  // Secondary may be empty and then stays nullopt.
  OrdinaryType9AttractInitialOwners owners{e.id, *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary),
                                           *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary),
                                           e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), std::nullopt};
  // The record is made only along with a task id, so the two are either both present or both
  // absent, as the tests below expect of unchanged owners.
  if (owners.candidate_task_id) owners.candidate = OrdinaryType9AttractCandidateRecord{e.id, *owners.candidate_task_id};
  return owners;
}

}  // namespace

// Runs once without and once with a candidate task, since the Secondary slot is empty in one case
// and filled in the other. The unchanged owners must be accepted both as a publication and as a
// completed visit before the altered ones are tried.
TEST(OrdinaryType9CurrentTaskAuthority, AnAttractAttentionPublicationStandsOnTheTasksItsOwnersName) {
  for (const bool odd : {false, true}) {
    const entity::Entity e = attracting(odd);
    const OrdinaryType9AttractInitialOwners owners = owners_of(e);
    // Confirms that the parity picked in attracting really decided whether a candidate exists;
    // without this both rounds could test the same person.
    ASSERT_EQ(owners.candidate_task_id.has_value(), odd);
    auto authority = from_publication(e, OrdinaryType9RootPublication{OrdinaryType9Root::AttractAttention, owners},
                                      AcceptAll{});
    ASSERT_TRUE(authority) << odd;
    EXPECT_EQ(authority->kind, RK::AttractAttentionPublished);
    // The continuation carries the whole root publication, owners included, and not just a mark
    // that one took place.
    EXPECT_EQ(authority->attract_continuation,
              OrdinaryType9AttractContinuation(OrdinaryType9AttractPublication{
                  OrdinaryType9RootPublication{OrdinaryType9Root::AttractAttention, owners}}));
    EXPECT_TRUE(authenticates_retained_entity(OrdinaryType9ProductionAuthority{*authority}, e));
    EXPECT_TRUE(from_completed_native_visit(e, owners)) << odd;

    struct Case {
      const char* what;
      void (*change)(OrdinaryType9AttractInitialOwners&);
    };
    // Each entry spoils one part of the owners, so an accepted entry points to the very comparison
    // that was lost.
    const Case cases[] = {
        {"another person's", [](OrdinaryType9AttractInitialOwners& o) { o.entity_id += 1; }},
        {"another Primary task", [](OrdinaryType9AttractInitialOwners& o) { o.primary_task_id += 10; }},
        {"another cue task", [](OrdinaryType9AttractInitialOwners& o) { o.cue_task_id += 10; }},
        {"a candidate task the person does not hold, or none it holds",
         [](OrdinaryType9AttractInitialOwners& o) {
           // Works in both rounds: with a candidate the id is dropped while its record stays, and
           // without one an id is made up from the cue task's id plus one while the record stays
           // absent.
           o.candidate_task_id = o.candidate_task_id ? std::nullopt : std::optional<std::uint64_t>(o.cue_task_id + 1);
         }},
        {"a candidate record of another person",
         [](OrdinaryType9AttractInitialOwners& o) { o.candidate = OrdinaryType9AttractCandidateRecord{o.entity_id + 1, 1}; }},
    };
    for (const Case& c : cases) {
      OrdinaryType9AttractInitialOwners changed = owners;
      c.change(changed);
      // Kept in a named variable because the refusal must return an equal publication, which lets
      // the caller go on using what it handed in.
      const OrdinaryType9CurrentTaskPublication publication =
          OrdinaryType9RootPublication{OrdinaryType9Root::AttractAttention, changed};
      auto refused = from_publication(e, publication, AcceptAll{});
      ASSERT_FALSE(refused) << c.what << " " << odd;
      EXPECT_EQ(refused.error(), publication) << "handed back unchanged: " << c.what;
      EXPECT_FALSE(from_completed_native_visit(e, changed)) << c.what << " " << odd;
    }
    // Attract Attention needs its owners: leaving them out is refused as a value and does not stop
    // the program.
    const OrdinaryType9CurrentTaskPublication without_owners =
        OrdinaryType9RootPublication{OrdinaryType9Root::AttractAttention, std::nullopt};
    EXPECT_FALSE(from_publication(e, without_owners, AcceptAll{})) << odd;
  }
}

// The order shows in the outcome. The person has lost its pending selection, which ends in a
// FatalStop once a publication is vouched for, so getting a plain refusal back proves that the
// publication check ran before the person was looked into.
TEST(OrdinaryType9CurrentTaskAuthority, ThePublicationsOwnCheckComesFirst) {
  class RefuseAll final : public OrdinaryType9PublicationChecks {
   public:
    bool authenticates_publication(const OrdinaryType9CurrentTaskPublication&, const entity::Entity&) const override {
      return false;
    }
  };
  entity::Entity e = runner();
  e.type9_pending_initial_selection.reset();  // would stop, were the publication vouched for
  const OrdinaryType9CurrentTaskPublication publication = OrdinaryType9RootPublication{OrdinaryType9Root::RunAway, std::nullopt};
  auto refused = from_publication(e, publication, RefuseAll{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), publication);
}

// First shows that the granted authority fits the untouched person, then alters one thing at a
// time on a copy. Without that first check the refusals below would prove nothing.
TEST(OrdinaryType9CurrentTaskAuthority, ItsGraphIsExactlyThePersonsTasks) {
  const entity::Entity e = runner();
  auto authority = from_publication(e, OrdinaryType9RootPublication{OrdinaryType9Root::RunAway, std::nullopt}, AcceptAll{});
  ASSERT_TRUE(authority);
  EXPECT_TRUE(authenticates_retained_entity(OrdinaryType9ProductionAuthority{*authority}, e));

  struct Case {
    const char* what;
    void (*change)(entity::Entity&);
  };
  const Case cases[] = {
      {"another id", [](entity::Entity& x) { x.id += 1; }},
      {"an extra Tertiary task",
       [](entity::Entity& x) {
         x.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, ActorTaskRuntime::make<F::AttractAttentionCue>());
       }},
      {"a task inside its callback",
       [](entity::Entity& x) {
         // The visit is begun and its result thrown away, so it is never completed and the task
         // stays inside its callback.
         const auto id = *x.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
         (void)x.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, id, [](auto&) { return 0; });
       }},
      {"the Secondary emptied", [](entity::Entity& x) { x.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary); }},
      {"the Secondary's task replaced by another of its family",
       [](entity::Entity& x) {
         // The new task gets a copy of the old one's state, so neither its family nor its contents
         // can explain the refusal: the authority is tied to the one task it was granted for.
         ActorTaskRuntime again = *x.actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
         x.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, std::move(again));
       }},
      {"carried", [](entity::Entity& x) { x.type9_selected_runtime_kind = RK::Carried; }},
      {"the anchor moved", [](entity::Entity& x) { x.type9_pending_initial_selection->anchor_raw[0] += 1; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    entity::Entity changed = e;
    c.change(changed);
    EXPECT_FALSE(authenticates_retained_entity(OrdinaryType9ProductionAuthority{*authority}, changed)) << c.what;
  }
  entity::Entity anchorless = e;
  // The authority's word below has bit 48 set and nothing under it, the form paired here with an
  // anchor in state 1. The raw word is moved by one, the same change that was refused above while
  // the state was left alone.
  anchorless.type9_pending_initial_selection->anchor_state = 1;
  anchorless.type9_pending_initial_selection->anchor_raw[0] += 1;
  Authority loose = *authority;
  loose.anchor_raw = std::uint64_t{1} << 48;
  EXPECT_TRUE(authenticates_identity(loose, anchorless)) << "an anchor in state 1 matches any raw value";
}

// With the publication vouched for, a missing selection is a broken rule of the person itself, so
// the answer is a stop and not a refusal the caller could carry on from.
TEST(OrdinaryType9CurrentTaskAuthority, APublicationOnAPersonWithoutSelectedComponentsStops) {
  entity::Entity e = runner();
  e.type9_pending_initial_selection.reset();
  EXPECT_THROW(from_publication(e, OrdinaryType9RootPublication{}, AcceptAll{}), qel_core::FatalStop);
}

TEST(OrdinaryType9CurrentTaskAuthority, APublicationWhoseGraphDoesNotHoldStops) {
  entity::Entity e = runner();
  e.type9_selected_runtime_kind = RK::WanderNearPublished;  // the tasks are a Run Away's
  // The message is compared, and not just the exception type, because a missing selection raises a
  // FatalStop as well; the text shows that the graph check was the one to stop.
  try {
    (void)from_publication(e, OrdinaryType9RootPublication{}, AcceptAll{});
    FAIL() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_NE(std::string(stop.what()).find("assertion failed: authority.authenticates_retained_entity(entity)"),
              std::string::npos)
        << stop.what();
  }
}

TEST(OrdinaryType9CurrentTaskAuthority, ARunAwayFollowsItsPersonFromAcquiringToFleeing) {
  entity::Entity e = runner();
  OrdinaryType9ProductionAuthority authority{
      *from_publication(e, OrdinaryType9RootPublication{OrdinaryType9Root::RunAway, std::nullopt}, AcceptAll{})};
  flee(e, 3);
  // The authority still describes the acquiring tasks, so the plain check must fail until the
  // authority has been synchronized.
  EXPECT_FALSE(authenticates_retained_entity(authority, e));
  // The person's context moved to the audited fleeing context of Run Away.
  const auto* program = entity_behavior::behavior_program(10);
  const auto* style = entity_behavior::audited_behavior_style(10, 1);
  ASSERT_NE(program, nullptr);
  ASSERT_NE(style, nullptr);
  // Two steps of unwrapping: the first star follows the pointer to the known value, the second
  // opens the optional inside it. A person without a context must not get this far.
  const auto& old = **e.behavior_context.known_value();
  // The choice list source and the auxiliary word are carried over from the old context. The known
  // value 3 is the same handle flee was given, so context and task name one target.
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      entity_behavior::BehaviorContextRuntime::named_audited(
          *program, 1, old.choice_list_source,
          entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(3), old.auxiliary_word_at_0x0c,
          *style));
  e.type9_selected_runtime_kind = RK::RunAwayFleeingPublished;
  // Synchronizing rewrites the authority in place, which is why the next lines read the new kind
  // from the same object and repeat the check that failed before.
  EXPECT_TRUE(synchronize_run_away_task_visits(authority, e));
  EXPECT_EQ(std::get<Authority>(authority).kind, RK::RunAwayFleeingPublished);
  EXPECT_TRUE(authenticates_retained_entity(authority, e)) << "later frames pass the plain check";
}

TEST(OrdinaryType9CurrentTaskAuthority, AFleeingPersonWithoutAContextCannotBeAudited) {
  entity::Entity e = runner();
  OrdinaryType9ProductionAuthority authority{
      *from_publication(e, OrdinaryType9RootPublication{OrdinaryType9Root::RunAway, std::nullopt}, AcceptAll{})};
  flee(e, 3);
  // This is a context known to be absent, which is not the same as one whose value is unknown.
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  // The expected outcome follows the behaviour tables: with an audited style for this program and
  // state the missing context is a plain refusal, without one the call stops.
  const bool auditable = entity_behavior::audited_behavior_style(10, 1) != nullptr;
  if (auditable) {
    EXPECT_FALSE(synchronize_run_away_task_visits(authority, e));
  } else {
    EXPECT_THROW(synchronize_run_away_task_visits(authority, e), qel_core::FatalStop);
  }
}

// A completion has to match what the person is running: someone running away completes plainly and
// cannot complete with Attract Attention owners.
TEST(OrdinaryType9CurrentTaskAuthority, ACompletedVisitFitsOnlyItsKind) {
  const entity::Entity e = runner();
  EXPECT_TRUE(from_completed_native_visit(e, OrdinaryType9PlainCompletion{}));
  EXPECT_FALSE(from_completed_native_visit(e, OrdinaryType9AttractInitialOwners{PERSON, 1, 2, std::nullopt, std::nullopt}));
  entity::Entity forged = e;
  forged.capability_flags = 0x1800;  // no longer what its receipt was issued for
  EXPECT_FALSE(from_completed_native_visit(forged, OrdinaryType9PlainCompletion{}));
}

// The authority a completion builds is the person's own picture: what is
// left to prove is the person's life and its tasks.
TEST(OrdinaryType9CurrentTaskAuthority, ACompletedVisitNeedsThePersonAliveWithItsTasksOutOfTheirCallbacks) {
  struct Case {
    const char* what;
    void (*change)(entity::Entity&);
  };
  // Each change leaves the rest of the person as it was born. The last one alters only the
  // recorded kind, so the slots still hold Run Away tasks that no longer fit it.
  const Case cases[] = {
      {"a task inside its callback",
       [](entity::Entity& x) {
         // Uses the Secondary slot, where the graph test above used Primary, so an open callback
         // is covered in both slots of an acquiring person.
         const auto id = *x.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
         (void)x.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, id, [](auto&) { return 0; });
       }},
      {"dying", [](entity::Entity& x) { x.live = 2; }},
      {"back in birth custody", [](entity::Entity& x) { x.type9_birth_custody = x.type9_pending_initial_selection; }},
      {"its tasks not of its kind", [](entity::Entity& x) { x.type9_selected_runtime_kind = RK::WanderNearPublished; }},
  };
  for (const Case& c : cases) {
    entity::Entity changed = runner();
    c.change(changed);
    EXPECT_FALSE(from_completed_native_visit(changed, OrdinaryType9PlainCompletion{})) << c.what;
  }
}

// Asked after the graph check accepted the person, a plain completion gives
// the authority only when it is the person's own in its other words too.
TEST(OrdinaryType9CurrentTaskAuthority, AnAuthorityWhoseGraphHoldsCompletesPlainlyOnlyAsThePersonsOwn) {
  const entity::Entity e = runner();
  const auto own = from_completed_native_visit(e, OrdinaryType9PlainCompletion{});
  ASSERT_TRUE(own);
  const auto* behavior = e.initial_behavior.known_value();
  // One case below changes the choice through both of these layers, so they must be known and
  // filled before it runs.
  ASSERT_TRUE(behavior != nullptr && behavior->has_value());
  // A change may touch the authority, the person or both; gives says whether a plain completion
  // should still yield that authority.
  struct Case {
    const char* what;
    void (*change)(Authority&, entity::Entity&);
    bool gives;
  };
  const Case cases[] = {
      {"the person's own", [](Authority&, entity::Entity&) {}, true},
      {"kept with its root publication",
       [](Authority& a, entity::Entity&) {
         a.root_publication = OrdinaryType9RootPublication{OrdinaryType9Root::RunAway, std::nullopt};
       },
       false},
      {"kept with an Attract Attention continuation",
       [](Authority& a, entity::Entity&) { a.attract_continuation = OrdinaryType9AttractCompleted{}; }, false},
      {"a free anchor recorded with another raw word",
       [](Authority& a, entity::Entity& x) {
         x.type9_pending_initial_selection->anchor_state = 1;
         // The shift binds tighter than the bar, so this is bit 48 plus 0x1234, or
         // 0x1000000001234. The graph check takes it for an anchor in state 1, but a completion's
         // own authority would not carry those low bits.
         a.anchor_raw = std::uint64_t{1} << 48 | 0x1234;
       },
       false},
      {"another choice of the same initial behaviour",
       [](Authority& a, entity::Entity&) { (*a.initial_behavior.known_value())->choice_index += 1; }, false},
      {"not the person its construction made", [](Authority&, entity::Entity& x) { x.capability_flags = 0x1800; }, false},
  };
  for (const Case& c : cases) {
    Authority a = *own;
    entity::Entity x = e;
    c.change(a, x);
    // Needed before the next call, which may only be asked about a person the graph check
    // accepted. It also shows that the refusals come from the words the graph check does not
    // compare.
    ASSERT_TRUE(authenticates_graph(a, x)) << c.what;
    EXPECT_EQ(plain_completion_gives_after_graph(a, x), c.gives) << c.what;
    EXPECT_EQ(plain_completion_gives(a, x), c.gives) << c.what;
  }
#ifndef NDEBUG
  // Asked of a person the graph check refuses, a checked build stops.
  entity::Entity moved = e;
  // Changing the tasks breaks the graph. The stop is expected only where NDEBUG is undefined, so
  // the block is left out of other builds.
  flee(moved, 3);
  EXPECT_THROW((void)plain_completion_gives_after_graph(*own, moved), qel_core::FatalStop);
#endif
}

}  // namespace qel_game::ordinary_type9_current_task::ordinary_type9_current_task_test
