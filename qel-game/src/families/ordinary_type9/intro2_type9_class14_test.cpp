#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::intro2_type9_class14::intro2_type9_class14_test {
namespace {

constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint32_t IMMEDIATE = 1u << 25;
using Kind = Class14TickOutcome::Kind;

// A level with model 558 loaded and one person, killed by the standard
// death, its body basis the one its walk left; the owner a lethal hit
// registers for it.
struct ExplodingWorld {
  ExplodingWorld() : world(10, {}, testkit::PersonWorld::hills(), 600) {
    world.manager = testkit::built_person_store(PERSON, X, Z);
    state_person_type(world.manager.type_metadata);
    const auto died = ordinary_type9_standard_death::publish_ordinary_type9_standard_death(
        store(), PERSON, false, 1, world.world_fx, 0x51, nullptr);
    if (!died) throw std::runtime_error("the person dies");
    world.world_fx.random.state = 1234;
    // The body basis its walk last published.
    person().body_basis = hover::HoverBasis::from_angle_words(
        hover::saturating_heading_word_from_radians(person().heading), static_cast<std::uint16_t>(person().attitude),
        static_cast<std::uint16_t>(person().attitude >> 16));
    const auto lease = ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(
        store().entities(), store().actor_lease(PERSON), PERSON);
    if (!lease) throw std::runtime_error("the death leaves its exploding task");
    owner.frame_token = owner.observed_frame_token = lease->frame_token;
    owner.entity_id = owner.observed_entity_id = PERSON;
    owner.exploding_task_id = owner.observed_exploding_task_id = lease->exploding_task_id;
  }
  entity::EntityManager& store() { return world.manager; }
  entity::Entity& person() { return *store().find_entity(PERSON); }
  const SharedRetargetTaskState& death_task() {
    return *person()
                .actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary)
                ->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>();
  }
  Class14TickOutcome tick(std::uint32_t micros = FRAME_MICROS) {
    return tick_intro2_type9_class14(owner, store(), {world.cache, world.world_fx, micros, 0, 0});
  }
  bool at_boundary() { return owner.completed_hit_boundary(store().entities(), store().actor_lease(PERSON)); }

  testkit::InPlayWorld world;
  Intro2Type9Class14Owner owner;
};

TEST(PersonType, TheLevelStatesThePersonsRunAwayCryWhereItsRecordLeavesItOpen) {
  using Cry = entity_collision_state::RetailOptional<std::uint16_t>;
  using Period = entity_collision_state::RetailRuntimeValue<std::uint32_t>;
  struct Case {
    const char* name;
    std::function<void(entity::EntityTypeRuntimeMetadata&)> record;
    Cry cry;
    Period period;
  };
  const Case cases[] = {
      {"open", [](auto&) {}, Cry::known(85), Period::known(0)},
      {"a cry of its own", [](auto& m) { m.run_away_sound_id = Cry::known(std::nullopt); m.run_away_sound_period_raw = Period::known(7); },
       Cry::known(std::nullopt), Period::known(7)},
      {"half stated", [](auto& m) { m.run_away_sound_period_raw = Period::known(7); }, Cry::unresolved(), Period::known(7)},
      {"not the person's record", [](auto& m) { m.topology.known_value()->sub_c = true; }, Cry::unresolved(),
       Period::unresolved()},
  };
  for (const Case& c : cases) {
    entity::EntityManager store = testkit::built_person_store(PERSON, X, Z);
    ASSERT_TRUE(store.type_metadata[9].run_away_sound_id.is_unresolved()) << "the record names no cry";
    c.record(store.type_metadata[9]);
    state_person_type(store.type_metadata);
    EXPECT_EQ(store.type_metadata[9].run_away_sound_id, c.cry) << c.name;
    EXPECT_EQ(store.type_metadata[9].run_away_sound_period_raw, c.period) << c.name;
  }
}

TEST(Intro2Type9Class14, AKilledPersonExplodesOnceItsDeathTaskHasRunOut) {
  ExplodingWorld w;
  ASSERT_TRUE(w.at_boundary());
  std::vector<Class14TickOutcome> outcomes;
  for (int frame = 0; frame < 200 && w.owner.flag == 0; ++frame) outcomes.push_back(w.tick());

  // Every tick after the first exploding one ran the exploding step again:
  // the phase turned 3 once and stayed.
  const auto advanced = std::ranges::count_if(outcomes, [](const auto& o) { return o.kind == Kind::Advanced; });
  EXPECT_GT(advanced, 1);
  ASSERT_EQ(outcomes.back(), (Class14TickOutcome{Kind::Rejected, "exploding owner", ExplodingStepCode::Completed}));
  EXPECT_EQ(w.owner.phase_word, EXPLODING_PHASE);
  EXPECT_EQ(w.owner.flag, 1);
  // 1000 ms at 20 ms a frame: the 51st frame takes the task past its life.
  EXPECT_EQ(outcomes.size(), 51u);
  EXPECT_NE(std::ranges::find(w.store().actor_terminal_queue, PERSON), w.store().actor_terminal_queue.end());
  EXPECT_FALSE(w.person().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
  EXPECT_EQ(w.tick().kind, Kind::AlreadyCompleted);
}

// While it explodes the person wanders: its exploding owner sets its death
// task's target to random points near it and walks it there, drawing the
// world's generator each step; the target never strays more than 16 world
// units (4,096 raw) from where the person stood when it was set.
TEST(Intro2Type9Class14, AKilledPersonWandersToPointsNearItWhileItExplodes) {
  ExplodingWorld w;
  const std::uint64_t start = w.person().position_raw();
  const auto target = [&] { return w.death_task().private_state.target_position_raw; };
  const auto first_target = target();
  auto last_target = first_target;
  int retargets = 0;
  int steps = 0;
  int steps_without_draws = 0;
  for (int frame = 0; frame < 200 && w.owner.flag == 0; ++frame) {
    const std::uint64_t at = w.person().position_raw();
    const auto random = w.world.world_fx.random.state;
    const Class14TickOutcome o = w.tick();
    if (o.exploding != ExplodingStepCode::Continued) continue;
    ++steps;
    steps_without_draws += w.world.world_fx.random.state == random ? 1 : 0;
    if (target() == last_target) continue;
    last_target = target();
    ++retargets;
    const auto raw = [](std::uint64_t p, int axis) { return static_cast<std::int16_t>(p >> (axis * 16)); };
    for (const int axis : {0, 2}) {
      const int offset = static_cast<std::int16_t>(last_target[static_cast<std::size_t>(axis)] - raw(at, axis));
      EXPECT_GE(offset, -4096);
      EXPECT_LT(offset, 4096);
    }
  }
  EXPECT_EQ(w.owner.flag, 1);
  EXPECT_GT(steps, 40);
  EXPECT_GE(retargets, 1);
  EXPECT_NE(last_target, first_target);
  EXPECT_EQ(steps_without_draws, 0) << "every exploding step draws the generator";
  EXPECT_NE(w.person().position_raw(), start);
}

TEST(Intro2Type9Class14, AHitFindsTheBoundaryOnlyBeforeTheExplosionAndUnderItsOwnLease) {
  ExplodingWorld w;
  EXPECT_TRUE(w.at_boundary());
  Intro2Type9Class14Owner other_task = w.owner;
  other_task.exploding_task_id += 1;
  EXPECT_FALSE(other_task.completed_hit_boundary(w.store().entities(), w.store().actor_lease(PERSON)));
  EXPECT_FALSE(w.owner.completed_hit_boundary(w.store().entities(), w.store().actor_lease(PERSON) + (1ull << 32)));
  w.owner.flag = 1;
  EXPECT_FALSE(w.at_boundary());
  w.owner.flag = 0;
  // In phase 3 the lease still matches, yet the person is exploding.
  w.owner.phase_word = EXPLODING_PHASE;
  EXPECT_FALSE(w.at_boundary());
}

TEST(Intro2Type9Class14, ARefusedTickLeavesThePersonTheOwnerAndTheGeneratorAsTheyWere) {
  struct Case {
    const char* name;
    void (*spoil)(ExplodingWorld&);
    Class14TickOutcome expected;
  };
  const Case cases[] = {
      {"another allocation", [](ExplodingWorld& w) { w.owner.frame_token += 1ull << 32; }, {Kind::NotOwned}},
      {"a wind", [](ExplodingWorld& w) { w.store().environment.mode = entity::LevelEnvironment::ConstantWind; },
       {Kind::Rejected, "wind mode"}},
      {"a peer's person", [](ExplodingWorld& w) { w.person().state_flags.value |= 1u << 31; },
       {Kind::Rejected, "local owner"}},
      {"another relation policy",
       [](ExplodingWorld& w) { w.person().effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(46); },
       {Kind::Rejected, "default flags"}},
      {"a looping sound", [](ExplodingWorld& w) { w.person().looping_sound_attachment = 1; },
       {Kind::Rejected, "sound attachment"}},
      {"an unknown outer bit", [](ExplodingWorld& w) { w.person().state_flags.known_mask &= ~0x1000u; },
       {Kind::Rejected, "outer state"}},
      {"another person record", [](ExplodingWorld& w) { w.store().type_metadata[9].initial_health = 1501; },
       {Kind::Rejected, "type9 profile"}},
      {"unstated world effects",
       [](ExplodingWorld& w) { w.store().type_metadata[9].surface_effects = {}; },
       {Kind::Rejected, "world effects"}},
      {"another surface lifetime",
       [](ExplodingWorld& w) {
         w.store().type_metadata[9].surface_effects =
             entity::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({4999, 1});
       },
       {Kind::Rejected, "world effects profile"}},
  };
  for (const Case& c : cases) {
    ExplodingWorld w;
    c.spoil(w);
    const entity::Entity before = w.person();
    const Intro2Type9Class14Owner owner = w.owner;
    EXPECT_EQ(w.tick(), c.expected) << c.name;
    EXPECT_EQ(w.owner, owner) << c.name;
    EXPECT_EQ(w.world.world_fx.random.state, 1234u) << c.name;
    EXPECT_EQ(w.person().position_raw(), before.position_raw()) << c.name;
    EXPECT_EQ(w.death_task(), *before.actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary)
                                   ->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>())
        << c.name;
  }
}

TEST(Intro2Type9Class14, ThePrefixFiresPastAFullStepOrAtRandomAndStoresTheFrameWord) {
  using Prefix = ordinary_type9_outer_tail::Class14SchedulerPrefix;
  namespace ot = ordinary_type9_outer_tail;
  // The frame word: base + 10, 16 bits, never 0.
  EXPECT_EQ(ot::class14_frame_word(0), 10);
  EXPECT_EQ(ot::class14_frame_word(0xFFF5), 0xFFFF);
  EXPECT_EQ(ot::class14_frame_word(0xFFF6), 1);
  EXPECT_EQ(ot::class14_frame_word(0xFFF7), 1);

  const auto prefix = [](ExplodingWorld& w, std::uint32_t micros, std::uint32_t random_word = 0xFFFF) {
    // The draws: the long timer's, then the step's threshold (its high word).
    w.world.world_fx.random.state = testkit::random_state_for_word(static_cast<std::uint16_t>(random_word), 1);
    return ot::apply_class14_scheduler_prefix(w.store(), w.store().actor_lease(PERSON), PERSON, micros,
                                              w.world.world_fx.random);
  };
  {
    // Exactly 125,000 µs forces no step: the step still draws its threshold
    // (and meets it). Only more forces the step, without that draw, and
    // carries the rest.
    ExplodingWorld w;
    w.person().state_flags.value &= ~IMMEDIATE;
    EXPECT_EQ(prefix(w, 125000), (Prefix{Prefix::Kind::Fired, 125000}));
    EXPECT_EQ(*w.person().scheduler_step_timer.known_value(), 0u);
    qel_formats::world_random::WorldRandom two{testkit::random_state_for_word(0xFFFF, 1)};
    two.next();
    two.next();
    EXPECT_EQ(w.world.world_fx.random.state, two.state);
    ExplodingWorld v;
    v.person().state_flags.value &= ~IMMEDIATE;
    v.person().attached_particles.attached_mass = 0xFFF6;
    EXPECT_EQ(prefix(v, 125001), (Prefix{Prefix::Kind::Fired, 125000}));
    EXPECT_EQ(*v.person().scheduler_step_timer.known_value(), 1u);
    qel_formats::world_random::WorldRandom one{testkit::random_state_for_word(0xFFFF, 1)};
    one.next();
    EXPECT_EQ(v.world.world_fx.random.state, one.state);
    // Base 0xFFF6: the frame word wraps past 0 to 1.
    EXPECT_EQ(v.person().mass, 1);
  }
  {
    // A low threshold fires early with what has gathered.
    ExplodingWorld w;
    w.person().state_flags.value &= ~IMMEDIATE;
    EXPECT_EQ(prefix(w, 20000, 0), (Prefix{Prefix::Kind::Fired, 20000}));
    EXPECT_EQ(w.person().mass, 10);
  }
  {
    // Unit steps count 1 whatever the time.
    ExplodingWorld w;
    w.person().state_flags.value |= IMMEDIATE;
    w.person().scheduler_mode.unit_step = 1;
    const std::uint32_t clock = *w.person().scheduler_clock.known_value();
    EXPECT_EQ(prefix(w, 20000), (Prefix{Prefix::Kind::Fired, 1}));
    EXPECT_EQ(*w.person().scheduler_clock.known_value(), clock + 1);
  }
  {
    // An immediate timer with the frame word locked, or another lease: blocked, nothing stored.
    ExplodingWorld w;
    w.person().state_flags.value |= IMMEDIATE;
    w.person().attached_particles.update_flag = 1;
    const entity::Entity before = w.person();
    EXPECT_EQ(prefix(w, 20000), Prefix{});
    EXPECT_EQ(w.person().scheduler_step_timer, before.scheduler_step_timer);
    EXPECT_EQ(ot::apply_class14_scheduler_prefix(w.store(), w.store().actor_lease(PERSON) + 1, PERSON, 20000,
                                                 w.world.world_fx.random),
              Prefix{});
  }
}


// --- the ordinary family ---------------------------------------------------

// The same dying person as a blast leaves it, with the Main Base's exploding
// owner record; its tail's world has model 558 with its bubble extent 165
// over the person's hills, every state bit of the person known and the body
// basis its walk last published.
struct BlastExplodingWorld : ExplodingWorld {
  BlastExplodingWorld() : tail_cache(testkit::person_tail_models()) {
    level::LevelState level;
    level.name = "tail level";
    level.terrain = testkit::PersonWorld::hills();
    tail_cache.append_level(std::move(level));
    record.frame_token = owner.frame_token;
    record.entity_id = PERSON;
    record.exploding_task_id = owner.exploding_task_id;
    person().state_flags.known_mask = 0xFFFFFFFF;
    person().surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    person().body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(person().heading),
                                                              static_cast<std::uint16_t>(person().attitude),
                                                              static_cast<std::uint16_t>(person().attitude >> 16));
    person().state_flags.value |= 0x4;  // the basis is published
  }
  OrdinaryClass14StepOutcome step(const ExplodingStep& exploding = shipped_exploding_step()) {
    return step_ordinary_type9_class14(record, store(), {tail_cache, world.world_fx, FRAME_MICROS, 0, 0}, 0x51,
                                       exploding);
  }
  resource_cache::ResourceCache tail_cache;
  MainBaseType9ExplodingProductionOwner record;
};

// An exploding step that answers as it is told and counts its calls.
struct ToldExplodingStep final : ExplodingStep {
  explicit ToldExplodingStep(ExplodingStepCode c) : code(c) {}
  ExplodingStepCode step(entity::EntityManager&, MainBaseType9ExplodingProductionOwner& block,
                         const ExplodingStepContext&) const override {
    ++calls;
    block.state_word += 1;
    return code;
  }
  ExplodingStepCode code;
  mutable int calls = 0;
};

TEST(OrdinaryType9Class14, ABlastKilledPersonExplodesStepByStepAndItsTailCommitsItsMotion) {
  using StepKind = OrdinaryClass14StepOutcome::Kind;
  BlastExplodingWorld w;
  w.person().state_flags.value |= IMMEDIATE;  // every frame fires
  std::vector<OrdinaryClass14StepOutcome> outcomes;
  for (int frame = 0; frame < 200; ++frame) {
    outcomes.push_back(w.step());
    if (outcomes.back().exploding == ExplodingStepCode::Completed) break;
  }
  // Each fired frame ran the exploding step, then a tail that ran to its end.
  ASSERT_GT(outcomes.size(), 2u);
  EXPECT_EQ(outcomes.front(), (OrdinaryClass14StepOutcome{StepKind::Driven, ExplodingStepCode::Continued, std::nullopt,
                                                          ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag::Completed}));
  // 1000 ms at 20 ms a frame: the 51st frame takes the death task past its life.
  EXPECT_EQ(outcomes.size(), 51u);
  EXPECT_NE(std::ranges::find(w.store().actor_terminal_queue, PERSON), w.store().actor_terminal_queue.end());
}

TEST(OrdinaryType9Class14, AHeldTimerWaitsAndAnEndedStepEndsTheOwner) {
  using StepKind = OrdinaryClass14StepOutcome::Kind;
  {
    // The frame word locked under an immediate timer: nothing runs, nothing changes.
    BlastExplodingWorld w;
    w.person().state_flags.value |= IMMEDIATE;
    w.person().attached_particles.update_flag = 1;
    const ToldExplodingStep step(ExplodingStepCode::Continued);
    const MainBaseType9ExplodingProductionOwner before = w.record;
    EXPECT_EQ(w.step(step), OrdinaryClass14StepOutcome{StepKind::Blocked});
    EXPECT_EQ(step.calls, 0);
    EXPECT_EQ(w.record, before);
  }
  {
    // A timer that does not fire this frame.
    BlastExplodingWorld w;
    w.person().state_flags.value &= ~IMMEDIATE;
    w.world.world_fx.random.state = testkit::random_state_for_word(0xFFFF, 1);
    const ToldExplodingStep step(ExplodingStepCode::Continued);
    EXPECT_EQ(w.step(step), OrdinaryClass14StepOutcome{StepKind::Idle});
    EXPECT_EQ(step.calls, 0);
  }
  for (const ExplodingStepCode code : {ExplodingStepCode::Dropped, ExplodingStepCode::Failed}) {
    // Dropped or failed: no tail; the block's words come back to the record.
    BlastExplodingWorld w;
    w.person().state_flags.value |= IMMEDIATE;
    const ToldExplodingStep step(code);
    const auto position = w.person().position_raw();
    EXPECT_EQ(w.step(step), (OrdinaryClass14StepOutcome{StepKind::Ended, code}));
    EXPECT_EQ(w.record.state_word, 2u);
    EXPECT_EQ(w.person().position_raw(), position);
  }
  {
    // A tail that cannot start (the person's model is not the person's) is the step's end this frame.
    BlastExplodingWorld w;
    w.person().state_flags.value |= IMMEDIATE;
    w.person().active_model = 557;
    const ToldExplodingStep step(ExplodingStepCode::Continued);
    EXPECT_EQ(w.step(step), (OrdinaryClass14StepOutcome{StepKind::SuffixRefused, ExplodingStepCode::Continued,
                                                        ordinary_type9_outer_tail::OuterTailStartRefusal::Model}));
  }
}

TEST(OrdinaryType9Class14, TheTableRunsTheFamilyAndAHitFindsItsBoundaryUnderTheLease) {
  BlastExplodingWorld w;
  const auto& family = shipped_ordinary_type9_class14_family();
  ASSERT_EQ(specialized_actor_task_production::shipped_family_table().find(family.family()), &family);
  const auto owner = specialized_actor_task_production::SpecializedActorTaskOwner::make<
      specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9Class14>(w.record);
  EXPECT_TRUE(family.completed_boundary(owner, w.store()));
  MainBaseType9ExplodingProductionOwner other = w.record;
  other.exploding_task_id += 1;
  EXPECT_FALSE(family.completed_boundary(
      specialized_actor_task_production::SpecializedActorTaskOwner::make<
          specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9Class14>(other),
      w.store()));
  other = w.record;
  other.phase_word = EXPLODING_PHASE;
  EXPECT_FALSE(family.completed_boundary(
      specialized_actor_task_production::SpecializedActorTaskOwner::make<
          specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9Class14>(other),
      w.store()));

  // Ticked by the table, frame by frame, the owner lives until the explosion
  // is over and then ends.
  w.person().state_flags.value |= IMMEDIATE;
  specialized_actor_task_production::FamilyTickContext context;
  context.frame_micros = FRAME_MICROS;
  context.world_fx = &w.world.world_fx;
  context.resource_cache = &w.tail_cache;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> held = owner;
  int ticks = 0;
  while (held && ticks < 200) {
    held = family.tick(w.store(), std::move(*held), context).successor;
    ++ticks;
  }
  EXPECT_EQ(ticks, 51);
  EXPECT_NE(std::ranges::find(w.store().actor_terminal_queue, PERSON), w.store().actor_terminal_queue.end());
}

}  // namespace
}  // namespace qel_game::intro2_type9_class14::intro2_type9_class14_test
