#include "qel_game/families/intro2_type13/tick.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/intro2_type13/aim.hpp"
#include "qel_game/families/intro2_type13/drain.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/impact.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type13/world.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/terrain_writer.hpp"
#include "testkit/type13_type.hpp"

namespace qel_game::intro2_type13::tick_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Resolution = Type13AimTickOutcome::Resolution;
using SKind = Intro2Type13SchedulerProductionOutcome::Kind;

constexpr std::uint32_t GUNNER = 40;
constexpr std::uint32_t TARGET = 41;
// Birth seeds: the choice draw makes the gunner acquiring (class 7) or aimless (class 5).
constexpr std::uint32_t ACQUIRING_SEED = 0x43882AD6;
constexpr std::uint32_t AIMLESS_SEED = 0x6328849D;

// A store with one published gunner (seeded so that it is born acquiring,
// unless asked otherwise) and, when asked, a target beside it.
struct Type13World {
  entity::EntityManager store;
  world_fx::WorldFx fx{};

  explicit Type13World(std::uint32_t seed = ACQUIRING_SEED) {
    store.type_metadata = entity::test_world::authored_types(14, {{TYPE13, testkit::type13_collision_type()}});
    Entity e = testkit::published_opening_type13(GUNNER, store.type_metadata[TYPE13], seed);
    store.append_live_entity(std::move(e));
  }

  Entity& gunner() { return *store.find_entity(GUNNER); }

  // The craft the gunner pursues, 0x300 raw units east of it.
  void add_target() {
    Entity target;
    target.id = TARGET;
    target.entity_type = 46;
    target.state_flags = {0x1, 0xFFFFFFFFu};
    target.set_position_raw(0xB600 | std::uint64_t{0x0200} << 16 | std::uint64_t{0x2800} << 32);
    store.append_live_entity(std::move(target));
  }

  // Turns the acquiring gunner into a pursuer of `TARGET`, its aim task aged
  // `aim_ms`, as the search's hand-off publishes a pursuit (auxiliary word 0).
  void pursue(std::uint32_t aim_ms) {
    Entity& e = gunner();
    auto& tasks = e.actor_tasks;
    AimAndFireTaskState aim{};
    aim.private_state.mover_prefix.tracked_entity_handle = TARGET;
    aim.elapsed_ms = aim_ms;
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(aim));
    tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    ChaseTargetTaskState chase{};
    chase.private_state.tracked_entity_handle = TARGET;
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
    const auto* program = entity_behavior::behavior_program(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET);
    const auto* style = entity_behavior::audited_behavior_style(program->class_id, 1);
    auto context = entity_behavior::BehaviorContextRuntime::named_audited(
        *program, 1, ecs::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known({}),
        ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(TARGET),
        ecs::RetailRuntimeValue<std::uint32_t>::known(0), *style);
    e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  }
};

std::uint32_t aim_elapsed(const Entity& e) {
  const auto* state = e.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary);
  return state->get_if<ActorTaskRuntimeFamily::AimAndFire>()->elapsed_ms;
}

// Adoption: the graph each published gunner holds, and each broken one
// refused with the gunner's id; the world owner's adoption refuses the same
// gunners (error 1), an id no entity has (error 0), and a gunner whose
// handle's lease is not the store's current one.
TEST(Type13Adoption, EachBrokenGunnerIsRefusedWithItsId) {
  struct Case {
    const char* name;
    std::function<void(Type13World&)> change;
    std::optional<Type13PublishedGraph> graph;  // none: refused
    std::uint32_t id = GUNNER;                  // the id the world owner is asked for
    bool stale_lease = false;                   // the world owner refuses a gunner the graph takes
  };
  const auto enter = [](ActorTaskSlot slot) {
    return [slot](Type13World& w) {
      w.pursue(0);
      auto& tasks = w.gunner().actor_tasks;
      const auto task = *tasks.task_in_slot(slot);
      ASSERT_TRUE(tasks.begin_exact_visit_with(slot, task, [](auto&) {}));
    };
  };
  const Case cases[] = {
      {"acquiring", [](Type13World&) {}, Type13PublishedGraph::B6c0},
      {"pursuing", [](Type13World& w) { w.pursue(0); }, Type13PublishedGraph::Class7Pursuing},
      {"a handle naming another gunner",
       [](Type13World& w) { w.gunner().intro2_type13->allocation = Type13AllocationHandle{1, GUNNER + 1}; },
       std::nullopt},
      {"an authored index other than 0", [](Type13World& w) { w.gunner().authored_spawn_index = 1; }, std::nullopt},
      {"a model of another type", [](Type13World& w) { w.gunner().active_model = 290; }, std::nullopt},
      {"an acquirer with an aim task",
       [](Type13World& w) {
         w.gunner().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(AimAndFireTaskState{}));
       },
       std::nullopt},
      {"a pursuer whose chase is in its callback", enter(ActorTaskSlot::Primary), std::nullopt},
      {"a pursuer whose aim is in its callback", enter(ActorTaskSlot::Tertiary), std::nullopt},
      {"no flight runtime", [](Type13World& w) { w.gunner().intro2_type13->sub_g.reset(); }, std::nullopt},
      {"an id no entity has", [](Type13World&) {}, Type13PublishedGraph::B6c0, GUNNER + 9},
      {"a handle under an older lease",
       [](Type13World& w) {
         w.gunner().intro2_type13->allocation = Type13AllocationHandle{w.store.actor_lease(GUNNER) + (1ull << 32), GUNNER};
       },
       Type13PublishedGraph::B6c0, GUNNER, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w;
    c.change(w);
    const auto owner = adopt_published(w.gunner());
    if (c.graph) {
      ASSERT_TRUE(owner);
      EXPECT_EQ(owner->graph, *c.graph);
      EXPECT_EQ(owner->state, Intro2Type13SchedulerState::Published);
    } else {
      ASSERT_FALSE(owner);
      EXPECT_EQ(owner.error(), (Type13AdoptionError{1, GUNNER}));
    }
    const auto world = adopt_entity(w.store, c.id);
    if (c.graph && !c.stale_lease && c.id == GUNNER) {
      ASSERT_TRUE(world);
      EXPECT_FALSE(world->pending_visit);
      EXPECT_EQ(world->frame_token, w.store.actor_lease(GUNNER));
      ASSERT_TRUE(world->scheduler);
      EXPECT_EQ(world->scheduler->graph, *c.graph);
    } else {
      ASSERT_FALSE(world);
      EXPECT_EQ(world.error().code, c.id == GUNNER ? 1u : 0u);
      EXPECT_EQ(world.error().entity_id, c.id);
    }
  }
}

// The identity check every path runs before it acts on a gunner: the
// gunner's authored spawn index, 8 for an entity that is not a gunner of this
// family, 9 for one that carries another model. Identity comes first.
TEST(Type13Adoption, TheIdentityCheckAnswersItsFailureCodes) {
  using F = Type13AuthenticationFailure;
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    std::expected<std::uint64_t, F> answer;
  };
  const Case cases[] = {
      {"the opening world's gunner", [](Entity&) {}, 0},
      {"a hive-born gunner under its own handle",
       [](Entity& e) {
         e.intro2_type13->allocation = Type13AllocationHandle{7, GUNNER};
         e.authored_spawn_index = 5;
       },
       5},
      {"not live", [](Entity& e) { e.live = 0; }, std::unexpected(F::NotAType13Actor)},
      {"another type", [](Entity& e) { e.entity_type = 12; }, std::unexpected(F::NotAType13Actor)},
      {"never published as a gunner", [](Entity& e) { e.intro2_type13.reset(); }, std::unexpected(F::NotAType13Actor)},
      {"a handle naming another entity",
       [](Entity& e) { e.intro2_type13->allocation = Type13AllocationHandle{7, GUNNER + 1}; },
       std::unexpected(F::NotAType13Actor)},
      {"no handle and an authored index other than 0", [](Entity& e) { e.authored_spawn_index = 1; },
       std::unexpected(F::NotAType13Actor)},
      {"a model slot of another type", [](Entity& e) { e.model_slots[2] = 290; }, std::unexpected(F::UnexpectedModel)},
      {"an active model of another type", [](Entity& e) { e.active_model = 290; }, std::unexpected(F::UnexpectedModel)},
      {"another type carrying another model",
       [](Entity& e) {
         e.entity_type = 12;
         e.active_model = 290;
       },
       std::unexpected(F::NotAType13Actor)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w;
    c.change(w.gunner());
    EXPECT_EQ(authenticate_intro2_type13(w.gunner()), c.answer);
  }
}

// The graph checks' answers: the pursuing graph 2 accepted, 1 rejected, 0 not
// type 13; the B6C0 graph 3 accepted, 2 rejected, 1 not type 13; the B6C0
// tasks 3 accepted, 2 rejected; the aimless tasks 2 accepted, 1 rejected.
TEST(Type13Adoption, TheGraphChecksAnswerTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(Type13World&)> change;
    std::uint32_t pursuing, b6c0_graph, b6c0_tasks;
    std::uint32_t aimless_tasks = 1;
    std::uint32_t seed = ACQUIRING_SEED;
  };
  const auto retarget_lifetime = [](std::uint32_t ms) {
    return [ms](Type13World& w) {
      auto& tasks = w.gunner().actor_tasks;
      tasks.state_mut(*tasks.task_in_slot(ActorTaskSlot::Primary))
          ->get_if<ActorTaskRuntimeFamily::SharedRetarget>()
          ->lifetime_ms = ms;
    };
  };
  const Case cases[] = {
      {"acquiring", [](Type13World&) {}, 1, 3, 3},
      {"pursuing", [](Type13World& w) { w.pursue(0); }, 2, 2, 2},
      {"another type", [](Type13World& w) { w.gunner().entity_type = 12; }, 0, 1, 3},
      {"aimless", [](Type13World&) {}, 1, 2, 2, 2, AIMLESS_SEED},
      {"aimless with an acquirer's retarget", retarget_lifetime(ACQUIRING_LIFETIME_MS), 1, 2, 2, 1, AIMLESS_SEED},
      // The acquiring tasks with an aimless retarget are neither graph's.
      {"acquiring with an aimless retarget", retarget_lifetime(AIMLESS_LIFETIME_MS), 1, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w(c.seed);
    c.change(w);
    EXPECT_EQ(authenticate_published_type13_class7_pursuing_graph(w.gunner()), c.pursuing);
    EXPECT_EQ(authenticate_published_type13_class7_b6c0_graph(w.gunner()), c.b6c0_graph);
    EXPECT_EQ(authenticate_published_type13_class7_b6c0_tasks(w.gunner()), c.b6c0_tasks);
    EXPECT_EQ(authenticate_published_type13_class5_aimless_tasks(w.gunner()), c.aimless_tasks);
  }
}

// The aim task's clock takes the frame's whole milliseconds and ends the task
// once it passes 5,000 ms.
TEST(Type13Aim, TheAimTaskAgesByWholeMillisecondsAndEndsPast5000) {
  struct Case {
    std::uint32_t before_ms;
    std::uint32_t step_us;
    std::uint32_t after_ms;
    Resolution resolution;
  };
  const Case cases[] = {
      {4000, 999, 4000, Resolution::Continue},
      {4980, 20000, 5000, Resolution::Continue},
      {4981, 20000, 5001, Resolution::LifetimeExpired},
  };
  for (const Case& c : cases) {
    Type13World w;
    w.pursue(c.before_ms);
    ASSERT_TRUE(pursuing_graph_holds(w.gunner()));
    qel_formats::world_random::WorldRandom random{3};
    const Type13AimTickOutcome o =
        tick_intro2_type13_aim(1, w.store, &w.fx, GUNNER, c.step_us, &w.store.type_metadata[TYPE13], random);
    ASSERT_EQ(o.block, AIM_RAN) << c.before_ms;
    EXPECT_EQ(aim_elapsed(w.gunner()), c.after_ms);
    EXPECT_EQ(o.resolution, c.resolution) << c.before_ms;
    EXPECT_EQ(random.state, 3u) << "ageing draws nothing";
  }
}

// The aim's refusals, before its visit and in it, each from one changed fact.
TEST(Type13Aim, EachBlockHasItsCode) {
  struct Case {
    const char* name;
    std::function<void(Type13World&)> change;
    std::uint8_t mode;
    std::uint8_t code;
    std::uint32_t shooter = GUNNER;
  };
  const Case cases[] = {
      {"no such gunner", [](Type13World&) {}, 0, 2, 99},
      {"not pursuing", [](Type13World& w) { w.gunner().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary); }, 0, 3, GUNNER},
      {"a model of another type", [](Type13World& w) { w.gunner().model_slots[1] = 290; }, 0, 3, GUNNER},
      {"a descriptor of another sound",
       [](Type13World& w) {
         auto* d = w.store.type_metadata[TYPE13].projectile_emitter.known_value();
         (*d)->words[4] = 76 | 26 << 16;
       },
       0, 6, GUNNER},
      {"a runtime of another shape",
       [](Type13World& w) {
         Type13AimRuntime r;
         r.descriptor = type13_emitter().words;
         r.reserved[1] = 1;
         w.gunner().intro2_type13->aim = r;
       },
       0, 8, GUNNER},
      {"a target whose dying bit is not known",
       [](Type13World& w) {
         w.add_target();
         w.store.find_entity(TARGET)->state_flags = {0x1, 0x1};
       },
       0, 5, GUNNER},
      {"an aim task already inside its callback",
       [](Type13World& w) {
         auto& tasks = w.gunner().actor_tasks;
         const auto aim = *tasks.task_in_slot(ActorTaskSlot::Tertiary);
         ASSERT_TRUE(tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, aim, [](auto&) {}));
       },
       0, 4, GUNNER},
  };
  for (const Case& c : cases) {
    Type13World w;
    w.pursue(0);
    c.change(w);
    qel_formats::world_random::WorldRandom random{3};
    const Type13AimTickOutcome o =
        tick_intro2_type13_aim(c.mode, w.store, &w.fx, c.shooter, 20000, &w.store.type_metadata[TYPE13], random);
    EXPECT_EQ(o.block, c.code) << c.name;
  }
}

// The blocks inside the aim's callback. A frame's first question comes after
// its cadence draw lets a shot through (seed 16 does); a shooter without its
// body basis cannot weigh its aim, and a target too fast to lead breaks the
// launch. What no world leads to is planted: the runtime taken away, a
// foreign lease, an answer to another question, the task retired in its visit,
// a question about an entity that is neither shooter nor target.
TEST(Type13Aim, EachBlockInsideTheCallbackHasItsCode) {
  constexpr std::uint32_t SHOOTS = 16;  // its cadence draw gives a shot this frame
  struct Case {
    const char* name;
    std::function<void(Type13World&)> change;
    Type13AimFaults faults;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"a question about a stranger", [](Type13World&) {}, {.stray_question = true}, 15},
      {"the runtime taken away", [](Type13World&) {}, {.runtime_taken = true}, 7},
      {"no body basis", [](Type13World& w) { w.gunner().body_basis.reset(); }, {}, 9},
      {"a question under another lease", [](Type13World&) {}, {.foreign_lease = true}, 10},
      {"an answer to another question", [](Type13World&) {}, {.answer_refused = true}, 12},
      {"a target too fast to lead",
       [](Type13World& w) { entity::set_velocity_raw(*w.store.find_entity(TARGET), {32767, 32767, 32767}); },
       {},
       14},
      {"the task retired in its visit", [](Type13World&) {}, {.task_retired = true}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w;
    w.add_target();
    w.pursue(0);
    c.change(w);
    qel_formats::world_random::WorldRandom random{SHOOTS};
    const Type13AimTickOutcome o =
        tick_intro2_type13_aim(0, w.store, &w.fx, GUNNER, 20000, &w.store.type_metadata[TYPE13], random, c.faults);
    EXPECT_EQ(o.block, c.code);
    // The task's visit is over whatever the callback met.
    if (const auto aim = w.gunner().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
      EXPECT_FALSE(w.gunner().actor_tasks.wrappers().find(*aim)->flags.in_callback);
    }
  }
  // Unplanted, the same frame aims and shoots.
  Type13World w;
  w.add_target();
  w.pursue(0);
  qel_formats::world_random::WorldRandom random{SHOOTS};
  const Type13AimTickOutcome o =
      tick_intro2_type13_aim(0, w.store, &w.fx, GUNNER, 20000, &w.store.type_metadata[TYPE13], random);
  EXPECT_EQ(o.block, AIM_RAN);
  EXPECT_EQ(o.shots_appended, 1u);
}

// A request of another speed is dropped and nothing is made of it.
TEST(Type13ShotDrain, AMalformedRequestIsDroppedAndNothingIsEmitted) {
  Type13World w;
  w.pursue(0);
  Type13AimRuntime r;
  r.descriptor = type13_emitter().words;
  shot_request::GenericEmitterAppendRequest shot;
  shot.speed = 3000;
  shot.source_id = shot.owner_id = GUNNER;
  shot.method = 10;
  shot.direction = {0, 0, 0x7FFFFFFF};
  r.shot_requests = {shot};
  w.gunner().intro2_type13->aim = r;
  const std::size_t before = w.fx.pool.live_count;
  intro2_projectiles::DrainContext context;
  context.verbose = true;
  testing::internal::CaptureStderr();
  const auto drained = drain_type13_shots(w.store, w.fx, context, GUNNER);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Playing entity 40: dropped shot request 0: MalformedTransientRequest(0)\n");
  ASSERT_TRUE(drained);
  EXPECT_EQ(*drained, 0u);
  EXPECT_EQ(w.fx.pool.live_count, before);
  EXPECT_TRUE(w.gunner().intro2_type13->aim->shot_requests.empty()) << "a dropped request does not wait";
  EXPECT_EQ(debug_text(Type13ShotDrainError{Type13ShotDrainCode::MalformedTransientRequest, 0}),
            "MalformedTransientRequest(0)");
}

// A retarget whose counter equals its lifetime goes on; past it, the C690
// transition runs on the next tick.
TEST(Type13Tick, ARetargetEndsOnlyPastItsLifetime) {
  Type13World w;
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  Entity& e = w.gunner();
  const auto primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  e.actor_tasks.state_mut(primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>()->elapsed_ms = 480;
  auto owner = adopt_published(e);
  ASSERT_TRUE(owner);
  ASSERT_EQ(owner->graph, Type13PublishedGraph::B6c0);
  const Type13TickFrame frame{20000, 0};
  const Type13TickInputs inputs{&w.fx, &terrain, &frame};
  qel_formats::world_random::WorldRandom random{5};
  const auto first = tick_intro2_type13_scheduler_owner_with_random(w.store, *owner, inputs, random);
  ASSERT_EQ(first.outcome.kind, SKind::B6c0Visit) << debug_name(first.outcome.kind);
  const auto* retarget =
      w.gunner().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(retarget, nullptr);
  EXPECT_EQ(retarget->elapsed_ms, 500u);
  ASSERT_TRUE(first.owner);
  const auto second = tick_intro2_type13_scheduler_owner_with_random(w.store, *first.owner, inputs, random);
  EXPECT_EQ(second.outcome.kind, SKind::C690Transition) << debug_name(second.outcome.kind);
  EXPECT_TRUE(second.outcome.published_class);
}

// The stops of an acquiring gunner's traversal, each from one changed fact:
// what the outcome says and how the owner is left (none: dropped).
TEST(Type13Tick, EachStopOfAnAcquiringVisitHasItsOutcome) {
  using State = Intro2Type13SchedulerState;
  struct Case {
    const char* name;
    std::function<void(Type13World&, Intro2Type13SchedulerOwner&)> change;
    SKind kind;
    std::uint32_t reason;
    std::optional<State> state;
    std::string block_text = {};
    std::uint32_t seed = ACQUIRING_SEED;
    bool suppressed = false;
  };
  // The retarget at the end of its lifetime: this frame's 20 ms take it past.
  const auto expire = [](Type13World& w) {
    Entity& e = w.gunner();
    const auto primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    auto* retarget = e.actor_tasks.state_mut(primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
    retarget->elapsed_ms = retarget->lifetime_ms;
  };
  const Case cases[] = {
      {"bit 4 in its state word",
       [](Type13World& w, Intro2Type13SchedulerOwner&) {
         w.gunner().effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(0x21098);
       },
       SKind::PostTaskBasisBlocked, 3, State::Published},
      {"no such gunner", [](Type13World&, Intro2Type13SchedulerOwner& o) { o.entity_id = 99; }, SKind::Dropped, 0,
       std::nullopt},
      {"no longer a gunner", [](Type13World& w, Intro2Type13SchedulerOwner&) { w.gunner().active_model = 290; },
       SKind::Dropped, 1, std::nullopt},
      {"no flight runtime", [](Type13World& w, Intro2Type13SchedulerOwner&) { w.gunner().intro2_type13->sub_g.reset(); },
       SKind::Dropped, 2, std::nullopt},
      {"a mover without its type record",
       [](Type13World& w, Intro2Type13SchedulerOwner&) { w.store.type_metadata.resize(TYPE13); },
       SKind::CallbackFailure, 0, State::CallbackFailureParked},
      {"a retarget ending with its hold flag unknown",
       [&](Type13World& w, Intro2Type13SchedulerOwner&) {
         expire(w);
         w.gunner().state_flags.known_mask &= ~0x1000u;
         w.gunner().state_flags.value &= w.gunner().state_flags.known_mask;
       },
       SKind::C690Blocked, 0, State::FinishBeforePlan, "Plan(StateFlagsUnresolved)"},
      // Planned, but its publication finds the common axis unresolved: the
      // owner waits with its plan, to publish it without drawing again.
      {"a retarget ending with its common axis unresolved",
       [&](Type13World& w, Intro2Type13SchedulerOwner&) {
         expire(w);
         w.gunner().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::unresolved();
       },
       SKind::C690Blocked, 0, State::FinishAtPublication, "Publication(ActorCommonAxisDescriptorUnresolved)"},
      // A target found whose pursuit cannot be published: the gunner searches on.
      {"a target found, the aim sound of its type record not known",
       [](Type13World& w, Intro2Type13SchedulerOwner&) {
         w.add_target();
         w.store.find_entity(TARGET)->capability_flags = 0x1;  // a kind the search wants
         w.store.note_capability_written(TARGET);
         w.store.type_metadata[TYPE13].target_acquisition.aim_sound_id = ecs::RetailOptional<std::uint16_t>::unresolved();
       },
       SKind::PrimaryBlocked, 0, State::Published, "Acquisition"},
      {"an aimless visit", [](Type13World&, Intro2Type13SchedulerOwner&) {}, SKind::Class5AimlessVisit, 0,
       State::Published, "", AIMLESS_SEED},
      // Held by state flag 0x1000: the transition publishes nothing and the
      // gunner keeps its graph (below).
      {"an aimless retarget ending while held",
       [&](Type13World& w, Intro2Type13SchedulerOwner&) {
         expire(w);
         w.gunner().state_flags.value |= 0x1000;
       },
       SKind::C690Transition, 0, State::Published, "", AIMLESS_SEED, true},
      {"a waiting transition without its type record",
       [&](Type13World& w, Intro2Type13SchedulerOwner& o) {
         const Entity& e = w.gunner();
         Type13PendingC690 pending;
         pending.primary_task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
         pending.graph = Type13PublishedGraph::B6c0;
         const auto* retarget =
             e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
         pending.retarget_elapsed_ms = retarget->elapsed_ms;
         pending.retarget_lifetime_ms = retarget->lifetime_ms;
         o.state = State::FinishBeforePlan;
         o.pending = pending;
         w.store.type_metadata.resize(TYPE13);
       },
       SKind::C690Blocked, 0, State::FinishBeforePlan, "MetadataUnavailable"},
  };
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w(c.seed);
    auto owner = adopt_published(w.gunner());
    ASSERT_TRUE(owner);
    ASSERT_EQ(owner->graph, c.seed == AIMLESS_SEED ? Type13PublishedGraph::Class5Aimless : Type13PublishedGraph::B6c0);
    c.change(w, *owner);
    const Type13TickFrame frame{20000, 0};
    const Type13TickInputs inputs{&w.fx, &terrain, &frame};
    qel_formats::world_random::WorldRandom random{5};
    const auto r = tick_intro2_type13_scheduler_owner_with_random(w.store, *owner, inputs, random);
    EXPECT_EQ(r.outcome.kind, c.kind) << debug_name(r.outcome.kind);
    EXPECT_EQ(r.outcome.reason, c.reason);
    EXPECT_EQ(r.outcome.block_text, c.block_text);
    ASSERT_EQ(r.owner.has_value(), c.state.has_value());
    if (c.state) {
      EXPECT_EQ(r.owner->state, *c.state);
    }
    EXPECT_EQ(r.outcome.c690_suppressed, c.suppressed);
    if (c.suppressed) {
      EXPECT_FALSE(r.outcome.published_class);
      ASSERT_TRUE(r.owner);
      EXPECT_EQ(r.owner->graph, owner->graph);
    }
  }
}

// The common mover's blocks, each from one changed fact of the gunner, its
// type record or the frame: the checks before the frame machine starts, then
// the steering's needs when the machine asks for it (the body basis and the
// landscape), and the flight runtime. The frame as published moves.
TEST(Type13Mover, EachBlockHasItsCode) {
  using Payloads = ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>;
  struct Case {
    const char* name;
    std::function<void(Entity&, ecs::EntityTypeRuntimeMetadata&, Type13MoverInput&)> change;
    std::optional<Type13CommonMoverBlock> block;  // none: the frame moves
  };
  const auto payloads = [](const std::function<void(ecs::CommonMoverGklPayloads&)>& edit) {
    return [edit](Entity&, ecs::EntityTypeRuntimeMetadata& m, Type13MoverInput&) {
      ecs::CommonMoverGklPayloads p = *m.gkl_payloads.known_value();
      edit(p);
      m.gkl_payloads = Payloads::known(p);
    };
  };
  const Case cases[] = {
      {"the frame as published", [](Entity&, ecs::EntityTypeRuntimeMetadata&, Type13MoverInput&) {}, std::nullopt},
      {"no type record", [](Entity&, ecs::EntityTypeRuntimeMetadata&, Type13MoverInput& in) { in.metadata = nullptr; },
       Type13CommonMoverBlock{1, 0}},
      {"another type", [](Entity& e, ecs::EntityTypeRuntimeMetadata&, Type13MoverInput&) { e.entity_type = 12; },
       Type13CommonMoverBlock{0, 0}},
      {"an unresolved topology",
       [](Entity&, ecs::EntityTypeRuntimeMetadata& m, Type13MoverInput&) {
         m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::unresolved();
       },
       Type13CommonMoverBlock{0, 1}},
      {"a component more",
       [](Entity&, ecs::EntityTypeRuntimeMetadata& m, Type13MoverInput&) {
         ecs::CommonMoverComponentTopology t = *m.topology.known_value();
         t.sub_a = true;
         m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(t);
       },
       Type13CommonMoverBlock{0, 2}},
      {"no steering record",
       [](Entity&, ecs::EntityTypeRuntimeMetadata& m, Type13MoverInput&) {
         m.steering = ecs::RetailOptional<ecs::SubDSteeringDescriptor>::known(std::nullopt);
       },
       Type13CommonMoverBlock{2, 0}},
      {"steering that pitches",
       [](Entity&, ecs::EntityTypeRuntimeMetadata& m, Type13MoverInput&) {
         ecs::SubDSteeringDescriptor d = type13_steering();
         d.enable_pitch_steering_raw = 1;
         m.steering = ecs::RetailOptional<ecs::SubDSteeringDescriptor>::known(d);
       },
       Type13CommonMoverBlock{3, 0}},
      {"unresolved mover records",
       [](Entity&, ecs::EntityTypeRuntimeMetadata& m, Type13MoverInput&) { m.gkl_payloads = Payloads::unresolved(); },
       Type13CommonMoverBlock{0, 3}},
      {"another lean record", payloads([](ecs::CommonMoverGklPayloads& p) { p.sub_k = 10 | 11 << 8; }),
       Type13CommonMoverBlock{0, 4}},
      {"no flight runtime",
       [](Entity& e, ecs::EntityTypeRuntimeMetadata&, Type13MoverInput&) { e.intro2_type13->sub_g.reset(); },
       Type13CommonMoverBlock{8, 0}},
      {"no body basis", [](Entity& e, ecs::EntityTypeRuntimeMetadata&, Type13MoverInput&) { e.body_basis.reset(); },
       Type13CommonMoverBlock{6, 0}},
      {"no landscape", [](Entity&, ecs::EntityTypeRuntimeMetadata&, Type13MoverInput& in) { in.terrain = nullptr; },
       Type13CommonMoverBlock{3, 0}},
  };
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w;
    Entity& e = w.gunner();
    ecs::EntityTypeRuntimeMetadata metadata = w.store.type_metadata[TYPE13];
    Type13MoverInput input{&terrain, &metadata, 20000};
    c.change(e, metadata, input);
    auto target = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)
                      ->get_if<ActorTaskRuntimeFamily::SharedRetarget>()
                      ->private_state;
    qel_formats::world_random::WorldRandom random{5};
    const auto moved = evaluate_type13_common_mover(e, input, target, {}, random);
    if (c.block) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), *c.block) << int{moved.error().code} << "/" << moved.error().detail;
    } else {
      EXPECT_TRUE(moved) << int{moved.error().code} << "/" << moved.error().detail;
    }
  }
}

// The acquiring gunner's search: refused, before it draws or changes
// anything, for an id no entity has (0), an entity of another type (1) and a
// gunner that does not hold its acquiring graph (2); otherwise it searches,
// keeps its graph when it finds nothing and pursues the target it finds.
TEST(Type13Tick, TheSearchRunsOnlyForAnAcquiringGunner) {
  using AK = search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind;
  struct Case {
    const char* name;
    std::function<void(Type13World&)> change;
    std::uint32_t id = GUNNER;
    std::optional<Type13AcquisitionRejection> rejection = {};
    bool found = false;
  };
  const Case cases[] = {
      {"an id no entity has", [](Type13World&) {}, GUNNER + 9, Type13AcquisitionRejection{0, 0}},
      {"another type", [](Type13World& w) { w.gunner().entity_type = 12; }, GUNNER, Type13AcquisitionRejection{1, 12}},
      {"a pursuer",
       [](Type13World& w) {
         w.pursue(0);
         w.add_target();
       },
       GUNNER, Type13AcquisitionRejection{2, TYPE13}},
      {"an acquirer alone", [](Type13World&) {}},
      {"an acquirer beside its target",
       [](Type13World& w) {
         w.add_target();
         w.store.find_entity(TARGET)->capability_flags = 0x1;  // a kind the search wants
         w.store.note_capability_written(TARGET);
       },
       GUNNER, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w;
    c.change(w);
    const Entity before = w.gunner();
    const std::uint32_t seed = w.fx.random.state;
    const auto acquired = apply_type13_published_class7_acquisition_live(w.store, c.id, w.fx);
    if (c.rejection) {
      ASSERT_FALSE(acquired);
      EXPECT_EQ(acquired.error(), *c.rejection);
      EXPECT_TRUE(w.gunner() == before);
      EXPECT_EQ(w.fx.random.state, seed);
      continue;
    }
    ASSERT_TRUE(acquired);
    EXPECT_EQ(acquired->kind, AK::Applied);
    EXPECT_EQ(acquired->result.kind == search_attack::TargetAcquisitionCallbackResult::Kind::TaggedTargetAccepted,
              c.found);
    EXPECT_EQ(current_graph(w.gunner()), c.found ? Type13PublishedGraph::Class7Pursuing : Type13PublishedGraph::B6c0);
    if (c.found) {
      EXPECT_EQ(context_target(w.gunner()), TARGET);
    }
  }
}

// A step of 999 µs is under a whole millisecond: neither the retarget's nor
// the chase's counter moves, and neither ends.
TEST(Type13Tick, AStepUnderAMillisecondAddsNothingToTheTaskClocks) {
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  const Type13TickFrame frame{999, 0};
  {
    Type13World w;
    Entity& e = w.gunner();
    const auto primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    e.actor_tasks.state_mut(primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>()->elapsed_ms = 500;
    auto owner = adopt_published(e);
    ASSERT_TRUE(owner);
    const Type13TickInputs inputs{&w.fx, &terrain, &frame};
    qel_formats::world_random::WorldRandom random{5};
    const auto r = tick_intro2_type13_scheduler_owner_with_random(w.store, *owner, inputs, random);
    EXPECT_EQ(r.outcome.kind, SKind::B6c0Visit) << debug_name(r.outcome.kind);
    const auto* retarget =
        w.gunner().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
    ASSERT_NE(retarget, nullptr);
    EXPECT_EQ(retarget->elapsed_ms, 500u);
  }
  {
    Type13World w;
    w.pursue(0);
    w.add_target();
    Entity& e = w.gunner();
    const auto primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    e.actor_tasks.state_mut(primary)->get_if<ActorTaskRuntimeFamily::ChaseTarget>()->lifetime.elapsed_ms = 5000;
    auto owner = adopt_published(e);
    ASSERT_TRUE(owner);
    const Type13TickInputs inputs{&w.fx, &terrain, &frame};
    qel_formats::world_random::WorldRandom random{5};
    const auto r = tick_intro2_type13_scheduler_owner_with_random(w.store, *owner, inputs, random);
    EXPECT_EQ(r.outcome.kind, SKind::PursuingVisit) << debug_name(r.outcome.kind);
    EXPECT_EQ(r.outcome.c690_reason, C690_NONE);
    const auto* chase =
        w.gunner().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ChaseTarget>();
    ASSERT_NE(chase, nullptr);
    EXPECT_EQ(chase->lifetime.elapsed_ms, 5000u);
    EXPECT_EQ(aim_elapsed(w.gunner()), 0u);
  }
}

// A chase whose counter reaches exactly 5,000 ms still aims; one that passes
// it makes the pursuer's C690 transition without aiming.
TEST(Type13Tick, AChaseAimsAt5000AndEndsPastIt) {
  struct Case {
    std::uint32_t before_ms;
    bool aims;
    std::uint32_t reason;
  };
  const Case cases[] = {{4980, true, C690_NONE}, {4981, false, C690_CHASE_LIFETIME}};
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  for (const Case& c : cases) {
    Type13World w;
    w.pursue(0);
    w.add_target();
    Entity& e = w.gunner();
    const auto primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    e.actor_tasks.state_mut(primary)->get_if<ActorTaskRuntimeFamily::ChaseTarget>()->lifetime.elapsed_ms = c.before_ms;
    auto owner = adopt_published(e);
    ASSERT_TRUE(owner);
    ASSERT_EQ(owner->graph, Type13PublishedGraph::Class7Pursuing);
    const Type13TickFrame frame{20000, 0};
    const Type13TickInputs inputs{&w.fx, &terrain, &frame};
    qel_formats::world_random::WorldRandom random{5};
    const auto r = tick_intro2_type13_scheduler_owner_with_random(w.store, *owner, inputs, random);
    // The chase's own transition comes before its aim: the aim that may run
    // after it is the new acquirer's, in the same pass.
    if (c.aims) {
      EXPECT_EQ(r.outcome.kind, SKind::PursuingVisit) << debug_name(r.outcome.kind);
      ASSERT_TRUE(r.outcome.aim);
      EXPECT_TRUE(r.outcome.aim->ran()) << int{r.outcome.aim->block};
    }
    EXPECT_EQ(r.outcome.c690_reason, c.reason) << c.before_ms;
  }
}

// Each transition of a pursuer is reported by the task that ended: the
// chase's in its +00 field, the aim's in +04 for a target that is gone and in
// +00 when its time ran out. A held pursuer (state flag 0x1000) whose chase
// lost its target transitions nowhere, still aims, and its aim's transition
// is held too; its aim's time also run out, the +00 field records that. A
// pursuer whose hold flag is not known cannot plan its transition: it records
// none and its owner waits to plan it again.
TEST(Type13Tick, APursuersTransitionsAreRecordedByTheTaskThatEnded) {
  using Attempt = std::optional<Intro2Type13PursuingC690Attempt>;
  struct Case {
    const char* name;
    bool held;
    bool target;
    std::uint32_t chase_ms;
    std::uint32_t aim_ms;
    std::optional<std::uint32_t> chase_reason, aim04_reason, aim00_reason;
    bool hold_unknown = false;
    SKind kind = SKind::PursuingVisit;
  };
  const Case cases[] = {
      {"its chase ran out", false, true, 4981, 0, C690_CHASE_LIFETIME, {}, {}},
      {"its aim ran out", false, true, 0, 4990, {}, {}, C690_AIM_LIFETIME},
      {"held, its target gone", true, false, 0, 0, C690_CHASE_TAGGED, C690_AIM_TAGGED, {}},
      {"held, its target gone and its aim due", true, false, 0, 4990, C690_CHASE_TAGGED, C690_AIM_TAGGED,
       C690_AIM_LIFETIME},
      {"its chase ran out, its hold flag unknown", false, true, 4981, 0, {}, {}, {}, true, SKind::PursuingC690Blocked},
  };
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w;
    w.pursue(c.aim_ms);
    if (c.target) w.add_target();
    Entity& e = w.gunner();
    if (c.held) e.state_flags.value |= 0x1000;
    if (c.hold_unknown) {
      e.state_flags.known_mask &= ~0x1000u;
      e.state_flags.value &= e.state_flags.known_mask;
    }
    const auto chase = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto aim = *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
    e.actor_tasks.state_mut(chase)->get_if<ActorTaskRuntimeFamily::ChaseTarget>()->lifetime.elapsed_ms = c.chase_ms;
    auto owner = adopt_published(e);
    ASSERT_TRUE(owner);
    const Type13TickFrame frame{20000, 0};
    const Type13TickInputs inputs{&w.fx, &terrain, &frame};
    qel_formats::world_random::WorldRandom random{5};
    const auto r = tick_intro2_type13_scheduler_owner_with_random(w.store, *owner, inputs, random);
    EXPECT_EQ(r.outcome.kind, c.kind) << debug_name(r.outcome.kind) << " " << r.outcome.block_text << " reason " << r.outcome.reason << " class " << r.outcome.published_class.value_or(0) << " attempts " << r.outcome.c690_attempts
        << " aim " << (r.outcome.aim ? int{r.outcome.aim->block} : -1) << "/"
        << (r.outcome.aim ? int(r.outcome.aim->resolution) : -1);
    const auto check = [&](const char* field, const Attempt& got, std::optional<std::uint32_t> reason,
                           ActorTaskSlot slot, actor_task_owner::ActorTaskId task) {
      SCOPED_TRACE(field);
      ASSERT_EQ(got.has_value(), reason.has_value());
      if (!got) return;
      EXPECT_EQ(got->request.reason, *reason);
      EXPECT_EQ(got->request.source, (actor_task_owner::ActorTaskVisit{slot, task}));
      EXPECT_EQ(got->suppressed, c.held);
      if (!c.held) {
        EXPECT_NE(got->published_class, 0u);
      }
    };
    check("post_chase_plus00_c690", r.outcome.post_chase_plus00_c690, c.chase_reason, ActorTaskSlot::Primary, chase);
    check("post_aim_plus04_c690", r.outcome.post_aim_plus04_c690, c.aim04_reason, ActorTaskSlot::Tertiary, aim);
    check("post_aim_plus00_c690", r.outcome.post_aim_plus00_c690, c.aim00_reason, ActorTaskSlot::Tertiary, aim);
    if (c.held) {
      ASSERT_TRUE(r.owner);
      EXPECT_EQ(r.owner->graph, Type13PublishedGraph::Class7Pursuing) << "a held pursuer keeps its graph";
    }
    if (c.kind == SKind::PursuingC690Blocked) {
      EXPECT_EQ(r.outcome.c690_reason, C690_CHASE_LIFETIME);
      EXPECT_EQ(r.outcome.block_text, "Plan(StateFlagsUnresolved)");
      ASSERT_TRUE(r.owner);
      EXPECT_EQ(r.owner->state, Intro2Type13SchedulerState::PursuingBeforePlan);
      ASSERT_TRUE(r.owner->pending);
      EXPECT_EQ(r.owner->pending->reason_tag, C690_CHASE_LIFETIME);
      EXPECT_FALSE(r.owner->pending->from_aim);
      // Its hold flag known again, the waiting owner makes the transition at
      // its next tick; had its chase task been replaced meanwhile, it would
      // let the gunner go; without its type record it waits on.
      enum class Then { Known, ChaseReplaced, RecordGone };
      for (const Then then : {Then::Known, Then::ChaseReplaced, Then::RecordGone}) {
        const bool replaced = then == Then::ChaseReplaced;
        SCOPED_TRACE(replaced ? "its chase replaced" : then == Then::RecordGone ? "its record gone" : "known again");
        Type13World again;
        again.pursue(c.aim_ms);
        again.add_target();
        Entity& g = again.gunner();
        g.state_flags = e.state_flags;
        g.actor_tasks.state_mut(*g.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
            ->get_if<ActorTaskRuntimeFamily::ChaseTarget>()
            ->lifetime.elapsed_ms = c.chase_ms;
        auto first = adopt_published(g);
        ASSERT_TRUE(first);
        qel_formats::world_random::WorldRandom draws{5};
        const auto blocked = tick_intro2_type13_scheduler_owner_with_random(again.store, *first, inputs, draws);
        ASSERT_EQ(blocked.outcome.kind, SKind::PursuingC690Blocked);
        ASSERT_TRUE(blocked.owner);
        again.gunner().state_flags.known_mask |= 0x1000;
        if (replaced) {
          ChaseTargetTaskState chase_state{};
          chase_state.private_state.tracked_entity_handle = TARGET;
          again.gunner().actor_tasks.replace_prepared_with_retirement(
              ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase_state));
        }
        if (then == Then::RecordGone) again.store.type_metadata.resize(TYPE13);
        const auto retried = tick_intro2_type13_scheduler_owner_with_random(again.store, *blocked.owner, inputs, draws);
        if (then == Then::RecordGone) {
          EXPECT_EQ(retried.outcome.kind, SKind::PursuingC690Blocked) << debug_name(retried.outcome.kind);
          EXPECT_EQ(retried.outcome.block_text, "MetadataUnavailable");
          ASSERT_TRUE(retried.owner);
          EXPECT_EQ(retried.owner->state, Intro2Type13SchedulerState::PursuingBeforePlan);
          continue;
        }
        if (replaced) {
          EXPECT_EQ(retried.outcome.kind, SKind::Dropped) << debug_name(retried.outcome.kind);
          EXPECT_EQ(retried.outcome.reason, 1u);
          EXPECT_FALSE(retried.owner);
          continue;
        }
        EXPECT_EQ(retried.outcome.kind, SKind::PursuingVisit) << debug_name(retried.outcome.kind);
        ASSERT_TRUE(retried.outcome.post_chase_plus00_c690);
        EXPECT_EQ(retried.outcome.post_chase_plus00_c690->request.reason, C690_CHASE_LIFETIME);
        EXPECT_NE(retried.outcome.post_chase_plus00_c690->published_class, 0u);
        ASSERT_TRUE(retried.owner);
        EXPECT_EQ(retried.owner->state, Intro2Type13SchedulerState::Published);
      }
    }
  }
}

// The post-task basis capture, each answer from one changed fact, with the
// state word each style masks; and the pursuing visit's blocks, which keep
// the owner as it was.
TEST(Type13Tick, TheBasisCaptureAndThePursuingVisitsBlocksHaveTheirCodes) {
  using Flags = ecs::RetailRuntimeValue<std::uint32_t>;
  const auto restyle = [](Type13World& w, std::uint32_t frame) {
    auto& context = **w.gunner().behavior_context.known_value();
    std::get<entity_behavior::BehaviorStyle>(context.active_style.style).frame_address = frame;
  };
  struct Capture {
    const char* name;
    std::function<void(Type13World&)> change;
    std::uint32_t answer;
    std::uint32_t masked;
  };
  const Capture captures[] = {
      {"its state word unresolved", [](Type13World& w) { w.gunner().effective_flags = Flags::unresolved(); }, 0, 0},
      {"no behaviour context",
       [](Type13World& w) {
         w.gunner().behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       1, 0},
      {"a style of another family", [&](Type13World& w) { restyle(w, 0x4C7978); }, 2, 0},
      {"bit 4 in its word", [](Type13World& w) { w.gunner().effective_flags = Flags::known(0x21098); }, 3, 0x18},
      {"acquiring", [](Type13World& w) { w.gunner().effective_flags = Flags::known(0x21088); }, 4, 0x8},
      {"pursuing",
       [](Type13World& w) {
         w.pursue(0);
         w.gunner().effective_flags = Flags::known(0x21088);
       },
       4, 0x21008},
      {"aimless",
       [&](Type13World& w) {
         restyle(w, AIMLESS_STYLE);
         w.gunner().effective_flags = Flags::known(0x21088);
       },
       4, 0x21088},
  };
  for (const Capture& c : captures) {
    SCOPED_TRACE(c.name);
    Type13World w;
    c.change(w);
    const Type13PostTaskBasisFrame frame = Type13PostTaskBasisFrame::capture(w.gunner());
    EXPECT_EQ(frame.answer, c.answer);
    EXPECT_EQ(frame.masked_state_word, c.masked);
  }

  // The pursuing visit's drops come before any write as well.
  struct Block {
    const char* name;
    std::function<void(Type13World&)> change;
    std::uint32_t reason;
    SKind kind = SKind::PursuingChaseBlocked;
  };
  const Block blocks[] = {
      {"its aim task gone", [](Type13World& w) { w.gunner().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary); },
       1, SKind::Dropped},
      {"its context no longer on its target",
       [](Type13World& w) {
         (**w.gunner().behavior_context.known_value()).target_handle_at_0x08 =
             ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(TARGET + 1);
       },
       1, SKind::Dropped},
      {"no longer a gunner", [](Type13World& w) { w.gunner().live = 0; }, 1, SKind::Dropped},
      {"its common axis unresolved",
       [](Type13World& w) { w.gunner().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::unresolved(); },
       2},
      {"a target whose dying bit is not known",
       [](Type13World& w) { w.store.find_entity(TARGET)->state_flags = {0x1, 0x1}; }, 3},
      {"no flight runtime", [](Type13World& w) { w.gunner().intro2_type13->sub_g.reset(); }, 4},
  };
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  for (const Block& c : blocks) {
    SCOPED_TRACE(c.name);
    Type13World w;
    w.pursue(0);
    w.add_target();
    auto owner = adopt_published(w.gunner());
    ASSERT_TRUE(owner);
    c.change(w);
    const Entity before = w.gunner();
    const Type13TickFrame frame{20000, 0};
    const Type13TickInputs inputs{&w.fx, &terrain, &frame};
    qel_formats::world_random::WorldRandom random{5};
    const auto r = tick_intro2_type13_scheduler_owner_with_random(w.store, *owner, inputs, random);
    EXPECT_EQ(r.outcome.kind, c.kind) << debug_name(r.outcome.kind);
    EXPECT_EQ(r.outcome.reason, c.reason);
    EXPECT_TRUE(w.gunner() == before);
    ASSERT_EQ(r.owner.has_value(), c.kind != SKind::Dropped);
    if (!r.owner) continue;
    EXPECT_EQ(r.owner->state, Intro2Type13SchedulerState::Published);
    EXPECT_EQ(r.owner->graph, Type13PublishedGraph::Class7Pursuing);
  }
}

// The world owner's blocks before the gunner's frame, each from one changed
// fact of a task-driven gunner; a blocked owner keeps the gunner as it was.
TEST(Type13WorldOwner, EachBlockBeforeTheFrameHasItsCode) {
  using Block = Intro2Type13WorldBlock;
  using WKind = Intro2Type13WorldTickOutcome::Kind;
  struct Case {
    Block block;
    std::function<void(Type13World&)> change;
    bool frame = true;
    // Leaves the owner with a visit to resume before the blocked tick.
    std::function<void(Type13World&, Intro2Type13WorldOwner&)> resume = {};
  };
  // A pursuer whose chase is blocked waits to resume its visit at the next
  // frame; a tick without a frame keeps it waiting.
  const auto chase_blocked = [](Type13World& w, Intro2Type13WorldOwner& o) {
    w.pursue(0);
    w.add_target();
    w.gunner().state_flags.value |= 0x2000000;  // in detailed view, so that the frame runs now
    w.gunner().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::unresolved();
    auto adopted = adopt_entity(w.store, GUNNER);
    ASSERT_TRUE(adopted);
    qel_formats::world_random::WorldRandom random{5};
    auto r = tick_intro2_type13_world_owner_with_random(w.store, &w.fx, nullptr, *adopted, Type13FrameRecord{20000}, random);
    ASSERT_TRUE(r.outcome.scheduler);
    ASSERT_EQ(r.outcome.scheduler->kind, Intro2Type13SchedulerProductionOutcome::Kind::PursuingChaseBlocked);
    ASSERT_TRUE(r.owner && r.owner->pending_visit);
    ASSERT_EQ(r.owner->pending_visit->phase, Type13VisitPhase::Resume);
    o = *r.owner;
  };
  const auto bits = [](std::uint32_t set, std::uint32_t unknown) {
    return [=](Type13World& w) {
      auto& flags = w.gunner().state_flags;
      flags.value |= set;
      flags.known_mask &= ~unknown;
      flags.value &= flags.known_mask;
    };
  };
  const Case cases[] = {
      {Block::FrameUnavailable, [](Type13World&) {}, false},
      {Block::FrameUnavailable, [](Type13World&) {}, false, chase_blocked},
      {Block::SchedulerStateUnavailable, bits(0, 0x2000000)},
      {Block::RemoteOwnerUnsupported, bits(0x80000000, 0)},
      {Block::UnsupportedRelation, bits(0x1000, 0)},
      {Block::UnsupportedSoundAttachment, [](Type13World& w) { w.gunner().looping_sound_attachment = 1; }},
      {Block::MasterMotionStateUnavailable, bits(0, 0x40000)},
      {Block::MetadataUnavailable, [](Type13World& w) { w.store.type_metadata.resize(TYPE13); }},
      {Block::UnsupportedMetadata, [](Type13World& w) { w.store.type_metadata[TYPE13].mass = 101; }},
      {Block::UnsupportedEffectiveFlags, [](Type13World& w) { w.gunner().effective_flags = {}; }},
      {Block::SurfaceStateUnavailable, bits(0, 0x20000000)},
      {Block::SurfaceTimerUnavailable,
       [](Type13World& w) { w.gunner().surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::unresolved(); }},
      // In detailed view, so that the frame runs now.
      {Block::AnimationOffsetUnavailable,
       [](Type13World& w) {
         w.gunner().state_flags.value |= 0x2000000;
         w.gunner().pending_callback_mass.flag = 1;
       }},
  };
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  for (const Case& c : cases) {
    Type13World w;
    w.gunner().state_flags.value |= 0x20000;  // task-driven
    auto owner = adopt_entity(w.store, GUNNER);
    ASSERT_TRUE(owner);
    c.change(w);
    if (c.resume) c.resume(w, *owner);
    const Entity before = w.gunner();
    qel_formats::world_random::WorldRandom random{5};
    const std::optional<Type13FrameRecord> frame =
        c.frame ? std::optional<Type13FrameRecord>(Type13FrameRecord{20000}) : std::nullopt;
    const auto r = tick_intro2_type13_world_owner_with_random(w.store, &w.fx, &terrain, *owner, frame, random);
    EXPECT_EQ(r.outcome.kind, WKind::WorldBlocked) << debug_name(c.block);
    EXPECT_EQ(r.outcome.block, c.block) << debug_name(c.block) << " gave " << debug_name(r.outcome.block);
    ASSERT_TRUE(r.owner) << debug_name(c.block);
    if (c.resume) {
      EXPECT_TRUE(r.owner->pending_visit == owner->pending_visit) << "the visit waits on";
    }
    if (c.block != Block::AnimationOffsetUnavailable) {
      EXPECT_TRUE(w.gunner() == before) << debug_name(c.block) << " leaves the gunner as it was";
    }
  }
}

// A windy frame without the landscape under the gunner whose traversal
// finished: a waiting C690 transition tried again, which runs no mover.
Type13WorldTickResult windy_frame_without_its_landscape(Type13World& w) {
  w.gunner().state_flags.value |= 0x20000 | 0x2000000;  // task-driven, in detailed view
  w.store.environment.mode = entity::LevelEnvironment::ConstantWind;
  auto owner = adopt_entity(w.store, GUNNER);
  if (!owner || !owner->scheduler) return {};
  const Entity& e = w.gunner();
  Type13PendingC690 pending;
  pending.primary_task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  pending.graph = Type13PublishedGraph::B6c0;
  const auto* retarget = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  pending.retarget_elapsed_ms = retarget->elapsed_ms;
  pending.retarget_lifetime_ms = retarget->lifetime_ms;
  owner->scheduler->state = Intro2Type13SchedulerState::FinishBeforePlan;
  owner->scheduler->pending = pending;
  qel_formats::world_random::WorldRandom random{5};
  return tick_intro2_type13_world_owner_with_random(w.store, &w.fx, nullptr, *owner, Type13FrameRecord{20000}, random);
}

// The world owner's frames that run no traversal, each from one changed fact:
// why it lets its gunner go; a held frame that waits while the gunner is as it
// was kept; a frame the scheduling prefix withholds (the gunner out of
// detailed view, its first frame not yet due); a gunner that is not
// task-driven, which only moves; and a suffix that waited for its landscape
// and commits once it is there. A kept owner has visited none of the
// gunner's tasks.
TEST(Type13WorldOwner, EachFrameThatRunsNoTraversalHasItsOutcome) {
  using WKind = Intro2Type13WorldTickOutcome::Kind;
  struct Case {
    const char* name;
    std::function<void(Type13World&, Intro2Type13WorldOwner&)> change;
    WKind kind;
    std::uint32_t reason = 0;
    std::uint32_t elapsed_micros = 0;
  };
  // A frame in detailed view whose animation offset is not yet known is held.
  const auto hold = [](Type13World& w, Intro2Type13WorldOwner& o) {
    w.gunner().state_flags.value |= 0x2000000;
    w.gunner().pending_callback_mass.flag = 1;
    qel_formats::world_random::WorldRandom random{5};
    auto r = tick_intro2_type13_world_owner_with_random(w.store, &w.fx, nullptr, o, Type13FrameRecord{20000}, random);
    ASSERT_EQ(r.outcome.block, Intro2Type13WorldBlock::AnimationOffsetUnavailable);
    ASSERT_TRUE(r.owner && r.owner->pending_visit);
    ASSERT_EQ(r.owner->pending_visit->phase, Type13VisitPhase::Held);
    o = *r.owner;
  };
  const Case cases[] = {
      {"no such gunner", [](Type13World&, Intro2Type13WorldOwner& o) { o.entity_id = 99; }, WKind::OwnerDropped, 0},
      {"no longer a gunner", [](Type13World& w, Intro2Type13WorldOwner&) { w.gunner().entity_type = 12; },
       WKind::OwnerDropped, 1},
      {"an older lease", [](Type13World&, Intro2Type13WorldOwner& o) { o.frame_token += std::uint64_t{1} << 32; },
       WKind::OwnerDropped, 2},
      {"a held gunner moved",
       [&](Type13World& w, Intro2Type13WorldOwner& o) {
         hold(w, o);
         w.gunner().set_position_raw(w.gunner().position_raw() + 1);
       },
       WKind::OwnerDropped, 3},
      {"a held gunner as it was", hold, WKind::Held},
      {"a held gunner whose view bit changed",
       [&](Type13World& w, Intro2Type13WorldOwner& o) {
         hold(w, o);
         w.gunner().state_flags.value ^= 0x2000000;
       },
       WKind::Held},
      {"out of detailed view", [](Type13World&, Intro2Type13WorldOwner&) {}, WKind::PrefixIdle},
      {"not task-driven",
       [](Type13World& w, Intro2Type13WorldOwner&) {
         w.gunner().state_flags.value = (w.gunner().state_flags.value & ~0x20000u) | 0x2000000;
       },
       WKind::MasterMotionOnly, 0, 20000},
      {"a suffix that waited for its landscape",
       [](Type13World& w, Intro2Type13WorldOwner& o) {
         const auto waited = windy_frame_without_its_landscape(w);
         ASSERT_TRUE(waited.owner && waited.owner->pending_visit);
         ASSERT_EQ(waited.owner->pending_visit->phase, Type13VisitPhase::SuffixRetry);
         o = *waited.owner;
       },
       WKind::SuffixCommitted},
  };
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type13World w;
    w.gunner().state_flags.value |= 0x20000;  // task-driven
    auto owner = adopt_entity(w.store, GUNNER);
    ASSERT_TRUE(owner);
    c.change(w, *owner);
    const auto tasks = w.gunner().actor_tasks;
    qel_formats::world_random::WorldRandom random{5};
    const auto r =
        tick_intro2_type13_world_owner_with_random(w.store, &w.fx, &terrain, *owner, Type13FrameRecord{20000}, random);
    EXPECT_EQ(r.outcome.kind, c.kind);
    EXPECT_FALSE(r.outcome.scheduler) << "no traversal ran";
    if (c.kind == WKind::OwnerDropped) {
      EXPECT_EQ(r.outcome.reason, c.reason);
      EXPECT_FALSE(r.owner);
    } else {
      ASSERT_TRUE(r.owner);
      const bool held = c.kind == WKind::Held;
      EXPECT_TRUE(r.owner->pending_visit == (held ? owner->pending_visit : std::nullopt));
      EXPECT_TRUE(w.gunner().actor_tasks == tasks);
      EXPECT_EQ(r.outcome.elapsed_micros, c.elapsed_micros);
      if (held) {
        EXPECT_EQ(random.state, 5u) << "a held frame runs nothing";
      }
    }
  }
}

// Wind needs the landscape under the gunner: a windy frame without it whose
// traversal finished is blocked at its suffix, and the owner keeps the frame
// to commit the suffix later.
TEST(Type13WorldOwner, AWindyFrameWithoutItsLandscapeWaitsAtTheSuffix) {
  using WKind = Intro2Type13WorldTickOutcome::Kind;
  Type13World w;
  const auto r = windy_frame_without_its_landscape(w);
  ASSERT_TRUE(r.owner);
  ASSERT_TRUE(r.outcome.scheduler);
  EXPECT_EQ(r.outcome.scheduler->kind, Intro2Type13SchedulerProductionOutcome::Kind::C690Transition)
      << debug_name(r.outcome.scheduler->kind);
  EXPECT_EQ(r.outcome.kind, WKind::WorldBlocked);
  EXPECT_EQ(r.outcome.block, Intro2Type13WorldBlock::WindFrameUnavailable) << debug_name(r.outcome.block);
  ASSERT_TRUE(r.owner->pending_visit);
  EXPECT_EQ(r.owner->pending_visit->phase, Type13VisitPhase::SuffixRetry);
}

// The C690 plan of an acquiring gunner: its refusals, each from one changed
// fact, a held gunner's no transition, and the plan with its choice draw.
TEST(Type13C690Plan, EachRefusalHasItsTextAndAHeldGunnerStays) {
  using PKind = Type13C690Plan::Kind;
  using Context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>;
  struct Case {
    const char* refusal;  // empty: no refusal
    std::function<void(Type13World&)> change;
    PKind kind = PKind::Refused;
    std::uint32_t predecessor = ACQUIRING_STYLE;
    bool metadata = true;
  };
  const auto flags = [](std::uint32_t set, std::uint32_t unknown) {
    return [=](Type13World& w) {
      auto& f = w.gunner().state_flags;
      f.value |= set;
      f.known_mask &= ~unknown;
      f.value &= f.known_mask;
    };
  };
  const Case cases[] = {
      {"StateFlagsUnresolved", flags(0, 0x1000)},
      {"", flags(0x1000, 0), PKind::NoTransition},
      {"WrongEntityType(12)", [](Type13World& w) { w.gunner().entity_type = 12; }},
      {"Metadata(MissingInitializer)", [](Type13World&) {}, PKind::Refused, ACQUIRING_STYLE, false},
      {"CurrentBehaviorContextUnresolved", [](Type13World& w) { w.gunner().behavior_context = {}; }},
      {"CurrentBehaviorContextAbsent", [](Type13World& w) { w.gunner().behavior_context = Context::known(std::nullopt); }},
      {"CurrentBehaviorNotExpectedPredecessor(0)", [](Type13World&) {}, PKind::Refused, AIMLESS_STYLE},
      {"ChoiceListSourceUnresolved",
       [](Type13World& w) {
         (**w.gunner().behavior_context.known_value()).choice_list_source =
             ecs::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::unresolved();
       }},
      {"AlternateBehaviorUnsupported(1)", flags(0x4000, 0)},
      {"", [](Type13World&) {}, PKind::Planned},
  };
  for (const Case& c : cases) {
    Type13World w;
    c.change(w);
    qel_formats::world_random::WorldRandom random{0x6328849D};
    const Type13C690Plan plan = plan_type13_variant0_c690(
        w.gunner(), c.metadata ? &w.store.type_metadata[TYPE13] : nullptr, c.predecessor, random);
    EXPECT_EQ(plan.kind, c.kind) << c.refusal;
    EXPECT_EQ(plan.refusal, c.refusal);
    // Only the plan draws: once, for its choice.
    EXPECT_EQ(random.state != 0x6328849Du, c.kind == PKind::Planned) << c.refusal;
  }
}

// The impact callbacks of the gunner's styles: the three type-13 styles run
// the C690 transition on every hit slot, the plain styles none, any other is
// not known here.
TEST(Type13Impact, TheStylesCallbackPolicy) {
  struct Case {
    bool indexed;
    std::uint32_t style;
    std::uint32_t slot;
    std::uint32_t policy;
  };
  constexpr Case cases[] = {
      {true, AIMLESS_STYLE, 0, 1},   {true, ACQUIRING_STYLE, 1, 1}, {true, PURSUING_STYLE, 2, 1},
      {true, 0x4C7978, 0, 0},        {true, 0x4C7150, 2, 0},        {false, PURSUING_STYLE, 0, 0},
      {true, 0x4C7A99, 0, 4},        {true, AIMLESS_STYLE, 3, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(callback_policy(c.indexed, c.style, c.slot), c.policy) << std::hex << c.style << " slot " << c.slot;
  }
}

// A task-driven gunner in detailed view over flat ground 128 raw high, at
// `clearance` above it, still, with its nose `pitch` down, in air of `drag`.
struct FlyingGunner {
  Type13World w;
  std::optional<Intro2Type13WorldOwner> owner;
  qel_formats::world_random::WorldRandom random{5};
  const qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(4, -4096));

  FlyingGunner(std::int16_t clearance, std::uint16_t pitch, std::uint32_t drag) {
    w.store.environment.air_drag = drag;
    Entity& e = w.gunner();
    e.state_flags.value |= 0x20000 | 0x2000000;
    const entity::RawPosition at = entity::raw_position(e);
    e.set_position_raw(entity::RawPosition{at.x, static_cast<std::int16_t>(128 + clearance), at.z}.packed());
    e.attitude = pitch;
    e.body_basis = hover::HoverBasis::from_angle_words(0, pitch, 0);
    if (auto adopted = adopt_entity(w.store, GUNNER)) owner = *adopted;
  }

  // The gunner's height after one more frame.
  std::int16_t fly() {
    const auto r =
        tick_intro2_type13_world_owner_with_random(w.store, &w.fx, &terrain, *owner, Type13FrameRecord{20000}, random);
    EXPECT_TRUE(r.owner);
    if (r.owner) owner = *r.owner;
    return entity::raw_position(w.gunner()).y;
  }
};

// Out of its lift's reach (2,048 above the ground) nothing but gravity acts
// on a gunner's height: its hover height is the clearance its flight drives
// toward, not a thrust along its nose. Each 20 ms frame takes 29 from the
// vertical speed, in still air.
TEST(Type13Flight, AboveItsLiftOnlyGravityChangesItsVerticalSpeed) {
  FlyingGunner g(2500, 0x1000, 0);
  ASSERT_TRUE(g.owner);
  for (int frame = 1; frame <= 3; ++frame) {
    g.fly();
    EXPECT_EQ(entity::raw_velocity(g.w.gunner())[1], -29 * frame) << "frame " << frame;
  }
}

// Within its lift's reach a gunner settles at a height and holds it: from
// 1,000 above the ground, after six seconds it moves less than 40 raw units
// up or down over the next four, and it never comes down to the ground.
TEST(Type13Flight, WithinItsLiftItHoldsAHeight) {
  FlyingGunner g(1000, 0, 80);
  ASSERT_TRUE(g.owner);
  std::int16_t lowest = INT16_MAX, highest = INT16_MIN;
  for (int frame = 1; frame <= 500; ++frame) {
    const std::int16_t y = g.fly();
    ASSERT_GT(y, 128 + 200) << "frame " << frame;
    if (frame > 300) {
      lowest = std::min(lowest, y);
      highest = std::max(highest, y);
    }
  }
  EXPECT_LT(highest - lowest, 40) << lowest << " to " << highest;
}

}  // namespace qel_game::intro2_type13::tick_test
