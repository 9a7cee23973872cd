// Hits on a type-13 gunner: a shot that hurts it and sends it back to a
// fresh first behaviour, through the routing of play and the opening scene's
// delivery (its particle offer and its static-route path), each refusal with
// its text (those before any change leave the gunner as it was, those after
// park its owner), and the way out of a park: a parked or waiting owner is
// adopted afresh and the gunner takes the hit.
#include "qel_game/families/intro2_type13/impact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/flying_surface_contact.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type13/world.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
#include "testkit/actor_log_probe.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"
#include "testkit/type13_type.hpp"

namespace qel_game::intro2_type13::impact_test {
namespace {

namespace sched = specialized_actor_task_production;
namespace ihd = intro2_hit_delivery;
using entity::Entity;
using world_fx::ParticleEntityImpact;
using Kind = Intro2Type13ImpactOutcome::Kind;

constexpr std::uint32_t GUNNER = 40;
constexpr std::uint32_t CURING = 0x43F7C0;
constexpr std::uint32_t DYING = 1u << 14;
constexpr std::uint32_t REACTS = 1u << 26;
constexpr std::uint32_t PEER = 1u << 31;
constexpr std::uint16_t HIT_SOUND = 9;
// The spawn list's state word: task-driven, in detailed view, reacting to
// hits and open to checked damage.
constexpr std::uint32_t SPAWN_STATE = 0x06078805;
constexpr std::uint32_t TICK = 321;
constexpr std::uint32_t HEALTH = 1000;
constexpr std::uint32_t ACQUIRING_SEED = 0x43882AD6;  // born searching (class 7)
constexpr std::uint32_t AIMLESS_SEED = 0x6328849D;    // born aimless (class 5)

std::uint8_t particle_class(std::optional<std::uint32_t> routine) { return testkit::particle_class_of(routine); }
std::uint8_t static_route_class() {
  for (unsigned c = 0; c < 96; ++c) {
    if (world_fx::particle_uses_static_route_entity_hit(static_cast<std::uint8_t>(c)))
      return static_cast<std::uint8_t>(c);
  }
  qel_core::fatal_stop("a static-route particle class");
}

// A shot of the player's craft: `amount` on channel 2.
ParticleEntityImpact shot(std::int32_t amount = 300) {
  return testkit::ground_hit_shot(GUNNER, particle_class(std::nullopt), {{2, 0}, {amount, 0}});
}
ParticleEntityImpact curing() {
  ParticleEntityImpact hit = shot();
  hit.damage_tag = 0;
  hit.set_packet(damage::DamagePacket{{2, 0}, {1000, 0}});
  hit.source_class = particle_class(CURING);
  return hit;
}
ParticleEntityImpact blob(std::int32_t amount = 300) {
  ParticleEntityImpact hit = shot(amount);
  hit.source_class = static_route_class();
  return hit;
}

std::size_t sounds_of(const world_fx::WorldFx& fx, std::uint64_t id) {
  return static_cast<std::size_t>(std::ranges::count(testkit::positional_sound_ids(fx), id));
}

// The opening world's gunner published in a small world, adopted by the
// scheduler, with its accepted-hit sound, its health and a damage profile
// that takes every channel whole; deaths run in the playing world's frame.
struct GunnerHitWorld : testkit::Class49DeathWorld {
  sched::SpecializedActorTaskScheduler tasks;
  playing_death_publishers::PlayingDeathPublishers deaths{
      {.cache = cache, .static_damage = scheduler, .scheduler = tasks, .families = sched::shipped_family_table()}};

  explicit GunnerHitWorld(std::uint32_t seed = ACQUIRING_SEED) {
    store.type_metadata = entity::test_world::authored_types(14, {{TYPE13, testkit::type13_collision_type()}});
    store.type_metadata.resize(130);
    Entity e = testkit::published_opening_type13(GUNNER, store.type_metadata[TYPE13], seed, SPAWN_STATE);
    e.checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
    e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(HEALTH);
    std::array<std::uint32_t, 14> damage_profile{};
    for (std::size_t i = 7; i < 14; ++i) damage_profile[i] = 256;
    e.damage_profile = damage_profile;
    e.mass = 100;
    store.append_live_entity(std::move(e));
    tasks.register_intro2_type13_search_attack(*adopt_entity(store, GUNNER));
  }
  Entity& gunner() { return *store.find_entity(GUNNER); }
  // The searching gunner's style moved to another frame (its graph does not look at it).
  void restyle(std::uint32_t frame) {
    auto& context = **gunner().behavior_context.known_value();
    std::get<entity_behavior::BehaviorStyle>(context.active_style.style).frame_address = frame;
  }
  std::uint32_t health() { return *gunner().health_state.known_value(); }
  shared_actor_impact::PlayingActorHitContext context() {
    return {.cache = cache,
            .store = store,
            .fx = fx,
            .scheduler = tasks,
            .publishers = deaths,
            .static_damage = &scheduler,
            .stamp = TICK};
  }
  ihd::Intro2HitContext scene() {
    return {.store = store,
            .cache = cache,
            .fx = fx,
            .static_damage = scheduler,
            .scheduler = tasks,
            .tick = TICK,
            .publishers = deaths};
  }
  Intro2Type13ImpactOutcome hit(const ParticleEntityImpact& impact) { return apply_particle_hit(context(), impact); }
  ihd::Intro2EntityImpactDelivery deliver(const ParticleEntityImpact& impact) {
    return ihd::deliver_intro2_impact(scene(), impact, ihd::shipped_intro2_hit_families());
  }
  Intro2Type13WorldOwner* owner() {
    for (auto& o : tasks.owners) {
      if (auto* record = o.get_if<sched::SpecializedActorTaskFamily::Intro2Type13SearchAttack>()) return record;
    }
    return nullptr;
  }
  bool contact_parked() {
    for (const auto& o : tasks.owners) {
      if (o.entity_id() == GUNNER && o.contact_prefix() != nullptr) return true;
    }
    return false;
  }
  // The scheduler drives the graph the gunner now carries, from rest.
  bool owner_fresh() {
    const auto fresh = adopt_entity(store, GUNNER);
    return fresh && owner() != nullptr && *owner() == *fresh && tasks.owners.size() == 1;
  }
};

TEST(Type13Hit, AShotHurtsTheGunnerAndSendsItBackToAFreshFirstBehaviour) {
  for (const std::uint32_t seed : {ACQUIRING_SEED, AIMLESS_SEED}) {
    SCOPED_TRACE(testing::Message() << std::hex << seed);
    GunnerHitWorld w(seed);
    const std::uint32_t draws = w.fx.random.state;
    const Intro2Type13ImpactOutcome o = w.hit(shot(300));
    ASSERT_EQ(o.kind, Kind::Applied) << o.block;
    EXPECT_EQ(o.filtered_damage, 300);
    EXPECT_FALSE(o.death);
    EXPECT_TRUE(o.reselected) << "every one of its styles calls the C690 transition";
    EXPECT_NE(w.fx.random.state, draws);
    EXPECT_EQ(w.health(), HEALTH - 300);
    EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, TICK);
    EXPECT_EQ(sounds_of(w.fx, HIT_SOUND), 1u);
    EXPECT_TRUE(w.owner_fresh());
  }
}

TEST(Type13Hit, AHitWithoutItsPacketOnlyReselects) {
  GunnerHitWorld w(AIMLESS_SEED);
  ParticleEntityImpact hit = shot();
  hit.no_packet = 1;
  const Intro2Type13ImpactOutcome o = w.hit(hit);
  ASSERT_EQ(o.kind, Kind::Applied) << o.block;
  EXPECT_TRUE(o.reselected);
  EXPECT_EQ(o.filtered_damage, 0);
  EXPECT_EQ(w.health(), HEALTH);
  EXPECT_EQ(sounds_of(w.fx, HIT_SOUND), 0u);
}

// The routing of play takes a gunner published under its allocation handle;
// the opening scene offers its hits to the gunner's family.
TEST(Type13Hit, ThePlayRoutingAndTheOpeningSceneHandTheGunnerItsHit) {
  {
    GunnerHitWorld w;
    w.gunner().intro2_type13->allocation = Type13AllocationHandle{w.store.actor_lease(GUNNER), GUNNER};
    const auto routed = shared_actor_impact::apply_playing_actor_particle_hit(
        w.context(), shot(), shared_actor_impact::shipped_actor_hit_families());
    ASSERT_TRUE(routed.has_value());
    EXPECT_EQ(routed->variant, shared_actor_impact::HitVariant::Type13);
    EXPECT_TRUE(routed->applied()) << routed->diagnostic();
    EXPECT_EQ(w.health(), HEALTH - 300);
  }
  {
    GunnerHitWorld w;
    const ihd::Intro2EntityImpactDelivery d = w.deliver(shot());
    ASSERT_EQ(d.steps.size(), 1u) << ihd::debug_text(d);
    EXPECT_EQ(d.steps[0].kind, ihd::Intro2ImpactStepKind::Type13Damage);
    EXPECT_EQ(ihd::debug_text(d), "target 40: Type13Damage(Applied(filtered 300, after buffer 300, death false))");
    EXPECT_TRUE(w.owner_fresh());
  }
}

// A static-route blob on the opening scene's gunner: stamped, sounded,
// reselected, pushed eight times as hard and hurt.
TEST(Type13Hit, AStaticRouteBlobRunsTheGunnersOwnSequence) {
  GunnerHitWorld w;
  w.gunner().hit_model_tag = 7;
  const ihd::Intro2EntityImpactDelivery d = w.deliver(blob(300));
  ASSERT_EQ(d.steps.size(), 1u);
  EXPECT_EQ(d.steps[0].kind, ihd::Intro2ImpactStepKind::Type13StaticDamage);
  const auto& outcome = std::get<ihd::Intro2Type13StaticOutcome>(d.steps[0].outcome);
  ASSERT_TRUE(outcome.is_applied()) << ihd::debug_text(d);
  EXPECT_EQ(w.health(), HEALTH - 300);
  EXPECT_EQ(w.gunner().hit_model_tag, 0u);
  EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, TICK);
  EXPECT_EQ(sounds_of(w.fx, HIT_SOUND), 1u);
  EXPECT_TRUE(w.owner_fresh());

  // Its refusals after the stamp park the owner; a blob on a parked gunner
  // that cannot be adopted again is refused before any change.
  GunnerHitWorld p;
  p.gunner().state_flags.known_mask &= ~REACTS;
  const auto parked = std::get<ihd::Intro2Type13StaticOutcome>(p.deliver(blob()).steps.at(0).outcome);
  ASSERT_NE(parked.block(), nullptr);
  EXPECT_EQ(parked.block()->reason.text, "state bits");
  EXPECT_TRUE(parked.block()->committed_prefix);
  EXPECT_TRUE(p.contact_parked());
  p.gunner().behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
  const Entity before = p.gunner();
  const auto pending = std::get<ihd::Intro2Type13StaticOutcome>(p.deliver(blob()).steps.at(0).outcome);
  ASSERT_NE(pending.block(), nullptr);
  EXPECT_EQ(pending.block()->reason.text, "pending actor prefix");
  EXPECT_FALSE(pending.block()->committed_prefix);
  EXPECT_TRUE(p.gunner() == before);
}

// Each refusal of the hit, from one changed fact. Those before the hit
// changes the gunner leave it as it was and park nothing; those after park
// its owner as a contact prefix.
TEST(Type13Hit, EachRefusalHasItsText) {
  struct Case {
    const char* text;
    std::function<void(GunnerHitWorld&)> setup;
    std::function<ParticleEntityImpact()> hit;
    bool parks;
  };
  const auto shot_of = [] { return shot(); };
  const auto foreign_style = [](std::uint32_t frame) { return [frame](GunnerHitWorld& w) { w.restyle(frame); }; };
  const Case cases[] = {
      {"Runtime(\"particle provenance\")", [](GunnerHitWorld&) {},
       [] {
         ParticleEntityImpact h = shot();
         h.flags = 0;  // no source type
         return h;
       },
       false},
      {"Runtime(\"metadata\")", [](GunnerHitWorld& w) { w.store.type_metadata.resize(13); }, shot_of, false},
      {"Runtime(\"native allocation\")",
       [](GunnerHitWorld& w) {
         w.gunner().intro2_type13->allocation = Type13AllocationHandle{7, GUNNER};
       },
       shot_of, false},
      {"Runtime(\"completed actor custody\")", [](GunnerHitWorld& w) { w.tasks.owners.clear(); }, shot_of, false},
      {"Runtime(\"model-switch prefix\")", [](GunnerHitWorld&) {}, curing, false},
      {"Runtime(\"unaudited style hit slot\")", foreign_style(0x4C7000), shot_of, true},
      {"C690Plan(StateFlagsUnresolved)", [](GunnerHitWorld& w) { w.gunner().state_flags.known_mask &= ~0x1000u; },
       shot_of, true},
      {"C690Publication(ActorCommonAxisDescriptorUnresolved)",
       [](GunnerHitWorld& w) { w.gunner().actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::unresolved(); },
       shot_of, true},
      {"Runtime(\"state bits\")", [](GunnerHitWorld& w) { w.gunner().state_flags.known_mask &= ~REACTS; }, shot_of,
       true},
      {"Runtime(\"zero impact mass\")", [](GunnerHitWorld& w) { w.gunner().mass = 0; }, shot_of, true},
      {"Runtime(\"network impact\")", [](GunnerHitWorld& w) { w.gunner().state_flags.value |= PEER; }, shot_of, true},
      {"Damage(Health: Unresolved(health))",
       [](GunnerHitWorld& w) { w.gunner().health_state = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); },
       shot_of, true},
      {"Runtime(\"accepted-hit sound\")",
       [](GunnerHitWorld& w) {
         w.gunner().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
       },
       shot_of, true},
      {"Runtime(\"accepted-hit model extent\")",
       [](GunnerHitWorld& w) {
         w.gunner().capability_flags |= 1u << 3;
         w.cache = resource_cache::ResourceCache(std::vector<level::LevelState>{});  // no model loaded
       },
       shot_of, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GunnerHitWorld w;
    c.setup(w);
    const Entity before = w.gunner();
    const Intro2Type13ImpactOutcome o = w.hit(c.hit());
    ASSERT_EQ(o.kind, Kind::Rejected);
    EXPECT_EQ(o.block, c.text);
    EXPECT_EQ(o.parked, c.parks);
    EXPECT_EQ(w.contact_parked(), c.parks);
    if (!c.parks) {
      EXPECT_TRUE(w.gunner() == before) << "the gunner is as it was";
    }
  }
}

// A shot that takes the gunner's health to 0 blows it up: it is switched to
// its death, its tasks go, its owner leaves the scheduler and the store
// removes it at the next clean-up. The routing of play and the opening
// scene's delivery run the same death, whether the gunner's row is its
// record as read or as the level's construction states it (with its
// static-contact policy).
TEST(Type13Hit, ALethalShotBlowsTheGunnerUpAndItIsRemoved) {
  enum class Way { Own, Routed, Scene };
  for (const bool stated : {false, true}) {
    for (const Way way : {Way::Own, Way::Routed, Way::Scene}) {
      const bool routed = way == Way::Routed;
      SCOPED_TRACE(routed ? "through the routing of play" : way == Way::Scene ? "the opening scene's" : "its own hit");
      SCOPED_TRACE(stated ? "row as the level states it" : "row as read");
      GunnerHitWorld w(AIMLESS_SEED);
      w.types().entries[TYPE13] = testkit::entry_as_read(testkit::type13_collision_type());
      if (stated) {
        entity::in_play_construction::state_type_records(w.store.type_metadata);
        ASSERT_EQ(w.store.type_metadata[TYPE13].common_dying.expected_effective_flags, 8u);
      }
      w.gunner().health_state = entity::RetailRuntimeValue<std::uint32_t>::known(100);
      w.gunner().intro2_type13->allocation = Type13AllocationHandle{w.store.actor_lease(GUNNER), GUNNER};
      bool death = false;
      if (way == Way::Scene) {
        const ihd::Intro2EntityImpactDelivery d = w.deliver(shot(300));
        death = ihd::debug_text(d).find("death true") != std::string::npos;
        EXPECT_TRUE(death) << ihd::debug_text(d);
      } else if (routed) {
        const auto o = shared_actor_impact::apply_playing_actor_particle_hit(
            w.context(), shot(300), shared_actor_impact::shipped_actor_hit_families());
        ASSERT_TRUE(o.has_value());
        ASSERT_TRUE(o->applied()) << o->diagnostic();
        const auto& family = std::get<shared_actor_impact::FamilyHitOutcome>(o->payload);
        ASSERT_TRUE(family.is_applied());
        death = std::get<shared_actor_impact::FamilyHitOutcome::Applied>(family.end).report.death_published;
      } else {
        const Intro2Type13ImpactOutcome o = w.hit(shot(300));
        ASSERT_EQ(o.kind, Kind::Applied) << o.block;
        EXPECT_EQ(o.filtered_damage, 300);
        death = o.death;
      }
      EXPECT_TRUE(death);
      Entity& e = w.gunner();
      EXPECT_EQ(*e.health_state.known_value(), 0u);
      EXPECT_NE(e.state_flags.value & DYING, 0u);
      EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, GUNNER));
      for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
      EXPECT_TRUE(std::ranges::none_of(w.tasks.owners, [](const auto& o) { return o.entity_id() == GUNNER; }));
      // A second shot at the wreck changes nothing.
      const Intro2Type13ImpactOutcome again = w.hit(shot(300));
      EXPECT_FALSE(again.death) << again.block;
      w.store.cleanup_pending_actor_deferred_destroys();
      EXPECT_EQ(w.store.find_entity(GUNNER), nullptr);
    }
  }
}

// A gunner brought down onto the ground takes the ground's collision damage;
// killed so, it explodes as a shot kills it and is removed. A blow it
// outlives only hurts it.
TEST(Type13Hit, AGunnerDashedOnTheGroundBlowsUpAndIsRemoved) {
  for (const std::int32_t amount : {40, 64'487}) {
    SCOPED_TRACE(amount);
    GunnerHitWorld w(AIMLESS_SEED);
    w.types().entries[TYPE13] = testkit::entry_as_read(testkit::type13_collision_type());
    w.gunner().intro2_type13->allocation = Type13AllocationHandle{w.store.actor_lease(GUNNER), GUNNER};
    flying_surface_contact::SurfaceContactWorld ground{w.store, w.cache, w.fx, w.deaths, w.tasks, TICK};
    bool committed = false;
    const auto refused = flying_surface_contact::null_hook_collision_damage(ground, GUNNER, amount, committed);
    ASSERT_EQ(refused, std::nullopt) << *refused;
    EXPECT_FALSE(committed);
    Entity& e = w.gunner();
    if (amount < static_cast<std::int32_t>(HEALTH)) {
      EXPECT_EQ(w.health(), HEALTH - static_cast<std::uint32_t>(amount));
      EXPECT_EQ(e.state_flags.value & DYING, 0u);
      EXPECT_TRUE(w.owner_fresh());
      continue;
    }
    EXPECT_EQ(w.health(), 0u);
    EXPECT_NE(e.state_flags.value & DYING, 0u);
    EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, GUNNER));
    for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
    EXPECT_TRUE(std::ranges::none_of(w.tasks.owners, [](const auto& o) { return o.entity_id() == GUNNER; }));
    w.store.cleanup_pending_actor_deferred_destroys();
    EXPECT_EQ(w.store.find_entity(GUNNER), nullptr);
  }
}

// A plain style's callback does nothing: the gunner keeps its behaviour and
// takes the damage.
TEST(Type13Hit, APlainStyleTakesTheHitWithoutATransition) {
  GunnerHitWorld w;
  w.restyle(0x4C7978);
  const auto context_before = w.gunner().behavior_context;
  const Intro2Type13ImpactOutcome o = w.hit(shot());
  ASSERT_EQ(o.kind, Kind::Applied) << o.block;
  EXPECT_FALSE(o.reselected);
  EXPECT_TRUE(w.gunner().behavior_context == context_before);
  EXPECT_EQ(w.health(), HEALTH - 300);
}

// A gunner whose owner waits (a parked callback failure, a held visit, a
// contact prefix left by a refused hit) is adopted afresh and takes the hit;
// one that cannot be adopted again stays as it was.
TEST(Type13Hit, AParkedOrWaitingGunnerIsAdoptedAfreshAndTakesTheHit) {
  struct Case {
    const char* what;
    std::function<void(GunnerHitWorld&)> park;
  };
  const Case cases[] = {
      {"a parked callback failure",
       [](GunnerHitWorld& w) { w.owner()->scheduler->state = Intro2Type13SchedulerState::CallbackFailureParked; }},
      {"a held visit",
       [](GunnerHitWorld& w) {
         w.owner()->pending_visit = Type13PendingVisit{{w.gunner()}, {20'000, 0}, Type13VisitPhase::Held};
       }},
      {"a contact prefix",
       [](GunnerHitWorld& w) {
         w.gunner().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
         ASSERT_TRUE(w.hit(shot()).parked);
         ASSERT_TRUE(w.contact_parked());
         w.gunner().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      GunnerHitWorld w;
      c.park(w);
      const std::uint32_t before = w.health();
      const Intro2Type13ImpactOutcome o = w.hit(shot());
      ASSERT_EQ(o.kind, Kind::Applied) << o.block;
      EXPECT_EQ(w.health(), before - 300);
      EXPECT_FALSE(w.contact_parked());
      EXPECT_TRUE(w.owner_fresh());
    }
    {
      GunnerHitWorld w;
      c.park(w);
      w.gunner().behavior_context =
          entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
      const Entity before = w.gunner();
      const Intro2Type13ImpactOutcome o = w.hit(shot());
      EXPECT_EQ(o.block, "Runtime(\"pending actor prefix\")");
      EXPECT_TRUE(w.gunner() == before);
    }
  }
}

// A gunner shot down in the real program: the sample's gunner-hit probe
// starts the craft just short of the gunners' world's first gunner and holds
// its fire from frame 5. The first shot that reaches the gunner takes its
// health to 0; it explodes and the store disposes of it, a line of the event
// log naming it. The run is the same every time, headless on a fixed step.
TEST(GunnerHitProbe, AShotGunnerExplodesAndIsDisposedTheSameEveryRun) {
  constexpr int FRAMES = 120;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto played = testkit::play_sample_probe_twice(game, dir, "gunner-hit.start.json", "gunner-hit.keys.json", FRAMES);
  ASSERT_TRUE(played) << played.error();
  const auto& frames = *played;
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));
  // The gunner nearest the craft at the start is the one shot at.
  const auto& first = frames.front();
  const auto craft = std::ranges::find(first, 46, &testkit::LoggedActor::type);
  ASSERT_NE(craft, first.end());
  const testkit::LoggedActor* target = nullptr;
  for (const testkit::LoggedActor& a : first) {
    if (a.type != static_cast<std::int64_t>(TYPE13)) continue;
    if (target == nullptr || std::abs(testkit::raw_axis_distance(a.x, craft->x)) <
                                 std::abs(testkit::raw_axis_distance(target->x, craft->x))) {
      target = &a;
    }
  }
  ASSERT_TRUE(target != nullptr && target->health);
  EXPECT_EQ(*target->health, 100);
  const auto present = [&](const std::vector<testkit::LoggedActor>& frame, std::int64_t id) {
    return std::ranges::find(frame, id, &testkit::LoggedActor::id) != frame.end();
  };
  EXPECT_FALSE(present(frames.back(), target->id)) << "the gunner is gone";
  EXPECT_TRUE(testkit::event_log_disposes(testkit::read_text(dir / "a.events"), target->id));
  // The other gunners fly on.
  for (const testkit::LoggedActor& a : first) {
    if (a.type == static_cast<std::int64_t>(TYPE13) && a.id != target->id) {
      EXPECT_TRUE(present(frames.back(), a.id)) << a.id;
    }
  }
}

}  // namespace
}  // namespace qel_game::intro2_type13::impact_test
