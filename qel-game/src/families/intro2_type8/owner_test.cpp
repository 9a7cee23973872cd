/*
 * Builds workers by hand and checks what authentication, `published_graph`, `adopt_published` and
 * `take_birth` make of them. `worker` assembles an entity whose birth record agrees with it, and
 * the refusal cases put something out of step. Authentication reads the entity against its record,
 * the graph reads the active style with the Primary task, and adoption and birth-taking need both
 * to hold. Taking a birth also clears `birth_pending` in the entity's record, so the order of
 * calls matters there, while adoption works on a const entity.
 */
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

#include "qel_game/families/intro2_type8/profile.hpp"
#include "testkit/styled_actor.hpp"

namespace qel_game::intro2_type8::owner_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using F = ActorTaskRuntimeFamily;

constexpr std::uint32_t WORKER_ID = 14;
// The shift binds tighter than the or, so the token is 0x30000000E: 3 in the upper half, the
// worker's id 14 in the lower.
constexpr std::uint64_t TOKEN = std::uint64_t{3} << 32 | WORKER_ID;
constexpr std::uint32_t WANDER_FRAME = 0x4C79C0;
constexpr std::uint32_t GO_TO_JOB_FRAME = 0x4C8788;
constexpr std::uint32_t EXPLODING_FRAME = 0x4C70C0;

ActorTaskRuntime exploding_task(std::uint32_t duration_ms) {
  // The duration decides how the graph reads this task: under the exploding style 1000 ms names an
  // Exploding root and 999 ms names none.
  return ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{{}, 0, duration_ms});
}

// A type-8 worker as its birth leaves it: its record written and pending,
// one root task in its Primary slot under the style of `frame`.
entity::Entity worker(std::uint32_t frame, ActorTaskRuntime primary) {
  entity::Entity e = testkit::actor_with_style(WORKER_ID, 8, frame);
  // The four models, the capability word and the two Sub-D records each take part in the
  // authentication; the allocation cases change or drop them one at a time.
  e.model_slots = {559, 559, 559, 559};
  e.capability_flags = 5124;
  e.type86_sub_d_owner = native_type86::Type86SubDOwnerRecord{};
  e.type86_sub_d_runtime = native_type86::Type86SubDRuntime{1, 0, 0};
  // The replacement hands back the new task's id, which goes into the record below as the birth
  // task. `take_birth` compares against it, so the task has to be placed before the record is
  // filled.
  const auto task = e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, std::move(primary));
  Intro2Type8Runtime r;
  r.allocation = {TOKEN, WORKER_ID};
  r.entity_id = WORKER_ID;
  r.anchor_raw = {0x5300, 0x20, 0xE300};
  r.model_slots = e.model_slots;
  r.birth_task_id = task;
  r.birth_context = **e.behavior_context.known_value();
  r.birth_pending = true;
  e.intro2_type8_runtime = r;
  return e;
}

entity::Entity wandering_worker() { return worker(WANDER_FRAME, ActorTaskRuntime::make<F::OrdinaryType9Wander>()); }

// The opening world's worker built from spawn record `spawn` with Sub-D seed `seed`.
entity::Entity captured_worker(std::uint64_t spawn, std::uint8_t seed) {
  // The spawn index goes on the entity and into the record alike, because a mismatch alone refuses
  // a worker. What then decides is the pair of spawn index and seed.
  entity::Entity e = wandering_worker();
  e.creation_kind = 1;
  e.authored_spawn_index = spawn;
  e.intro2_type8_runtime->spawn_index = spawn;
  e.intro2_type8_runtime->origin = Type8ConstructionOrigin::CapturedIntro2;
  e.intro2_type8_runtime->sub_d_seed = seed;
  return e;
}

// Every field the check reads must hold; the opening's workers authenticate
// only with the seed their spawn record gives them.
TEST(WorkerAllocation, AuthenticatesOnlyTheWorkerItsRecordDescribes) {
  // Each case builds its own worker, so no change carries over to the next row. The accepted
  // opening pairs are 12 with 12, 13 with 13 and 15 with 14: the seed is not simply the spawn
  // index, and spawn 14 is refused with each of the three seeds.
  const struct {
    std::string_view what;
    std::function<entity::Entity()> make;
    bool authenticates;
  } cases[] = {
      {"a native worker", wandering_worker, true},
      {"no record", [] { auto e = wandering_worker(); e.intro2_type8_runtime.reset(); return e; }, false},
      {"not live", [] { auto e = wandering_worker(); e.live = 0; return e; }, false},
      {"another worker type", [] { auto e = wandering_worker(); e.entity_type = 116; return e; }, false},
      {"another model in a slot", [] { auto e = wandering_worker(); e.model_slots[3] = 558; return e; }, false},
      {"the record's model slots off",
       [] { auto e = wandering_worker(); e.intro2_type8_runtime->model_slots[0] = std::nullopt; return e; }, false},
      {"another id in the record", [] { auto e = wandering_worker(); e.intro2_type8_runtime->entity_id = 15; return e; },
       false},
      {"a spawn record the record lacks",
       [] { auto e = wandering_worker(); e.creation_kind = 1; e.authored_spawn_index = 12; return e; }, false},
      {"another capability word", [] { auto e = wandering_worker(); e.capability_flags = 5125; return e; }, false},
      {"no Sub-D owner class", [] { auto e = wandering_worker(); e.type86_sub_d_owner->kind = 14; return e; }, false},
      {"no Sub-D runtime", [] { auto e = wandering_worker(); e.type86_sub_d_runtime.reset(); return e; }, false},
      {"opening worker 12, seed 12", [] { return captured_worker(12, 12); }, true},
      {"opening worker 13, seed 13", [] { return captured_worker(13, 13); }, true},
      {"opening worker 15, seed 14", [] { return captured_worker(15, 14); }, true},
      {"opening worker 15, seed 15", [] { return captured_worker(15, 15); }, false},
      {"opening worker 13, seed 12", [] { return captured_worker(13, 12); }, false},
      {"opening worker 14, seed 12", [] { return captured_worker(14, 12); }, false},
      {"opening worker 14, seed 13", [] { return captured_worker(14, 13); }, false},
      {"opening worker 14, seed 14", [] { return captured_worker(14, 14); }, false},
      {"an opening worker of type 116",
       [] { auto e = captured_worker(12, 12); e.entity_type = 116; e.model_slots = {1136, 1136, 1136, 1136};
            // Profile and models move to type 116 in the record as well as on the entity, so those
            // fields agree and the refusal comes from the captured data. The native case below
            // makes the same edits and authenticates.
            e.intro2_type8_runtime->profile = NativeWorkerProfile::Type116;
            e.intro2_type8_runtime->model_slots = e.model_slots; return e; }, false},
      {"a native worker of type 116",
       [] { auto e = wandering_worker(); e.entity_type = 116; e.model_slots = {1136, 1136, 1136, 1136};
            e.intro2_type8_runtime->profile = NativeWorkerProfile::Type116;
            e.intro2_type8_runtime->model_slots = e.model_slots; return e; }, true},
  };
  for (const auto& c : cases) EXPECT_EQ(intro2_type8_allocation_authenticates(c.make()), c.authenticates) << c.what;
}

// The active style and the Primary task's runtime together name the root;
// any task in another slot, or a Primary inside its own visit, shows none.
TEST(WorkerGraph, TheStyleAndThePrimaryTaskNameTheRoot) {
  // An empty `kind` means that no root may be shown. The mixed rows pair a valid style with the
  // other root's task, so neither is enough alone; the carried styles go with an empty task
  // runtime.
  const struct {
    std::string_view what;
    std::uint32_t frame;
    std::function<ActorTaskRuntime()> primary;
    std::optional<TaskKind> kind;
  } cases[] = {
      {"Wander", WANDER_FRAME, [] { return ActorTaskRuntime::make<F::OrdinaryType9Wander>(); }, TaskKind::Wander},
      {"Go To Job", GO_TO_JOB_FRAME, [] { return ActorTaskRuntime::make<F::GoToJob>(); }, TaskKind::GoToJob},
      {"a Wander task under the Go-To-Job style", GO_TO_JOB_FRAME,
       [] { return ActorTaskRuntime::make<F::OrdinaryType9Wander>(); }, std::nullopt},
      {"a Go-To-Job task under the Wander style", WANDER_FRAME, [] { return ActorTaskRuntime::make<F::GoToJob>(); },
       std::nullopt},
      {"exploding for 1000 ms", EXPLODING_FRAME, [] { return exploding_task(1000); }, TaskKind::Exploding},
      {"a retarget of 999 ms", EXPLODING_FRAME, [] { return exploding_task(999); }, std::nullopt},
      {"carried (first style)", 0x4C7A08, [] { return ActorTaskRuntime{}; }, TaskKind::Carried},
      {"carried (second style)", 0x4C87D0, [] { return ActorTaskRuntime{}; }, TaskKind::Carried},
      {"no state under the Wander style", WANDER_FRAME, [] { return ActorTaskRuntime{}; }, std::nullopt},
      {"a Wander task under a carried style", 0x4C7A08, [] { return ActorTaskRuntime::make<F::OrdinaryType9Wander>(); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    const entity::Entity e = worker(c.frame, c.primary());
    const auto graph = Intro2Type8Owner::published_graph(e);
    // Presence has to match before anything is dereferenced: ASSERT leaves the test on a mismatch,
    // so past the `continue` both the graph and `c.kind` hold a value.
    ASSERT_EQ(graph.has_value(), c.kind.has_value()) << c.what;
    if (!graph) continue;
    EXPECT_EQ(graph->kind, *c.kind) << c.what;
    EXPECT_EQ(graph->task_id, *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << c.what;
    EXPECT_EQ(graph->context, **e.behavior_context.known_value()) << c.what;
  }

  entity::Entity with_secondary = wandering_worker();
  // The Primary still carries a valid Wander root; the occupied Secondary slot alone hides the
  // graph, and with it the adoption.
  with_secondary.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                              ActorTaskRuntime::make<F::OrdinaryType9Wander>());
  EXPECT_FALSE(Intro2Type8Owner::published_graph(with_secondary));
  EXPECT_FALSE(Intro2Type8Owner::adopt_published(with_secondary));

  // Seen from inside the Primary task's own visit, the worker shows nothing.
  entity::Entity visiting = wandering_worker();
  const auto primary = *visiting.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // Two levels come back: the outer value says whether the visit began, the inner one is the graph
  // seen from within. They are checked apart, since a visit that did not start would look empty
  // too.
  const auto inside = visiting.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime&) { return Intro2Type8Owner::published_graph(visiting); });
  ASSERT_TRUE(inside);
  EXPECT_FALSE(*inside);
  (void)visiting.actor_tasks.finish_exact_visit(primary);
  EXPECT_TRUE(Intro2Type8Owner::published_graph(visiting));
}

// The birth is still pending here, so adoption does not depend on a taken birth. The owner's copy
// equals the entity's record, pending flag included, while the owner's own `pending` is false.
TEST(WorkerOwner, AnAdoptionCopiesTheRecordAndTheGraph) {
  const entity::Entity e = worker(GO_TO_JOB_FRAME, ActorTaskRuntime::make<F::GoToJob>());
  const auto owner = Intro2Type8Owner::adopt_published(e);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->allocation, *e.intro2_type8_runtime);
  EXPECT_EQ(owner->entity_id, WORKER_ID);
  EXPECT_EQ(owner->frame_token, TOKEN);
  EXPECT_EQ(owner->task_id, *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  EXPECT_EQ(owner->context, **e.behavior_context.known_value());
  EXPECT_EQ(owner->kind, TaskKind::GoToJob);
  EXPECT_FALSE(owner->pending);

  entity::Entity stranger = e;
  // 0x1804 is 6148 where a worker carries 5124 (0x1404). The graph is untouched, so the refusal
  // comes from the authentication.
  stranger.capability_flags = 0x1804;
  EXPECT_FALSE(Intro2Type8Owner::adopt_published(stranger));
}

// A birth is taken once; a graph that is neither the birth's nor the last
// put-down's is refused and the birth stays pending.
TEST(WorkerOwner, ABirthIsTakenOnceAndOnlyWithTheGraphItPublished) {
  entity::Entity e = wandering_worker();
  const auto first = Intro2Type8Owner::take_birth(e);
  ASSERT_TRUE(first);
  EXPECT_FALSE(e.intro2_type8_runtime->birth_pending);
  EXPECT_FALSE(first->allocation.birth_pending);
  EXPECT_EQ(first->kind, TaskKind::Wander);
  // The second take fails on the cleared flag although the graph is unchanged; adoption still
  // succeeds.
  EXPECT_FALSE(Intro2Type8Owner::take_birth(e));
  EXPECT_TRUE(Intro2Type8Owner::adopt_published(e));

  // A new Primary task since the birth: refused, nothing written.
  entity::Entity moved_on = wandering_worker();
  // The new task is of the same Wander family under the same style, so it is the changed task id
  // that gets the birth refused.
  moved_on.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                        ActorTaskRuntime::make<F::OrdinaryType9Wander>());
  const entity::Entity before = moved_on;
  EXPECT_FALSE(Intro2Type8Owner::take_birth(moved_on));
  EXPECT_EQ(*moved_on.intro2_type8_runtime, *before.intro2_type8_runtime);

  // The graph its last put-down recorded is accepted as well.
  const auto task = *moved_on.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // The pair is context first, then task id. `birth_task_id` still names the replaced task, so
  // this pair is what lets the birth through.
  moved_on.intro2_type8_runtime->relation_graph = std::pair{**moved_on.behavior_context.known_value(), task};
  const auto relation = Intro2Type8Owner::take_birth(moved_on);
  ASSERT_TRUE(relation);
  EXPECT_EQ(relation->task_id, task);
  EXPECT_FALSE(moved_on.intro2_type8_runtime->birth_pending);

  // A worker that no longer authenticates keeps its pending birth.
  entity::Entity stranger = wandering_worker();
  // The graph still matches the birth here, so a matching graph alone does not release it.
  stranger.type86_sub_d_runtime.reset();
  EXPECT_FALSE(Intro2Type8Owner::take_birth(stranger));
  EXPECT_TRUE(stranger.intro2_type8_runtime->birth_pending);
}

}  // namespace
}  // namespace qel_game::intro2_type8::owner_test
