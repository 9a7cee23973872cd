// A person of the first world the Main Base's abort sets exploding: its abort
// death refuses before any change when the person is not the first world's
// own, and otherwise leaves it dying under its 1000 ms death task; the
// family the scheduler's table ticks then plays the explosion out until the
// person is queued for destruction.
#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <variant>
#include <stdexcept>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/exploding_person_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::main_base_type9_actor_production {
namespace {

using main_base_abort_production::apply_main_base_abort_type9_death;
using main_base_abort_production::Type9AbortRefusalKind;
using actor_task_owner::ActorTaskSlot;
namespace sched = specialized_actor_task_production;

constexpr std::uint32_t PERSON = testkit::ExplodingPersonWorld::PERSON;
// At 20 ms a frame the 1000 ms death task needs 50 frames to reach its lifetime, which is where
// the lower bound of 50 in the run-out tests comes from.
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint32_t DYING = 0x4000;

// The effects list mixes event kinds in a variant, so get_if answers null for events that are not
// positional sounds and they do not count. A test can thus ask for exactly one sound whatever
// other effects the death adds.
std::size_t sounds_of(const world_fx::WorldFx& fx, std::uint64_t id) {
  return static_cast<std::size_t>(std::ranges::count_if(fx.events, [&](const auto& event) {
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event);
    return sound != nullptr && sound->sound_id == id;
  }));
}

using AbortedPersonWorld = testkit::ExplodingPersonWorld;

// The death's record kind tells the paths apart: 2 is a person newly set exploding, 1 one that was
// dying already, and 0 (in the refusal test) a person left to its peer.
TEST(MainBaseType9AbortDeath, AFirstWorldPersonExplodesWithOneSoundAndOneDraw) {
  AbortedPersonWorld w;
  const std::uint64_t at = w.person().position_raw();
  // The copy has to be taken before the death. One next() on it then predicts both the recorded
  // draw and the generator's final state, so a second draw anywhere in the death would fail the
  // state comparison.
  qel_formats::world_random::WorldRandom expected{w.fx.random.state};
  const auto died = w.die();
  ASSERT_TRUE(died) << static_cast<int>(died.error().kind);
  EXPECT_EQ(died->record.kind, 2);
  EXPECT_EQ(died->record.sound, 35);
  EXPECT_EQ(died->record.draw, static_cast<std::uint16_t>(expected.next() >> 16));
  EXPECT_EQ(w.fx.random.state, expected.state) << "one draw";
  EXPECT_EQ(sounds_of(w.fx, 35), 1u);
  EXPECT_EQ(died->record.handle, w.store.actor_lease(PERSON));
  EXPECT_EQ(died->successor.kind, main_base_type54_abort::AbortSuccessorKind::NoSuccessor);

  const entity::Entity& e = w.person();
  EXPECT_EQ(e.state_flags.value & DYING, DYING);
  EXPECT_EQ(e.health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), died->record.task_id);
  const auto* task = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)
                         ->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->lifetime_ms, 1000u);
  // The low 16 bits of the packed position are its x word, so this says that the task starts out
  // aimed at the x where the person stands.
  EXPECT_EQ(static_cast<std::uint16_t>(task->private_state.target_position_raw[0]), static_cast<std::uint16_t>(at));

  // Dying already: the second death finds it exploding and changes nothing.
  const auto state = w.fx.random.state;
  const auto again = w.die();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->record.kind, 1);
  EXPECT_EQ(w.fx.random.state, state);
  EXPECT_EQ(sounds_of(w.fx, 35), 1u);
}

TEST(MainBaseType9AbortDeath, EachRefusalComesBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<void(AbortedPersonWorld&)> arrange;
    Type9AbortRefusalKind kind;
    // Detail the refusal carries beside its kind. The two route-bit cases share one kind and
    // differ here, 4 for an unknown bit and 3 for a set one; a spawn without a profile packs 1 in
    // the upper 32 bits and the spawn index below, so index 11 gives 4294967307.
    std::uint64_t value;
  };
  using K = Type9AbortRefusalKind;
  // Clearing a known_mask bit makes a fact unknown, while changing a value makes it known and
  // wrong, and the two can be refused differently. Resizing the metadata to 9 leaves indexes 0 to
  // 8, so the record for type 9 is the first one missing.
  const Case cases[] = {
      {"leaving the world", [](auto& w) { w.person().capability_flags |= 0x10; }, K::NotOrdinaryRoute, 0},
      {"route bit unknown", [](auto& w) { w.person().state_flags.known_mask &= ~0x1000u; }, K::NotOrdinaryRoute, 4},
      {"route bit set", [](auto& w) { w.person().state_flags.value |= 0x1000u; }, K::NotOrdinaryRoute, 3},
      {"a later world", [](auto& w) { w.store.fresh_level_one_construction = false; }, K::NotFreshNewGameFirstWorld, 0},
      {"no spawn record", [](auto& w) { w.person().creation_kind = 0; }, K::UnauthenticatedSpawn, 0},
      {"a spawn without a captured profile", [](auto& w) { w.person().authored_spawn_index = 11; },
       K::UnauthenticatedSpawn, std::uint64_t{1} << 32 | 11},
      {"owner unknown", [](auto& w) { w.person().state_flags.known_mask &= ~0x80000000u; },
       K::RemoteOwnershipUnresolved, 0},
      {"dying unknown", [](auto& w) { w.person().state_flags.known_mask &= ~DYING; }, K::DyingStateUnresolved, 0},
      {"few types", [](auto& w) { w.store.type_metadata.resize(9); }, K::TypeMetadataUnavailable, 0},
      {"another model slot", [](auto& w) { w.person().model_slots[2] = 557; }, K::TypeMetadataMismatch, 0},
      {"the infected model", [](auto& w) { w.person().state_flags.value |= 0x2000u; }, K::ActiveModelMismatch, 0},
      {"a sound attached", [](auto& w) { w.person().looping_sound_attachment |= 1; },
       K::ConstructorSoundAttachmentNotExactNull, 0},
      {"no Sub-A runtime", [](auto& w) { w.person().propulsion_runtime = {}; }, K::SubARuntimeUnavailable, 0},
      {"pair collision unknown", [](auto& w) { w.person().state_flags.known_mask &= ~0x8000u; },
       K::PairCollisionStateUnresolved, 0},
      {"queued for destruction", [](auto& w) { w.store.queue_actor_deferred_destroy(PERSON); },
       K::DeferredDestroyCustody, 3},
  };
  for (const Case& c : cases) {
    AbortedPersonWorld w;
    c.arrange(w);
    // Copied after the arrangement, so the comparisons below see just what the death changed.
    const entity::Entity before = w.person();
    const auto state = w.fx.random.state;
    const auto died = w.die();
    ASSERT_FALSE(died) << c.name;
    EXPECT_EQ(died.error().kind, c.kind) << c.name;
    EXPECT_EQ(died.error().value, c.value) << c.name;
    EXPECT_EQ(w.fx.random.state, state) << c.name;
    EXPECT_TRUE(w.fx.events.empty()) << c.name;
    EXPECT_EQ(w.person().state_flags, before.state_flags) << c.name;
    EXPECT_EQ(w.person().actor_tasks.task_in_slot(ActorTaskSlot::Primary),
              before.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
        << c.name;
  }
  AbortedPersonWorld w;
  EXPECT_EQ(apply_main_base_abort_type9_death(w.store, w.store.actor_lease(PERSON) + 1, PERSON, w.fx).error().kind,
            K::ActorLeaseMismatch);
  EXPECT_EQ(apply_main_base_abort_type9_death(w.store, 0, 4242, w.fx).error().kind, K::EntityMissing);
  // A peer's person is left to its peer: done, nothing changed.
  w.person().state_flags.value |= 0x80000000u;
  // With the owner bit known and set the death succeeds with kind 0, unlike the case above where
  // the unknown bit is refused; the caller gets an answer but no explosion.
  const auto peer = w.die();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->record.kind, 0);
  EXPECT_TRUE(w.fx.events.empty());
}

TEST(MainBaseType9ExplodingFamily, TheTableRunsTheExplosionOutWithinASecondAndAFrameOrTwo) {
  AbortedPersonWorld w;
  const auto died = w.die();
  ASSERT_TRUE(died);
  w.settle_exploding_flags();
  const auto& family = shipped_main_base_type9_exploding_family();
  ASSERT_EQ(sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::MainBaseType9Exploding), &family);
  const MainBaseType9ActorOwner record = exploding_person_owner(died->record.handle, PERSON, died->record.task_id);
  EXPECT_EQ(record.exploding.exploding_task_id, died->record.task_id);
  EXPECT_EQ(record.exploding.state_word, 1u) << "a running owner at receipt sequence 1";
  EXPECT_FALSE(record.exploding.pending_transition);
  // Held as an optional because the tick consumes the owner: it is moved in and comes back as the
  // successor while the explosion goes on. An empty successor is the family's word that the owner
  // has ended.
  std::optional<sched::SpecializedActorTaskOwner> held =
      sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::MainBaseType9Exploding>(record);
  EXPECT_TRUE(family.completed_boundary(*held, w.store));

  sched::FamilyTickContext context;
  context.frame_micros = FRAME_MICROS;
  context.world_fx = &w.fx;
  context.resource_cache = &w.cache;
  int frames = 0;
  // The frame timer waits at random; what it holds back it carries on.
  while (held && frames < 200) {
    held = family.tick(w.store, std::move(*held), context).successor;
    ++frames;
  }
  EXPECT_FALSE(held.has_value());
  // 50 frames of 20 ms make 1000 ms, and the task ends past that. Frames that the timer holds back
  // add to the count, so the upper bound leaves room for 29 more than the 51 an unbroken run
  // takes.
  EXPECT_GE(frames, 50);
  EXPECT_LE(frames, 80);
  EXPECT_NE(std::ranges::find(w.store.actor_terminal_queue, PERSON), w.store.actor_terminal_queue.end());
}

}  // namespace
}  // namespace qel_game::main_base_type9_actor_production

namespace qel_game::main_base_type9_actor_production {
namespace {

using BlockKind = MainBaseType9ExplodingProductionBlock::Kind;
using TickKind = MainBaseType9ActorTick::Kind;

// A person just set exploding, its owner as the abort registers it, and the
// frame the scheduler hands its tick.
struct ExplodingTickWorld : testkit::ExplodingPersonWorld {
  // Throws instead of asserting, as the fatal assertions return from the enclosing function and so
  // cannot be used in a constructor. A record kind other than 2 would mean that no new explosion
  // began, and the tests built on this world need one.
  explicit ExplodingTickWorld(std::vector<level::LevelState> models = testkit::person_tail_models())
      : testkit::ExplodingPersonWorld(std::move(models)) {
    const auto died = die();
    if (!died || died->record.kind != 2) throw std::runtime_error("the person explodes");
    settle_exploding_flags();
    owner = exploding_person_owner(died->record.handle, PERSON, died->record.task_id);
  }
  MainBaseType9ActorTick tick(std::uint32_t micros = FRAME_MICROS) {
    return tick_main_base_type9_actor_owner_with_random(store, owner, {micros, micros, 7, &cache}, fx);
  }
  // Looks the state up by the owner's task id and dereferences it unchecked, so it may be called
  // just while that task exists, not after a tick that completed the transition.
  SharedRetargetTaskState& task() {
    return *person().actor_tasks.state_mut(owner.exploding.exploding_task_id)
                ->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>();
  }
  MainBaseType9ActorOwner owner;
};

// The radius goes in the upper 16 bits of plane_info, 164 becoming 10747904. Without a radius the
// list is cut to end just before the model, so that its index is out of range while the entries
// below it stay as they were.
std::vector<level::LevelState> models_with_radius(std::optional<std::uint16_t> radius) {
  std::vector<level::LevelState> models = testkit::person_tail_models();
  auto& entries = models.front().models->entries;
  if (radius) {
    entries[EXPLODING_PERSON_MODEL].plane_info = std::uint32_t{*radius} << 16;
  } else {
    entries.resize(EXPLODING_PERSON_MODEL);
  }
  return models;
}

TEST(MainBaseType9ActorTick, TheExplodingPersonRetargetsUntilItIsQueuedForDestruction) {
  ExplodingTickWorld w;
  // The tick is strict about these two words: in the block cases further down, a single changed
  // bit such as 0x2 in the value is enough to stop it.
  ASSERT_EQ(w.person().state_flags.known_mask, EXPLODING_DEFAULT_FLAGS);
  ASSERT_EQ(w.person().state_flags.value, EXPLODING_EFFECTIVE_FLAGS);
  bool retargeted = false;
  int frames = 0;
  MainBaseType9ActorTick t;
  do {
    t = w.tick();
    ++frames;
    // A blocked tick keeps its owner, so without this check a person stuck in a block would run on
    // to the 200 frame limit. The message is evaluated just on failure, so t.block is read only
    // when it is set.
    ASSERT_NE(t.kind, TickKind::Blocked) << frames << ": " << main_base_type9_production::debug_text(*t.block);
    ASSERT_NE(t.kind, TickKind::Dropped) << frames << ": " << main_base_type9_production::debug_text(*t.drop);
    if (t.production && t.production->retarget &&
        t.production->retarget->kind == shared_retarget_mover::SharedRetargetDecision::Kind::Replaced) {
      retargeted = true;
    }
  } while (t.keeps_owner() && frames < 200);
  EXPECT_EQ(t.kind, TickKind::TransitionCompleted);
  EXPECT_TRUE(retargeted) << "the person picks random points near it while it explodes";
  EXPECT_GE(frames, 50);
  EXPECT_LE(frames, 80);
  EXPECT_NE(std::ranges::find(w.store.actor_terminal_queue, PERSON), w.store.actor_terminal_queue.end());
}

TEST(MainBaseType9ActorTick, TheFrameTimerDrawsBelowTheCertainStepAndCarriesAboveIt) {
  // 125,000 us of carried and frame time still costs the step's draw but
  // never waits; 125,001 us runs a capped step and carries 1 us.
  ExplodingTickWorld at_cap;
  // 105,000 us carried and a 20,000 us frame make exactly 125,000 us. All of it runs: the timer
  // falls to 0 and the task clock gains 125 ms.
  at_cap.person().scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(125000 - FRAME_MICROS);
  const MainBaseType9ActorTick ran = at_cap.tick();
  EXPECT_EQ(ran.kind, TickKind::Continued);
  EXPECT_EQ(*at_cap.person().scheduler_step_timer.known_value(), 0u);
  EXPECT_EQ(at_cap.task().elapsed_ms, 125u);

  ExplodingTickWorld over;
  // 105,001 us and the frame make 125,001 us, one more than a step may run. The step takes 125,000
  // us, still 125 ms on the clock, and the last microsecond stays in the timer for the next frame.
  over.person().scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(125001 - FRAME_MICROS);
  EXPECT_EQ(over.tick().kind, TickKind::Continued);
  EXPECT_EQ(*over.person().scheduler_step_timer.known_value(), 1u);
  EXPECT_EQ(over.task().elapsed_ms, 125u);

  // The unit step runs 1 us whatever the frame.
  ExplodingTickWorld unit;
  // One microsecond is 0 whole milliseconds, so the task clock does not move although the tick
  // counts as continued.
  unit.person().scheduler_mode.unit_step = 1;
  unit.person().scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(125001 - FRAME_MICROS);
  EXPECT_EQ(unit.tick().kind, TickKind::Continued);
  EXPECT_EQ(unit.task().elapsed_ms, 0u);
}

TEST(MainBaseType9ActorTick, EachBlockKeepsTheOwnerAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(ExplodingTickWorld&)> arrange;
    BlockKind kind;
    std::uint32_t micros = FRAME_MICROS;
  };
  // The surface timer case sets 30 ms while the task clock is still at 0: the timer may not run
  // ahead of the task. A task clock of 1001 fails differently, by passing the 1000 ms lifetime.
  const Case cases[] = {
      {"a long frame", [](auto&) {}, BlockKind::ElapsedExceedsRetailCap, 125001},
      {"another effective word", [](auto& w) { w.person().state_flags.value |= 0x2u; },
       BlockKind::SchedulerStateUnresolved},
      {"a default word not all known", [](auto& w) { w.person().state_flags.known_mask &= ~0x1u; },
       BlockKind::SchedulerStateUnresolved},
      {"a peer's person", [](auto& w) { w.person().state_flags.value |= 0x80000000u; },
       BlockKind::RemoteSchedulerOwnerUnsupported},
      {"callbacks off", [](auto& w) { w.person().state_flags.value &= ~0x20000u; }, BlockKind::SchedulerCallbackDisabled},
      {"another word beside the passes' bits", [](auto& w) { w.person().state_flags.value ^= 0x06E00020u; },
       BlockKind::SchedulerStateUnresolved},
      {"attached", [](auto& w) { w.person().state_flags.value |= 0x1000u; }, BlockKind::OwnerTransitionSuppressed},
      {"carried", [](auto& w) { w.person().carrier_id = 3; }, BlockKind::UnexpectedRelationAttachment},
      {"an animation offset pending", [](auto& w) { w.person().attached_particles.update_flag = 1; },
       BlockKind::AnimationOffsetUnresolved},
      {"a callback mass", [](auto& w) { w.person().attached_particles.attached_mass = 5; },
       BlockKind::UnexpectedCallbackMass},
      {"another model", [](auto& w) { w.person().model_slots[3] = 557; }, BlockKind::ActiveModelMismatch},
      {"a task past its lifetime", [](auto& w) { w.task().elapsed_ms = 1001; }, BlockKind::SurfaceLifetimeEscapesClass14},
      {"a surface timer ahead of the task", [](auto& w) {
         w.person().surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(30);
       },
       BlockKind::SurfaceLifetimeInvariantMismatch},
      {"no body basis", [](auto& w) { w.person().body_basis.reset(); }, BlockKind::PhysicalBodyBasisUnresolved},
  };
  for (const Case& c : cases) {
    ExplodingTickWorld w;
    c.arrange(w);
    const entity::Entity before = w.person();
    const MainBaseType9ActorOwner held = w.owner;
    const auto state = w.fx.random.state;
    // Blocked every frame, not once.
    for (int frame = 0; frame < 3; ++frame) {
      const MainBaseType9ActorTick t = w.tick(c.micros);
      ASSERT_EQ(t.kind, TickKind::Blocked) << c.name << " frame " << frame;
      EXPECT_EQ(t.block->kind, c.kind) << c.name << ": " << main_base_type9_production::debug_text(*t.block);
    }
    EXPECT_EQ(w.owner, held) << c.name;
    EXPECT_EQ(w.fx.random.state, state) << c.name;
    EXPECT_EQ(w.person().position_raw(), before.position_raw()) << c.name;
    // Blocked time must not pile up: three blocked frames would otherwise add 60,000 us to the
    // timer, and the first frame to run again would take a far longer step.
    EXPECT_EQ(w.person().scheduler_step_timer, before.scheduler_step_timer) << c.name;
  }
  ExplodingTickWorld late;
  late.task().elapsed_ms = 1001;
  EXPECT_EQ(main_base_type9_production::debug_text(*late.tick().block),
            "Block(SurfaceLifetimeEscapesClass14 { maximum_timer_ms: 1001 })");
  ExplodingTickWorld mass;
  mass.person().attached_particles.attached_mass = 5;
  EXPECT_EQ(mass.tick().block->actual, 15u);
}

// A person as the world leaves it when the abort sets it exploding: in view
// and in detail, its surface bits not yet set by its tail, and bit 5 as a
// walking person carries it. Every frame runs, none waits on the timer's
// draws, the person turns to its targets, and it is queued for destruction
// once its second is out.
TEST(MainBaseType9ActorTick, APersonInViewExplodesEveryFrame) {
  testkit::ExplodingPersonWorld w;
  w.person().state_flags.value |= 0x20u;
  const auto died = w.die();
  ASSERT_TRUE(died && died->record.kind == 2);
  // The word contains 0x4000 for dying and the 0x20 set above, also 0x20000, without which the
  // tick blocks with callbacks disabled. Bit 0x1000 is clear, as an attached person would be
  // blocked as well.
  ASSERT_EQ(w.person().state_flags.value, 0x06064825u);
  MainBaseType9ActorOwner owner = exploding_person_owner(died->record.handle, PERSON, died->record.task_id);
  const float heading = w.person().heading;
  int frames = 0;
  bool turned = false;
  for (bool done = false; !done && frames < 100; ++frames) {
    w.person().state_flags.value |= entity::state_bit::IN_VIEW | entity::state_bit::DETAILED;  // the view pass
    const MainBaseType9ActorTick t =
        tick_main_base_type9_actor_owner_with_random(w.store, owner, {FRAME_MICROS, FRAME_MICROS, 7, &w.cache}, w.fx);
    ASSERT_NE(t.kind, TickKind::Blocked) << frames << ": " << main_base_type9_production::debug_text(*t.block);
    ASSERT_NE(t.kind, TickKind::Waiting) << frames;
    done = t.kind == TickKind::TransitionCompleted;
    if (!done) turned = turned || w.person().heading != heading;
  }
  EXPECT_TRUE(turned) << "it turns to the points it retargets to";
  // 1000 / 20 + 1 is 51. After 50 ticks the clock reads 1000 ms, which is not yet past the
  // lifetime; the 51st makes it 1020 and ends the task. The loop's increment runs after that tick
  // too, so it is counted.
  EXPECT_EQ(frames, 1000 / (FRAME_MICROS / 1000) + 1) << "one frame past the exploding second";
  EXPECT_NE(std::ranges::find(w.store.actor_terminal_queue, PERSON), w.store.actor_terminal_queue.end());
}

TEST(MainBaseType9ActorTick, TheGlobalModel558MustBeThereWithItsRadius) {
  // Absence and a wrong radius are told apart: a list that ends before the model is unavailable, a
  // model that is there with radius 164 is a mismatch.
  ExplodingTickWorld missing(models_with_radius(std::nullopt));
  EXPECT_EQ(missing.tick().block->kind, BlockKind::ActiveModelUnavailable);
  ExplodingTickWorld narrow(models_with_radius(164));
  EXPECT_EQ(narrow.tick().block->kind, BlockKind::ActiveModelMismatch);
  EXPECT_FALSE(preflight_model_and_surface_profile(narrow.person(), narrow.cache));
  ExplodingTickWorld exact;
  EXPECT_TRUE(preflight_model_and_surface_profile(exact.person(), exact.cache));
}

TEST(MainBaseType9OuterTail, ARawXOfFFFFIsStoredAtTheFarEdgeOfTheWorld) {
  ExplodingTickWorld w;
  entity::Entity& e = w.person();
  e.set_motion_raw((e.position_raw() & ~std::uint64_t{0xFFFF}) | 0xFFFF, 0);
  const auto read = snapshot_outer_state(w.store, w.owner.frame_token, PERSON);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->position_raw & 0xFFFF, 0xFFFFu);
  const auto ran = run_main_base_type9_outer_tail(w.store, w.owner.frame_token, PERSON, FRAME_MICROS, w.cache, w.fx, 7);
  ASSERT_TRUE(ran) << main_base_type9_production::debug_text(ran.error());
  // 65535 / 256 is 255.99609375. Were the word read as signed it would be -1 and land at
  // -0.00390625, on the opposite side of the world.
  EXPECT_EQ(w.person().position[0], 255.99609375f);
  // A person gone from under the tail blocks it.
  EXPECT_EQ(snapshot_outer_state(w.store, w.owner.frame_token + 1, PERSON).error().kind,
            BlockKind::OuterOwnerStateUnresolved);
}


// Under water with its lifetime running low, the person's tail draws once for
// a bubble: the chance is 1 in a quarter of the remaining percentage, never
// better than 1 in 2. A bubble the particle pool turns away (every slot
// taken by a particle of a higher list) still counts, as refused.
TEST(MainBaseType9OuterTail, ARunningLowLifetimeBubblesByItsRemainingShare) {
  struct Case {
    // The tail adds the frame first: 4570 becomes 4590, leaving 410 of 5000 ms, which is 8 percent
    // in whole numbers. A quarter of 8 is 2, so an even draw passes. 4770 leaves 210 ms, or 4
    // percent, whose quarter of 1 is raised to 2.
    std::uint32_t timer_ms;  // before this frame's 20 ms; 5000 ms of lifetime
    std::uint32_t seed;      // the world generator before the gate's draw
    bool full_pool;
    OuterTailCounters counted;
  };
  // With seed 6 the draw's high word is 58, with 7 61, with 2 45, with 8 64,
  // with 1 41.
  const Case cases[] = {
      {4570, 6, false, {.bubbles_spawned = 1}},  // 8 %: 1 in 2, and 58 is even
      {4570, 7, false, {}},                      // 61 is odd
      {4370, 6, false, {}},                      // 12 %: 1 in 3; 58 is even but no third
      {4370, 2, false, {.bubbles_spawned = 1}},  // 45 is a third
      {4770, 8, false, {.bubbles_spawned = 1}},  // 4 %: raised to 1 in 2
      {4770, 1, false, {}},
      {4570, 6, true, {.bubbles_refused = 1}},
  };
  for (const Case& c : cases) {
    ExplodingTickWorld w;
    qel_game::level::LevelState flooded;
    flooded.name = "first world under water";
    flooded.terrain = testkit::terrain_grid(testkit::flat_terrain(2, 2000));
    w.cache.append_level(std::move(flooded));
    w.person().surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(c.timer_ms);
    if (c.full_pool) {
      constexpr std::uint8_t ABOVE_BUBBLES = 16;  // list 4; a bubble's is 2
      for (std::size_t i = 0; i < world_fx::POOL_SIZE; ++i) {
        std::array<std::int32_t, 3> still{};
        // Each birth has to succeed: a single free slot would let the bubble in and turn the
        // refusal case into a spawn.
        ASSERT_TRUE(w.fx.materialize_particle_spawn_with_birth_context(
            {1.0f, 2.0f, 3.0f}, world_fx::class_spawn_record(ABOVE_BUBBLES, still, 0, 0),
            world_fx::BirthContext::none()));
      }
    }
    // Set last, so that nothing in the preparation can use up a draw and the gate gets the seed's
    // first number.
    w.fx.random.state = c.seed;
    const auto ran =
        run_main_base_type9_outer_tail(w.store, w.owner.frame_token, PERSON, FRAME_MICROS, w.cache, w.fx, 7);
    ASSERT_TRUE(ran) << main_base_type9_production::debug_text(ran.error()) << " timer " << c.timer_ms;
    EXPECT_EQ(ran->bubbles_spawned, c.counted.bubbles_spawned) << "timer " << c.timer_ms << " seed " << c.seed;
    EXPECT_EQ(ran->bubbles_refused, c.counted.bubbles_refused) << "timer " << c.timer_ms << " seed " << c.seed;
    // The pool begins empty, so the live count equals the bubbles spawned. When full it must stay
    // at its size, since a refused bubble neither adds a particle nor pushes one out.
    EXPECT_EQ(w.fx.pool.live_count, c.full_pool ? world_fx::POOL_SIZE : c.counted.bubbles_spawned);
  }
}

}  // namespace
}  // namespace qel_game::main_base_type9_actor_production
