// The candidate step of a type-123 person that attracts attention: a frame
// without a search, a search that finds no one, and a search that finds a
// neighbour and hands the person over to following it; each closes the
// candidate's visit.
#include "qel_game/families/native_type123/task.hpp"

#include <gtest/gtest.h>

#include "testkit/four_choice_world.hpp"

namespace qel_game::native_type123::task_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using task::run_candidate;
using actor_task_owner::ActorTaskSlot;
namespace acquisition = guard_location_owner::acquisition;

constexpr std::uint32_t PERSON = 4;
constexpr std::uint32_t NEIGHBOUR = 9;
constexpr std::uint16_t X = 0x6000, Z = 0x7000;

// A person attracting attention with its candidate task (the root of a live
// person at seed 0), and `neighbour` beside it when asked for.
struct CandidateWorld {
  // Declared before the constructor body uses it: the birth, the neighbour and the random state
  // all live in this one world.
  testkit::FourChoiceWorld w;
  explicit CandidateWorld(std::optional<std::uint32_t> neighbour_capability) {
    w.born(PERSON, TYPE123, X, Z);
    if (neighbour_capability) {
      entity::Entity n = testkit::four_choice_neighbour(NEIGHBOUR, *neighbour_capability, X + 0x100, Z);
      // Packs x into bits 0 to 15, y into 16 to 31 and z into 32 to 47, here 0x6100 and 0x7000
      // around the person's own height. The cast to 16 bits keeps a negative y from sign-extending
      // over z.
      n.set_position_raw(std::uint64_t{X + 0x100u} | std::uint64_t{static_cast<std::uint16_t>(entity::raw_position(w.person(PERSON)).y)} << 16 |
                         std::uint64_t{Z} << 32);
      n.live = 1;
      w.store.append_live_entity(std::move(n));
    }
    // Set directly before reselect, so that its draws start from 0 whatever the setup above has
    // drawn.
    w.random.state = 0;
    const auto owner = reselect(w.store, PERSON, w.world.world_fx);
    // Throws because a fatal gtest assertion cannot be used in a constructor; the test then fails
    // here rather than on a later, misleading check.
    if (!owner || owner->graph.kind != TaskKind::AttractAcquiring) throw std::runtime_error("an attract root");
  }
  entity::Entity& person() { return w.person(PERSON); }
  // Needs a task in the Secondary slot. A hand-off empties that slot, so the tests take the id
  // before they call run.
  actor_task_owner::ActorTaskId candidate() { return *person().actor_tasks.task_in_slot(ActorTaskSlot::Secondary); }
  // Needs the task's wrapper to be still present, which is why the hand-off test looks at the
  // slots instead.
  bool in_callback(actor_task_owner::ActorTaskId id) { return person().actor_tasks.wrappers().find(id)->flags.in_callback; }
  std::expected<bool, Type86Block> run(bool search) {
    const acquisition::GuardLocationEntityRef self = acquisition::guard_location_entity_ref(person());
    const actor_task_owner::ActorTaskId id = candidate();
    // The step opens the candidate's visit before its closure runs; a frame
    // that searches stores the candidate's filter override in the search pair.
    (void)person().actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, id, [](auto&) { return true; });
    // The same value as the capability the hand-off tests give the neighbour; without a search the
    // word stays as the birth and reselection left it.
    if (search) person().actor_common_axis.known_value()->raw_word_at_0x04 = 0x201;
    EXPECT_TRUE(in_callback(id));
    const native_type86::TaskStepContext context{.metadata = w.store.type_metadata.at(TYPE123), .terrain = w.terrain,
                                                 .step_micros = 20'000, .frame_micros = 20'000};
    return run_candidate(search, self, w.store, person(), context, w.world.world_fx, id);
  }
};

TEST(Type123Candidate, WithoutASearchOrACandidateThePersonGoesOnAttracting) {
  for (const bool search : {false, true}) {
    SCOPED_TRACE(search);
    CandidateWorld c(std::nullopt);
    const actor_task_owner::ActorTaskId id = c.candidate();
    // Compared after the run to show that neither a skipped search nor an empty one draws a random
    // number.
    const std::uint32_t state = c.w.random.state;
    const auto handed = c.run(search);
    // Must be fatal, since the next line reads the value, which an error result does not hold.
    ASSERT_TRUE(handed) << handed.error().text();
    EXPECT_FALSE(*handed);
    EXPECT_FALSE(c.in_callback(id)) << "the visit is closed";
    EXPECT_EQ(c.w.random.state, state);
    EXPECT_EQ(published_graph(c.person())->kind, TaskKind::AttractAcquiring);
  }
}

TEST(Type123Candidate, AFoundCandidateIsFollowedAtAThirdMoreThanTheBaseSpeed) {
  CandidateWorld c(0x201);
  const auto handed = c.run(true);
  ASSERT_TRUE(handed) << handed.error().text();
  ASSERT_TRUE(*handed);
  entity::Entity& p = c.person();
  // The attracting person's helper tasks must both be gone, leaving the Primary route as the one
  // that carries the person on.
  EXPECT_FALSE(p.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(p.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  const auto* route = p.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  ASSERT_NE(route, nullptr);
  const auto* state = route->get_if<ActorTaskRuntimeFamily::AttractAttentionTargetRoute>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->private_state.tracked_entity_handle, NEIGHBOUR);
  // A lifetime of 5000 with nothing elapsed shows that the route starts afresh at the hand-off.
  EXPECT_EQ(state->lifetime, SharedTargetRouteLifetime::fixed(5000));
  EXPECT_EQ(state->elapsed_ms, 0u);
  // The first dereference takes the known value, the second the optional inside it; both must be
  // filled.
  const auto& context = **p.behavior_context.known_value();
  EXPECT_EQ(context.target_handle_at_0x08.known_value()->value_or(0), NEIGHBOUR);
  ASSERT_NE(context.active_style.audited(), nullptr);
  EXPECT_EQ(context.active_style.audited()->frame_address, 0x4C86F8u);
  const auto base = (**c.w.store.type_metadata.at(TYPE123).propulsion.known_value()).target_speed_base_raw;
  // Multiplies before dividing, so the integer result is cut only once: a base of 100 gives 400 /
  // 3 = 133, while 4 / 3 taken first would give 1 and leave 100.
  EXPECT_EQ(*(**p.propulsion_runtime.known_value()).target_speed_raw.known_value(), 4 * base / 3);
  EXPECT_EQ(published_graph(p)->kind, TaskKind::AttractTarget);
}

TEST(Type123Candidate, AHandOffWithoutItsComponentsIsRefused) {
  CandidateWorld c(0x201);
  // Marks the propulsion as known to be absent, which differs from unknown. The neighbour still
  // matches, so the search succeeds and the refusal comes from the hand-off itself, as the error
  // text confirms.
  c.person().propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  const actor_task_owner::ActorTaskId id = c.candidate();
  const auto handed = c.run(true);
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error().text(), "candidate handoff");
  // A failed hand-off must still end the visit that run opened, or the task would stay marked as
  // inside its callback.
  EXPECT_FALSE(c.in_callback(id)) << "the visit is closed";
}

}  // namespace
}  // namespace qel_game::native_type123::task_test
