/*
 * Drives the aim-and-fire callback of a type-47 gunner against a small world and checks its clock,
 * its queued shots, its stop codes and its refusals. The fixture builds a gunner and a craft whose
 * behaviour context, chase task and aim task agree with one another; a test then bends part of
 * that state and ticks. A tick captures the aim task's id from the gunner's Tertiary slot and
 * hands it over with a parent and a child transaction id, which must differ. The results are read
 * back from the gunner's runtime, its task wrappers and the craft, so the tests see what was
 * written as well as what was returned.
 */
#include "qel_game/families/shared_type47/aim.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_type47 {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = OrdinaryType47LiveError::Kind;
using Resolution = OrdinaryType47AimAndFireTickOutcome::Resolution;
namespace ecs = entity_collision_state;
namespace eb = entity_behavior;

constexpr std::uint32_t PURSUER = 21;
// Serves as the craft's entity id and also as the handle that the behaviour context, the chase and
// the aim hold, so all of them must keep the same value.
constexpr std::uint32_t CRAFT = 3;

// Carries just the projectile emitter, marked as known; the fixture builds the gunner's aim
// runtime from it.
ecs::EntityTypeRuntimeMetadata type47_metadata() {
  ecs::EntityTypeRuntimeMetadata m;
  m.projectile_emitter = ecs::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(
      emitter_descriptor(TYPE47_AIM_PARAMETERS));
  return m;
}

// A level-one gunner of spawn 11 pursuing the craft 0x300 raw units ahead
// of it (+x, where heading 0 faces): Guard Location's pursuing style on the craft, the chase in
// Primary and the aim in Tertiary.
struct PursuitWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx{};
  // A fixed seed makes a run repeatable, which matters because the frame of the first shot is
  // searched for by looping.
  qel_formats::world_random::WorldRandom random{0x1234};

  PursuitWorld() {
    store.lease_high_word = 2;
    Entity craft;
    craft.id = CRAFT;
    craft.entity_type = 46;
    // The first word holds the flag values and the second masks the bits that are known. With
    // every bit known, 0x1 reads as a target that has state and is not dying, since 0x4000 is
    // clear.
    craft.state_flags = {0x1, 0xFFFFFFFFu};
    // Packs three 16-bit coordinates into one word, x lowest. Against the gunner's 0x4000 the x
    // lane is 0x4300, a lead of 0x300, and the other two lanes are equal, so the craft lies
    // straight along +x.
    craft.set_position_raw(0x4300 | std::uint64_t{0x0200} << 16 | std::uint64_t{0x4000} << 32);
    store.append_live_entity(std::move(craft));

    Entity e;
    e.id = PURSUER;
    e.entity_type = 47;
    // The spawn index is part of the gunner's identity check: 11 is accepted, while 14 is refused
    // with UncapturedPursuingSpawn.
    e.authored_spawn_index = 11;
    e.model_slots = {TYPE47_MODEL, TYPE47_MODEL, TYPE47_MODEL, TYPE47_MODEL};
    e.active_model = TYPE47_MODEL;
    e.state_flags = {0x0200'0000, 0xFFFFFFFFu};
    e.set_position_raw(0x4000 | std::uint64_t{0x0200} << 16 | std::uint64_t{0x4000} << 32);
    // The runtime is completed before it is stored: the shape must name the same cohort that the
    // visit carries, and the ordinary attachment goes with it.
    auto runtime = from_authenticated_intro2_metadata(type47_metadata(), 43);
    runtime->shape = static_cast<std::uint8_t>(Type47Cohort::Ordinary);
    runtime->ordinary = OrdinaryType47Attachment{13, 0};
    e.type47_aim = *runtime;
    const auto* program = eb::behavior_program(eb::behavior_class::GUARD_LOCATION);
    // The style is looked up with the same class and style number, 1, that the context is then
    // built from, so a change to one must be made to the other.
    const auto* style = eb::audited_behavior_style(program->class_id, 1);
    auto context = eb::BehaviorContextRuntime::named_audited(
        *program, 1, ecs::RetailRuntimeValue<eb::BehaviorChoiceListSource>::known({}),
        ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(CRAFT),
        ecs::RetailRuntimeValue<std::uint32_t>::known(0), *style);
    e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(*context);
    ChaseTargetTaskState chase;
    // The chase must track the body named in the behaviour context; a handle of 77 here gives
    // ChaseTaskContractMismatch.
    chase.private_state.tracked_entity_handle = CRAFT;
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                   ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
    // The remaining fields keep their defaults, among them an age of 0 ms and a direction the
    // callback accepts. Setting that direction to 0 gives AimTaskContractMismatch.
    AimAndFireTaskState aim;
    aim.private_state.mover_prefix.tracked_entity_handle = CRAFT;
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                   ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(aim));
    store.append_live_entity(std::move(e));
  }

  // Looks the entity up by id on every call instead of keeping a reference from setup. Cases that
  // set live to 0 call these lookups again afterwards, so the store must still find an entity that
  // is not live.
  Entity& gunner() { return *store.find_entity(PURSUER); }
  Entity& craft() { return *store.find_entity(CRAFT); }

  // Changes the state of the gunner's task in `slot` where it lies.
  template <ActorTaskRuntimeFamily F, class Change>
  void change_task(ActorTaskSlot slot, Change change) {
    // The slot and the task id it holds now are both passed, and the state is edited inside the
    // visit, so the task keeps its id and an already captured visit still matches it. F must be
    // the family really held there, because get_if is dereferenced unchecked.
    auto& tasks = gunner().actor_tasks;
    tasks.visit_exact_in_place_with(slot, *tasks.task_in_slot(slot),
                                    [&](ActorTaskRuntime& state) { change(*state.get_if<F>()); });
  }
  // Reads the task id at the time of the call and needs an occupied Tertiary slot, since the
  // optional is dereferenced without a check.
  CapturedType47AimVisit visit() {
    return {*gunner().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary), ActorTaskSlot::Tertiary, PURSUER, CRAFT,
            Type47Cohort::Ordinary, false};
  }
  // Takes a fresh visit each time. Callers that tick one world repeatedly pass new id pairs, such
  // as 1 and 2, then 3 and 4; the default frame is 20,000 microseconds, or 20 ms.
  std::expected<OrdinaryType47AimAndFireTickOutcome, OrdinaryType47LiveError> tick(std::uint64_t parent = 1,
                                                                                  std::uint64_t child = 2,
                                                                                  std::uint32_t micros = 20000) {
    return tick_captured_type47_aim_and_fire(store, &fx, random, visit(), parent, child, micros);
  }
  std::uint32_t aim_ms() {
    return gunner().actor_tasks.state_in_slot(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::AimAndFire>()->elapsed_ms;
  }
  // Sets the age outright instead of adding to it, so a test can reach the 5,000 ms edge without
  // ticking 250 frames of 20 ms.
  void age_aim(std::uint32_t ms) {
    const auto id = *gunner().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
    gunner().actor_tasks.state_mut(id)->get_if<ActorTaskRuntimeFamily::AimAndFire>()->elapsed_ms = ms;
  }
};

// The aim's clock takes whole milliseconds only; it lives 5,000 ms.
TEST(Type47Aim, AgesByWholeMillisecondsAndLivesFiveSeconds) {
  // 999 microseconds divide down to 0 ms, so the age stays 7; 1,000 give exactly one more.
  EXPECT_EQ(aged_aim_ms(7, 999), 7u);
  EXPECT_EQ(aged_aim_ms(7, 1000), 8u);
  // 0xFFFFFFFF plus 2 ms passes 2^32 and leaves 1.
  EXPECT_EQ(aged_aim_ms(0xFFFFFFFFu, 2000), 1u) << "the clock wraps";
  // The limit itself still counts as within the lifetime; the transition falls due one millisecond
  // later.
  EXPECT_EQ(aim_lifetime_status(5000), Type47LifetimeStatus::WithinLifetime);
  EXPECT_EQ(aim_lifetime_status(5001), Type47LifetimeStatus::OwnerTransitionDue);

  PursuitWorld w;
  const auto short_frame = w.tick(1, 2, 999);
  ASSERT_TRUE(short_frame) << debug_text(short_frame.error());
  EXPECT_EQ(w.aim_ms(), 0u);
  // 4,980 plus the frame's 20 ms lands exactly on 5,000, the last age that continues.
  w.age_aim(4980);
  const auto within = w.tick(3, 4, 20000);
  ASSERT_TRUE(within) << debug_text(within.error());
  EXPECT_EQ(within->elapsed_ms, 5000u);
  EXPECT_EQ(within->resolution, Resolution::Continue);
  // One millisecond more at the start gives 5,001, which shows that the status is judged on the
  // age after the frame is added.
  w.age_aim(4981);
  const auto due = w.tick(5, 6, 20000);
  ASSERT_TRUE(due) << debug_text(due.error());
  EXPECT_EQ(due->lifetime_status, Type47LifetimeStatus::OwnerTransitionDue);
  EXPECT_EQ(due->resolution, Resolution::LifetimeExpired);
  EXPECT_TRUE(due->owner_transition());
}

// The gunner fires at the craft: shots are queued with its set's method and
// speed, its cadence is committed, and its task's wrapper is left at rest.
TEST(Type47Aim, QueuesShotsAtItsTarget) {
  PursuitWorld w;
  std::uint64_t added = 0;
  std::uint64_t parent = 1;
  // Sixty frames of 20 ms make 1.2 s, far inside the aim's lifetime, so expiry cannot cut the loop
  // short. The parent id steps by 2 because each frame uses it and the next number: 1 and 2, then
  // 3 and 4.
  for (int frame = 0; frame < 60; ++frame, parent += 2) {
    const auto o = w.tick(parent, parent + 1);
    ASSERT_TRUE(o) << "frame " << frame << ": " << debug_text(o.error());
    added += o->queued_shots_added;
  }
  ASSERT_GT(added, 0u) << "a gunner facing its target fires within 1.2 s";
  const auto& queue = w.gunner().type47_aim->queued_shots;
  // Nothing takes shots out of the queue here, so its size must equal the sum of the counts the
  // ticks reported.
  EXPECT_EQ(queue.size(), added);
  for (const auto& shot : queue) {
    EXPECT_EQ(shot.request.method, 30u);
    EXPECT_EQ(shot.request.speed, TYPE47_LAUNCH_SPEED);
    EXPECT_EQ(shot.request.source_id, PURSUER);
    // The origin is still unstamped, because a tick only queues the shot and stamping belongs to
    // the draw.
    EXPECT_EQ(shot.origin_stamped, 0);
  }
  EXPECT_NE(w.gunner().type47_aim->cadence, 0);
  const auto id = *w.gunner().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  EXPECT_FALSE(w.gunner().actor_tasks.wrappers().find(id)->flags.in_callback);
}

// A target so fast that the led shot's speed cannot be measured (its square
// leaves 32 bits) gives no launch: the aim stops with the shot maths' code,
// queues nothing and leaves the target as it was.
TEST(Type47Aim, AShotItCannotSolveStopsTheAimWithTheMathsCode) {
  PursuitWorld w;
  w.craft().velocity = {127.9f, 127.9f, 127.9f};
  const auto craft_health = w.craft().health_state;
  // Holds the first error and ends the loop. Earlier frames may succeed, as the lead is worked out
  // only when the gunner comes to fire.
  std::optional<OrdinaryType47LiveError> stopped;
  std::uint64_t parent = 1;
  for (int frame = 0; frame < 60 && !stopped; ++frame, parent += 2) {
    const auto o = w.tick(parent, parent + 1);
    if (!o) stopped = o.error();
  }
  ASSERT_TRUE(stopped) << "the gunner came to fire within 1.2 s";
  // The second member is the code from the shot maths, and debug_text prints it in brackets after
  // the kind.
  EXPECT_EQ(*stopped, (OrdinaryType47LiveError{Kind::ShotMath, 1}));
  EXPECT_EQ(debug_text(*stopped), "ShotMath(1)");
  EXPECT_TRUE(w.gunner().type47_aim->queued_shots.empty());
  EXPECT_EQ(w.craft().health_state, craft_health);
  const auto id = *w.gunner().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  EXPECT_FALSE(w.gunner().actor_tasks.wrappers().find(id)->flags.in_callback) << "the visit is finished";
}

// The refusals before and during the callback, and the targets that end the pursuit.
TEST(Type47Aim, RefusesWhatItCannotAimFrom) {
  using Expected = std::expected<Resolution, OrdinaryType47LiveError>;
  // A case changes one thing in a new world and names either the resolution or the exact error
  // expected. The child id defaults to 2 against the parent 1 used below; the equal-ids case
  // overrides it with 1.
  struct Case {
    std::string name;
    std::function<void(PursuitWorld&)> change;
    Expected expected;
    std::uint64_t child = 2;
  };
  const auto error = [](Kind k, std::uint32_t v = 0) { return Expected(std::unexpected(OrdinaryType47LiveError{k, v})); };
  // The flag cases turn on the known mask. A value of 0 with only 0x4000 known cannot be called
  // zero, and a value of 1 with only bit 0 known leaves the dying bit open, so both are errors.
  // With a full mask, 0 and 0x4001 are definite and end the pursuit through a normal outcome
  // instead.
  const std::vector<Case> cases = {
      {"as set up", [](PursuitWorld&) {}, Resolution::Continue},
      {"equal transaction ids", [](PursuitWorld&) {}, error(Kind::ParentAndChildTransactionIdsMustDiffer), 1},
      {"a type-71 gunner outside the authored cohort", [](PursuitWorld& w) { w.gunner().entity_type = 71; },
       error(Kind::WrongSourceEntityType, 71)},
      {"not live", [](PursuitWorld& w) { w.gunner().live = 0; }, error(Kind::SourceInactive)},
      {"spawn 14", [](PursuitWorld& w) { w.gunner().authored_spawn_index = 14; }, error(Kind::UncapturedPursuingSpawn)},
      {"another active model", [](PursuitWorld& w) { w.gunner().active_model = 303; }, error(Kind::WrongActiveModel)},
      {"no runtime", [](PursuitWorld& w) { w.gunner().type47_aim.reset(); }, error(Kind::MissingAimAndFireRuntime)},
      {"a runtime of another cohort byte", [](PursuitWorld& w) { w.gunner().type47_aim->cohort = 44; },
       error(Kind::AimAndFireRuntimeContractMismatch)},
      {"no behaviour context",
       [](PursuitWorld& w) {
         w.gunner().behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(std::nullopt);
       },
       error(Kind::BehaviorContextUnresolved)},
      {"a Secondary task",
       [](PursuitWorld& w) {
         w.gunner().actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>());
       },
       error(Kind::SecondaryTaskUnexpectedlyPresent)},
      {"no aim task", [](PursuitWorld& w) { w.gunner().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary); },
       error(Kind::TaskLeaseMismatch)},
      {"a context without a target",
       [](PursuitWorld& w) {
         // The outer dereference reaches the known value and the inner one the optional context.
         // The copy is altered and put back whole, so only the target differs from the accepted
         // setup.
         eb::BehaviorContextRuntime context = **w.gunner().behavior_context.known_value();
         context.target_handle_at_0x08 = decltype(context.target_handle_at_0x08)::known(std::nullopt);
         w.gunner().behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(context);
       },
       error(Kind::BehaviorContextContractMismatch)},
      {"no chase task", [](PursuitWorld& w) { w.gunner().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       error(Kind::MissingPrimaryChaseTask)},
      {"a chase already being visited",
       [](PursuitWorld& w) {
         // Opens the chase's callback window and leaves it open, so the tick finds the Primary
         // wrapper inside a callback when it should be at rest.
         auto& tasks = w.gunner().actor_tasks;
         tasks.open_callback_window(*tasks.task_in_slot(ActorTaskSlot::Primary));
       },
       error(Kind::TaskWrapperStateMismatch, 0)},
      {"a chase of another body",
       [](PursuitWorld& w) {
         w.change_task<ActorTaskRuntimeFamily::ChaseTarget>(
             ActorTaskSlot::Primary, [](auto& chase) { chase.private_state.tracked_entity_handle = 77; });
       },
       error(Kind::ChaseTaskContractMismatch)},
      {"an aim turned the other way",
       [](PursuitWorld& w) {
         w.change_task<ActorTaskRuntimeFamily::AimAndFire>(
             ActorTaskSlot::Tertiary, [](auto& aim) { aim.private_state.mover_prefix.direction = 0; });
       },
       error(Kind::AimTaskContractMismatch)},
      {"a person as the target", [](PursuitWorld& w) { w.craft().entity_type = 9; },
       error(Kind::TargetAllocationTypeMismatch, 9)},
      {"a dying target", [](PursuitWorld& w) { w.craft().state_flags = {0x4001, 0xFFFFFFFFu}; },
       Resolution::TaggedInvalidTarget},
      {"a target without state flags", [](PursuitWorld& w) { w.craft().state_flags = {0, 0xFFFFFFFFu}; },
       Resolution::TaggedInvalidTarget},
      {"a target with unknown state flags", [](PursuitWorld& w) { w.craft().state_flags = {0, 0x4000}; },
       error(Kind::TargetStateUnresolved)},
      {"a target whose dying bit is unknown", [](PursuitWorld& w) { w.craft().state_flags = {1, 1}; },
       error(Kind::TargetStateUnresolved)},
      {"no target", [](PursuitWorld& w) { w.craft().live = 0; }, Resolution::TaggedInvalidTarget},
  };
  for (const Case& c : cases) {
    PursuitWorld w;
    // The visit is captured before the change, so it still names the task that the "no aim task"
    // case then removes; that stale id is what gives TaskLeaseMismatch.
    const auto visit = w.gunner().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)
                           ? std::optional(w.visit())
                           : std::nullopt;
    c.change(w);
    const CapturedType47AimVisit v = visit ? *visit : CapturedType47AimVisit{};
    // A copy of the optional runtime taken after the change, so the comparison below also holds
    // for the case that has removed the runtime.
    const auto runtime_before = w.gunner().type47_aim;
    const auto craft_health = w.craft().health_state;
    // Calls the function directly because the fixture's tick would capture a new visit, which
    // needs a task in the Tertiary slot and would lose the captured id.
    const auto o = tick_captured_type47_aim_and_fire(w.store, &w.fx, w.random, v, 1, c.child, 20000);
    if (c.expected) {
      ASSERT_TRUE(o) << c.name << ": " << debug_text(o.error());
      EXPECT_EQ(o->resolution, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(o) << c.name;
      EXPECT_EQ(o.error(), c.expected.error()) << c.name << ": " << debug_text(o.error());
      EXPECT_EQ(w.gunner().type47_aim, runtime_before) << c.name << ": a refused aim writes nothing";
      EXPECT_EQ(w.craft().health_state, craft_health) << c.name;
    }
    // The slot is empty in the "no aim task" case, so there is no wrapper to check there. In the
    // others, refusals included, the wrapper must be out of its callback or the next visit could
    // not begin.
    if (const auto id = w.gunner().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
      const auto* wrapper = w.gunner().actor_tasks.wrappers().find(*id);
      ASSERT_NE(wrapper, nullptr) << c.name;
      EXPECT_FALSE(wrapper->flags.in_callback) << c.name << ": the visit is always finished";
    }
  }
  // The table compares only the resolution, so the reason inside it is checked here. One world
  // serves both ticks: an invalid target is merely reported, and the aim task stays in its slot
  // for the second visit.
  PursuitWorld w;
  w.craft().state_flags = {0x4001, 0xFFFFFFFFu};
  EXPECT_EQ(w.tick()->invalid_target, Type47AimInvalidTarget::Dying);
  w.craft().state_flags = {0, 0xFFFFFFFFu};
  EXPECT_EQ(w.tick(3, 4)->invalid_target, Type47AimInvalidTarget::ZeroStateFlags);
}

}  // namespace
}  // namespace qel_game::shared_type47
