// A type-21 shark's aim at the target it pursues, in a world built by the
// real construction path.
#include "qel_game/families/shared_fish/aim.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <variant>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"
#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/shared_fish/live.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/swimmer_world.hpp"

namespace qel_game::shared_fish::aim::aim_test {
namespace {

namespace afs = native_aim_and_fire_step;
namespace ecs = entity_collision_state;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t TARGET = 900;

// A shark pursuing TARGET (1,024 raw units ahead), its Aim And Fire task
// carrying `sound` every `period` µs.
struct HuntWorld {
  testkit::SwimmerWorld w{{{.type = 21}}, 0, {{21, testkit::hunting_shark_type(testkit::SWIMMER_MODEL)}}};

  explicit HuntWorld(std::uint32_t sound = 0, std::uint32_t period = 0) {
    // The spawned shark is turned into a hunter by hand, in the form
    // `pursuing_graph_authenticates` asks for: the pursuit context, a chase in Primary, an aim in
    // Tertiary and an empty Secondary.
    entity::Entity& e = shark();
    const auto* program = entity_behavior::behavior_program(7);
    const auto* style = entity_behavior::audited_behavior_style(7, 1);
    const entity_behavior::BehaviorContextRuntime current = **e.behavior_context.known_value();
    // Program 7 with style 1 is the pursuit, and its target is set here. The choice list and the
    // auxiliary word are carried over from the context the shark was built with.
    const auto hunting = entity_behavior::BehaviorContextRuntime::named_audited(
        *program, 1, current.choice_list_source, ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(TARGET),
        current.auxiliary_word_at_0x0c, *style);
    e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*hunting);
    e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    ChaseTargetTaskState chase;
    chase.private_state.tracked_entity_handle = TARGET;
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                   ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
    AimAndFireTaskState aim;
    // Context, chase and aim must name the same target, so `TARGET` is written in three places.
    aim.private_state.mover_prefix.tracked_entity_handle = TARGET;
    aim.private_state.optional_sound_id_raw = sound;
    aim.private_state.sound_period_us_raw = period;
    e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                   ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(aim));
    // Heading and basis are both set to zero angles, so the target placed 4.0 further along axis 2
    // lies straight ahead. At 256 raw units to one, that is the 1,024 raw units named above.
    e.heading = 0.0F;
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    entity::Entity target = testkit::chase_target_entity(TARGET, {});
    target.position = e.position;
    target.position.set(2, target.position[2] + 4.0F);
    w.manager.append_live_entity(std::move(target));
  }
  entity::Entity& shark() { return w.swimmer(); }
  ecs::EntityTypeRuntimeMetadata& metadata() { return w.manager.type_metadata.at(21); }
  // Assumes the Tertiary slot holds an Aim And Fire task; both the slot and the family are
  // dereferenced without a check.
  AimAndFireTaskState& aim_task() {
    entity::Entity& e = shark();
    return *e.actor_tasks.state_mut(*e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))
                ->get_if<ActorTaskRuntimeFamily::AimAndFire>();
  }
  // One tick is 20,000 µs, which the task's clock counts as 20 ms.
  auto tick(bool timer_only = false) {
    return tick_fish_aim(timer_only, w.manager, w.effects, w.id(), 20'000, metadata());
  }
  // True while the aim task is marked as inside its callback. A tick that returned with the mark
  // still set would leave the visit unfinished.
  bool visit_open() {
    return shark().actor_tasks.wrappers().find(*shark().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))->flags.in_callback;
  }
};

TEST(FishAim, AHuntingSharkTakesItsGunOnTheFirstAimAndTheTaskAges) {
  HuntWorld h;
  ASSERT_TRUE(pursuing_graph_authenticates(h.shark()));
  const auto aimed = h.tick();
  ASSERT_TRUE(aimed) << aimed.error().reason;
  EXPECT_EQ(aimed->callback_identity, afs::AIM_KEEP_AIMING);
  EXPECT_FALSE(aimed->reselects());
  EXPECT_EQ(h.aim_task().elapsed_ms, 20u);
  ASSERT_TRUE(h.shark().native_aim);
  EXPECT_EQ(h.shark().native_aim->profile, native_aim_runtime::NativeBallisticProfileId{24});
  EXPECT_EQ(h.shark().native_aim->transaction_counter, 3u) << "two leases a frame from 1";
  EXPECT_FALSE(h.visit_open());
}

// The task keeps aiming through its 5000th ms and lets go after it, also
// while the shark is out of view and only its clock runs.
TEST(FishAim, TheTaskIsSpentAfter5000Ms) {
  struct Case {
    bool timer_only;
    std::uint32_t before_ms;
    std::uint32_t identity;
  };
  // The limit is inclusive: 4980 + 20 = 5000 keeps aiming, 4981 + 20 = 5001 expires. Both ways of
  // ticking are tried, since the clock has to run the same with the shark out of view.
  const Case cases[] = {{true, 4980, afs::AIM_KEEP_AIMING},
                        {true, 4981, afs::AIM_LIFETIME_EXPIRED},
                        {false, 4980, afs::AIM_KEEP_AIMING},
                        {false, 4981, afs::AIM_LIFETIME_EXPIRED}};
  for (const Case& c : cases) {
    HuntWorld h;
    h.aim_task().elapsed_ms = c.before_ms;
    const auto aimed = h.tick(c.timer_only);
    ASSERT_TRUE(aimed) << aimed.error().reason;
    EXPECT_EQ(aimed->callback_identity, c.identity) << c.before_ms << (c.timer_only ? " timer" : " full");
    EXPECT_EQ(aimed->elapsed_ms, c.before_ms + 20);
    EXPECT_EQ(aimed->reselects(), c.identity == afs::AIM_LIFETIME_EXPIRED);
    // With the timer alone no native aim is created, even on a tick that succeeds.
    EXPECT_EQ(h.shark().native_aim.has_value(), !c.timer_only) << "only a full step takes the gun";
  }
}

std::size_t sounds_of(const world_fx::WorldFx& fx, std::uint64_t id) {
  std::size_t n = 0;
  for (const auto& event : fx.events) {
    // Events of other kinds are skipped, and counting a single id keeps any other sound of the
    // step out of the result.
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) n += sound->sound_id == id;
  }
  return n;
}

// A task with its own aim sound starts each step with the sound's draw; the
// shark answers it (a shark once parked on its first aim here) and plays the
// sound at itself when the draw lets it.
TEST(FishAim, ATaskWithItsOwnSoundDrawsForItAndAimsOn) {
  struct Case {
    std::uint32_t sound, period;
    std::size_t played;
  };
  // The first two cases differ in the period alone, so that one unit, 1024 against 1023, decides
  // whether the sound plays. Sound 0 stands for no sound of its own, whatever the period.
  const Case cases[] = {{77, 1024, 1}, {77, 1023, 0}, {0, 4096, 0}};
  for (const Case& c : cases) {
    HuntWorld h(c.sound, c.period);
    const auto aimed = h.tick();
    ASSERT_TRUE(aimed) << c.period << ": " << aimed.error().reason;
    EXPECT_EQ(aimed->callback_identity, afs::AIM_KEEP_AIMING) << c.period;
    EXPECT_EQ(sounds_of(h.w.effects, 77), c.played) << c.period;
    EXPECT_FALSE(h.visit_open());
  }
}

TEST(FishAim, RefusalsAndALostTarget) {
  struct Case {
    const char* what;
    void (*change)(HuntWorld&);
    const char* reason;  // empty: the aim lets go of its target
  };
  // The first four cases break the shark or its type and end in an error. The last two concern the
  // target, and losing it is an ordinary outcome: the step succeeds and asks for a new choice.
  const Case cases[] = {
      {"no gun in the type", [](HuntWorld& h) { h.metadata().projectile_emitter = {}; }, "EmitterUnavailable"},
      {"no Sub-E runtime", [](HuntWorld& h) { h.shark().fish_runtime->sub_e.reset(); }, "RuntimeMismatch"},
      {"a Sub-E runtime out of form", [](HuntWorld& h) { h.shark().fish_runtime->sub_e->working[1] = 1; },
       "RuntimeMismatch"},
      {"no longer hunting", [](HuntWorld& h) { h.shark().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       "Unauthentic"},
      {"a dying target", [](HuntWorld& h) { h.w.manager.find_entity(TARGET)->state_flags.value |= 0x4000; }, ""},
      {"no target", [](HuntWorld& h) { h.w.manager.find_entity(TARGET)->live = 0; }, ""},
  };
  for (const Case& c : cases) {
    HuntWorld h;
    c.change(h);
    const auto aimed = h.tick();
    if (*c.reason == '\0') {
      ASSERT_TRUE(aimed) << c.what << ": " << aimed.error().reason;
      EXPECT_EQ(aimed->callback_identity, afs::AIM_INVALID_TARGET) << c.what;
      EXPECT_TRUE(aimed->reselects()) << c.what;
      EXPECT_FALSE(h.visit_open()) << c.what;
    } else {
      ASSERT_FALSE(aimed) << c.what;
      // Wrapping the expected reason in a string view makes this a comparison of text, not of
      // pointers.
      EXPECT_EQ(aimed.error().reason, std::string_view(c.reason)) << c.what;
    }
  }
}

// The shark's queued shots drain through the fish's emitter family, which
// checks the shooter first; a malformed shot is dropped while the good one
// before it flies.
TEST(FishAim, QueuedShotsDrainThroughTheFishFamily) {
  const intro2_projectiles::EmitterFamilyDrain& family = fish_emitter_family();
  // Compared by address: the registry must hand out this very object under the fish's number.
  EXPECT_EQ(intro2_projectiles::shipped_emitter_families().find(FISH_EMITTER_FAMILY), &family);
  HuntWorld h;
  // No tick has run yet, so the shark has no native aim and the drain reports an error. That
  // differs from an armed shark with an empty queue, which gives 0 below.
  const auto unarmed = family.drain(h.w.manager, h.w.effects, {}, h.w.id());
  ASSERT_FALSE(unarmed);
  EXPECT_EQ(unarmed.error().text, "Fish(RuntimeUnavailable)");
  ASSERT_TRUE(h.tick());
  auto& shots = h.shark().native_aim->shots;
  // The tick may have queued shots of its own; clearing them makes the queue's content known.
  shots.clear();
  EXPECT_FALSE(family.has_queued_shots(h.shark()));
  EXPECT_EQ(family.drain(h.w.manager, h.w.effects, {}, h.w.id()), 0u) << "nothing queued, nothing done";
  // The good request follows the shark's member: speed 2000, method 24, and the shark as both
  // source and owner. The bad one differs in speed alone.
  shot_request::GenericEmitterAppendRequest good;
  good.speed = 2000;
  good.source_id = good.owner_id = h.w.id();
  good.method = 24;
  good.direction = {0, 0, 0x7FFF'FFFF};
  shot_request::GenericEmitterAppendRequest bad = good;
  bad.speed = 1500;
  shots = {good, bad};
  EXPECT_TRUE(family.has_queued_shots(h.shark()));
  // A nonzero working word means the Sub-E runtime is no longer at rest. The shooter is checked
  // before the queue is touched, so both shots are still there after the refusal.
  h.shark().fish_runtime->sub_e->working[0] = 1;
  const auto refused = family.drain(h.w.manager, h.w.effects, {}, h.w.id());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Fish(RuntimeContractMismatch)");
  EXPECT_EQ(h.shark().native_aim->shots.size(), 2u) << "a refused drain keeps the queue";
  h.shark().fish_runtime->sub_e->working[0] = 0;
  const std::size_t before = h.w.effects.pool.live_count;
  // The count is of shots that flew, not of requests taken: two leave the queue, one is counted
  // and the pool grows by one.
  EXPECT_EQ(family.drain(h.w.manager, h.w.effects, {}, h.w.id()), 1u);
  EXPECT_TRUE(h.shark().native_aim->shots.empty());
  EXPECT_EQ(h.w.effects.pool.live_count, before + 1);
}

}  // namespace
}  // namespace qel_game::shared_fish::aim::aim_test
