#include "qel_game/families/intro2_type8/impact.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/worker_world.hpp"

namespace qel_game::intro2_type8::impact_test {
namespace {

using actor_task_owner::ActorTaskSlot;
using testkit::WorkerWorld;
constexpr std::uint32_t WORKER_ID = 4;
constexpr std::uint32_t DYING = 1u << 14;
constexpr std::uint32_t REMOTE = 1u << 31;

// A worker's death turns it into an exploding worker at once: no health,
// dying, its Exploding Person context with the one-second retarget in its
// Primary slot, and a fresh owner of the Exploding kind. A second death of
// the dying worker publishes nothing and changes nothing.
TEST(WorkerStandardDeath, TurnsTheWorkerIntoAnExplodingWorkerOnce) {
  WorkerWorld w;
  w.born(WORKER_ID, 0x6000, 0x7000);
  const auto died = run_intro2_type8_standard_death(w.store, WORKER_ID, w.world.world_fx);
  ASSERT_TRUE(died) << native_type86::debug_text(died.error());
  ASSERT_TRUE(died->owner);
  EXPECT_TRUE(died->dying);
  EXPECT_EQ(died->owner->kind, TaskKind::Exploding);
  EXPECT_EQ(died->owner->entity_id, WORKER_ID);
  const entity::Entity& e = w.worker(WORKER_ID);
  EXPECT_EQ(*e.health_state.known_value(), 0u);
  EXPECT_NE(e.state_flags.value & DYING, 0u);
  const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->family(), actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget);
  EXPECT_EQ(Intro2Type8Owner::published_graph(e)->kind, TaskKind::Exploding);

  const entity::Entity before = e;
  const auto again = run_intro2_type8_standard_death(w.store, WORKER_ID, w.world.world_fx);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->owner);
  EXPECT_TRUE(again->dying);
  EXPECT_EQ(w.worker(WORKER_ID), before);
}

// A peer's worker is not killed here: nothing is published (and it is not
// dying), nothing changes. The refusals, those of the exploding task among
// them, all come before the worker is marked dying, so a refused death
// leaves it as it was.
TEST(WorkerStandardDeath, APeersWorkerAndEveryRefusalLeaveTheWorkerAsItWas) {
  {
    WorkerWorld w;
    w.born(WORKER_ID, 0x6000, 0x7000);
    w.worker(WORKER_ID).state_flags.value |= REMOTE;
    const entity::Entity before = w.worker(WORKER_ID);
    const auto died = run_intro2_type8_standard_death(w.store, WORKER_ID, w.world.world_fx);
    ASSERT_TRUE(died);
    EXPECT_FALSE(died->owner);
    EXPECT_FALSE(died->dying);
    EXPECT_EQ(w.worker(WORKER_ID), before);
  }
  struct Case {
    std::string_view refusal;
    void (*change)(WorkerWorld&);
    std::uint32_t target = WORKER_ID;
  };
  const Case cases[] = {
      {"entity", [](WorkerWorld&) {}, WORKER_ID + 1},
      {"canonical worker metadata", [](WorkerWorld& w) { w.store.type_metadata[8].mass = 11; }},
      {"native allocation", [](WorkerWorld& w) { w.worker(WORKER_ID).intro2_type8_runtime->allocation.frame_token ^= 1; }},
      {"dying bit", [](WorkerWorld& w) { w.worker(WORKER_ID).state_flags.known_mask &= ~DYING; }},
      {"remote owner", [](WorkerWorld& w) { w.worker(WORKER_ID).state_flags.known_mask &= ~REMOTE; }},
      {"sound attachment", [](WorkerWorld& w) { w.worker(WORKER_ID).checked_hit.sound_attachment_state = 1; }},
      {"Sub-A",
       [](WorkerWorld& w) {
         w.worker(WORKER_ID).propulsion_runtime =
             entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    WorkerWorld w;
    w.born(WORKER_ID, 0x6000, 0x7000);
    c.change(w);
    const auto before = w.store.entities()[0];
    const auto random = w.world.world_fx.random.state;
    const auto died = run_intro2_type8_standard_death(w.store, c.target, w.world.world_fx);
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().text(), c.refusal);
    EXPECT_EQ(w.store.entities()[0], before);
    EXPECT_EQ(w.world.world_fx.random.state, random);
  }
}

// The shipped capture's death of a carried worker is the worker's own: the
// worker is dying and its family continues with the fresh owner.
TEST(WorkerStandardDeath, TheShippedCaptureKillsAWorkerByItsOwnDeath) {
  namespace sched = specialized_actor_task_production;
  WorkerWorld w;
  w.born(WORKER_ID, 0x6000, 0x7000);
  const auto died = sched::shipped_family_table().capture().standard_death(sched::CaptureChildKind::Worker, w.store,
                                                                           WORKER_ID, &w.world.world_fx);
  ASSERT_TRUE(died);
  ASSERT_TRUE(*died);
  const auto* owner = (*died)->get_if<sched::SpecializedActorTaskFamily::Intro2Type8>();
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->kind, TaskKind::Exploding);
  EXPECT_NE(w.worker(WORKER_ID).state_flags.value & DYING, 0u);
}

namespace sched = specialized_actor_task_production;
using world_fx::ParticleEntityImpact;
constexpr std::uint32_t TICK = 77;
constexpr std::uint16_t HIT_SOUND = 31;

// A born worker, adopted by the scheduler, that takes every damage channel whole.
struct WorkerHitWorld {
  WorkerWorld w;
  sched::SpecializedActorTaskScheduler tasks;
  WorkerHitWorld() {
    entity::Entity& e = w.born(WORKER_ID, 0x6000, 0x7000);
    std::array<std::uint32_t, 14> damage_profile{};
    for (std::size_t i = 7; i < 14; ++i) damage_profile[i] = 256;
    e.damage_profile = damage_profile;
    e.checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
    tasks.register_intro2_type8(w.owner(WORKER_ID));
  }
  entity::Entity& worker() { return w.worker(WORKER_ID); }
  // The hit's end: "applied", "not applicable", or the refusal's debug form.
  struct End {
    std::string text;
    bool committed = false;
    bool death = false;
    std::int32_t damage = 0;
  };
  End hit(const ParticleEntityImpact& h) {
    const native_type86::person_impact::PersonHitContext context{
        .store = w.store, .fx = w.world.world_fx, .scheduler = tasks, .tick = TICK};
    const Intro2Type8ImpactOutcome o = apply_intro2_type8_particle_hit(context, h);
    if (const auto* a = std::get_if<Intro2Type8ImpactOutcome::Applied>(&o.end)) {
      return {"applied", false, a->report.death_publication.has_value(), a->report.filtered_damage_raw};
    }
    if (const auto* b = o.block()) return {b->reason.debug(), b->committed_prefix};
    return {"not applicable"};
  }
  // The worker's owners in the scheduler, and how many of them are pending.
  std::pair<std::size_t, std::size_t> owners() {
    std::size_t all = 0, pending = 0;
    for (const sched::SpecializedActorTaskOwner& entry : tasks.owners) {
      const auto* o = entry.get_if<sched::SpecializedActorTaskFamily::Intro2Type8>();
      if (o == nullptr || o->entity_id != WORKER_ID) continue;
      ++all;
      pending += o->pending ? 1 : 0;
    }
    return {all, pending};
  }
};

// A shot of the craft, `amount` on channel 2.
ParticleEntityImpact shot(std::int32_t amount = 300) {
  return testkit::ground_hit_shot(WORKER_ID, testkit::particle_class_of(std::nullopt), {{2, 0}, {amount, 0}});
}

// An infecting particle (class routine 0x43F780) carrying `amount` on channel 6.
ParticleEntityImpact infection(std::int32_t amount) {
  ParticleEntityImpact h = testkit::ground_hit_shot(WORKER_ID, testkit::particle_class_of(0x43F780), {{6, 0}, {amount, 0}});
  h.owner_id = 0;
  h.flags = 1;
  return h;
}

// A wandering worker that a shot hits chooses its root again (one draw, a
// fresh owner in place of the old), takes the damage, records the hit's
// tick and is heard.
TEST(WorkerParticleHit, AShotSendsAWanderingWorkerToANewRootAndIsHeard) {
  WorkerHitWorld h;
  const std::uint32_t health = *h.worker().health_state.known_value();
  const auto random = h.w.world.world_fx.random.state;
  const WorkerHitWorld::End end = h.hit(shot());
  EXPECT_EQ(end.text, "applied");
  EXPECT_EQ(end.damage, 300);
  EXPECT_FALSE(end.death);
  EXPECT_EQ(*h.worker().health_state.known_value(), health - 300);
  EXPECT_NE(h.w.world.world_fx.random.state, random) << "the new root draws";
  EXPECT_EQ(h.worker().checked_hit.last_hit_tick, TICK);
  EXPECT_EQ(h.owners(), std::pair(std::size_t{1}, std::size_t{0}));
  const auto sounds = testkit::positional_sound_ids(h.w.world.world_fx);
  ASSERT_FALSE(sounds.empty());
  EXPECT_EQ(sounds.back(), HIT_SOUND);
}

// Which hits are the worker's, the provenance an infecting particle must
// carry, the custody the scheduler must hold, and a hit without a packet:
// none of the refusals changes the worker or leaves its owner pending.
TEST(WorkerParticleHit, ProvenanceCustodyAndAHitWithoutItsPacket) {
  const struct {
    std::string_view name;
    void (*change)(WorkerHitWorld&);
    ParticleEntityImpact (*impact)();
    std::string_view text;
    bool stamps_tick;
    bool damages = false;
  } cases[] = {
      // An infection switches the model and never stamps the last-hit tick.
      {"infection 2000", [](WorkerHitWorld&) {}, [] { return infection(2000); }, "applied", false, true},
      {"infection 1999", [](WorkerHitWorld&) {}, [] { return infection(1999); },
       "Owner(Runtime(particle provenance))", false},
      {"no owner", [](WorkerHitWorld& h) { h.tasks.owners.remove_owners_of(WORKER_ID); }, [] { return shot(); },
       "Owner(Runtime(native task custody))", false},
      {"no worker record", [](WorkerHitWorld& h) { h.worker().intro2_type8_runtime.reset(); }, [] { return shot(); },
       "not applicable", false},
      {"no packet", [](WorkerHitWorld&) {},
       [] {
         ParticleEntityImpact i = shot();
         i.no_packet = true;
         return i;
       },
       "applied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerHitWorld h;
    c.change(h);
    const std::uint32_t health = *h.worker().health_state.known_value();
    const WorkerHitWorld::End end = h.hit(c.impact());
    EXPECT_EQ(end.text, c.text);
    EXPECT_FALSE(end.committed);
    if (!c.damages) {
      EXPECT_EQ(end.damage, 0);
      EXPECT_EQ(*h.worker().health_state.known_value(), health);
    }
    EXPECT_EQ(h.worker().checked_hit.last_hit_tick, c.stamps_tick ? TICK : 0u);
    EXPECT_EQ(h.owners().second, 0u);
  }
}

// A hit refused after its first change (here: the accepted-hit sound is not
// known) keeps the recorded tick and the damage and leaves every owner of
// the worker pending; the next hit takes a fresh owner over.
TEST(WorkerParticleHit, ARefusalAfterTheFirstChangeLeavesTheOwnerPending) {
  WorkerHitWorld h;
  h.worker().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::unresolved();
  const std::uint32_t health = *h.worker().health_state.known_value();
  const WorkerHitWorld::End end = h.hit(shot());
  EXPECT_EQ(end.text, "Owner(Runtime(accepted sound))");
  EXPECT_TRUE(end.committed);
  EXPECT_EQ(h.worker().checked_hit.last_hit_tick, TICK);
  EXPECT_EQ(*h.worker().health_state.known_value(), health - 300);
  const auto [all, pending] = h.owners();
  EXPECT_GE(all, 1u);
  EXPECT_EQ(pending, all);
  h.worker().checked_hit.accepted_hit_sound = entity::RetailOptional<std::uint16_t>::known(HIT_SOUND);
  EXPECT_EQ(h.hit(shot()).text, "applied");
}

// A lethal shot kills the worker by its standard death; the exploding
// owner is in the scheduler.
TEST(WorkerParticleHit, ALethalShotLeavesAnExplodingWorkerWithItsOwner) {
  WorkerHitWorld h;
  const auto health = static_cast<std::int32_t>(*h.worker().health_state.known_value());
  const WorkerHitWorld::End end = h.hit(shot(health + 10));
  EXPECT_EQ(end.text, "applied");
  EXPECT_TRUE(end.death);
  EXPECT_NE(h.worker().state_flags.value & DYING, 0u);
  bool exploding = false;
  for (const sched::SpecializedActorTaskOwner& entry : h.tasks.owners) {
    const auto* o = entry.get_if<sched::SpecializedActorTaskFamily::Intro2Type8>();
    exploding = exploding || (o != nullptr && o->entity_id == WORKER_ID && o->kind == TaskKind::Exploding && !o->pending);
  }
  EXPECT_TRUE(exploding);
}

// The play routing hands a shot on a worker born by its family to the
// worker's hit: it is hurt and stamped with the tick.
TEST(WorkerParticleHit, ThePlayRoutingHandsAShotOnAWorkerToItsFamily) {
  namespace sai = shared_actor_impact;
  WorkerHitWorld h;
  const std::uint32_t health = *h.worker().health_state.known_value();
  const sai::PlayingActorHitContext context{.cache = h.w.world.cache,
                                            .store = h.w.store,
                                            .fx = h.w.world.world_fx,
                                            .scheduler = h.tasks,
                                            .publishers = testkit::refusing_death_publishers(),
                                            .stamp = TICK};
  const auto routed = sai::apply_playing_actor_particle_hit(context, shot(), sai::shipped_actor_hit_families());
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->variant, sai::HitVariant::Worker);
  const auto& outcome = std::get<sai::FamilyHitOutcome>(routed->payload);
  ASSERT_TRUE(outcome.is_applied()) << (outcome.block() ? outcome.block()->reason.text : "not applicable");
  EXPECT_EQ(*h.worker().health_state.known_value(), health - 300);
  EXPECT_EQ(h.worker().checked_hit.last_hit_tick, TICK);
}

}  // namespace
}  // namespace qel_game::intro2_type8::impact_test
